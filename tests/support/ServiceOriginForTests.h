#pragma once

#include <juce_core/juce_core.h>

/** The test programs' cloud service origin, linked in place of the plug-in's built-in one: replaces
    the whole origin, scheme included, for the web/API addresses (e.g. "http://127.0.0.1:PORT") and
    for the websocket (e.g. "ws://127.0.0.1:PORT"). Empty texts restore the built-in origin. */
void overrideServiceOriginForTesting (const juce::String& httpOrigin, const juce::String& socketOrigin);
