#pragma once

#include <juce_core/juce_core.h>

/** Addresses of the cloud service, all built from one origin compiled into the plug-in. */
juce::String webAddress (const juce::String& path);
juce::String apiAddress (const juce::String& path);
juce::String baseAddress();
juce::String socketAddress();

/** An id made safe as one segment of an address path: every byte but letters, digits, "-" and
    "_" is percent-encoded, so that no id can leave its segment ("/", "..") or add a query. */
juce::String pathSegment (const juce::String& id);

/** Test seam: replaces the whole service origin, scheme included, for the web/API addresses
    (e.g. "http://127.0.0.1:PORT") and for the websocket (e.g. "ws://127.0.0.1:PORT").
    Passing empty texts restores the built-in origin. Nothing in the plug-in calls this. */
void overrideServiceOriginForTesting (const juce::String& httpOrigin, const juce::String& socketOrigin);
