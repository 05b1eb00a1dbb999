#pragma once

#include <juce_core/juce_core.h>

/*  The cloud service's origin: scheme and host, from which ServiceAddresses builds every address.
    The plug-in's is built in (ServiceOrigin.cpp). Test programs link an origin of their own in its
    place (tests/support/ServiceOriginForTests.cpp), which a test can point at the fake service. */

/** The host of the cloud service. */
constexpr const char* serviceHost = "cloud.vendrake.com";

/** The origin of the web and API addresses ("https://" and the host). */
juce::String serviceHttpOrigin();

/** The origin of the websocket ("wss://" and the host). */
juce::String serviceSocketOrigin();
