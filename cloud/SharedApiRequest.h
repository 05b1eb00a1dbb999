#pragma once

#include "cloud/RestRequest.h"

class KelvoryAudioProcessor;

/** The processor's shared request record is copied by every call and its "Authorization" header
    is written from the sync pool and the message thread; both go through apiRequestLock. */
RestRequest copyApiRequest (KelvoryAudioProcessor& processor);
void setApiAuthorization (KelvoryAudioProcessor& processor, const juce::String& value);
