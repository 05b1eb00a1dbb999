/*
 * copyApiRequest returns by value, so a caller builds and runs its request on a snapshot taken
 * under the lock, after the lock is released.
 */
#include "cloud/SharedApiRequest.h"
#include "core/KelvoryAudioProcessor.h"

RestRequest copyApiRequest (KelvoryAudioProcessor& processor)
{
    const juce::ScopedLock sl (processor.apiRequestLock);
    return processor.apiRequest;
}

void setApiAuthorization (KelvoryAudioProcessor& processor, const juce::String& value)
{
    const juce::ScopedLock sl (processor.apiRequestLock);
    processor.apiRequest.headers.set ("Authorization", value);
}
