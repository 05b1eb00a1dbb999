#pragma once

#include <juce_core/juce_core.h>

/** Addresses of the cloud service, all built from one origin compiled into the plug-in
    (cloud/ServiceOrigin.h). */
juce::String webAddress (const juce::String& path);
juce::String apiAddress (const juce::String& path);
juce::String baseAddress();
juce::String socketAddress();

/** An id made safe as one segment of an address path: every byte but letters, digits, "-" and
    "_" is percent-encoded, so that no id can leave its segment ("/", "..") or add a query. */
juce::String pathSegment (const juce::String& id);

