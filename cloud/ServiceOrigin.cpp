/*
 * Joins the fixed schemes to the built-in service host.
 */
#include "cloud/ServiceOrigin.h"

juce::String serviceHttpOrigin()    { return juce::String ("https://") + serviceHost; }
juce::String serviceSocketOrigin()  { return juce::String ("wss://") + serviceHost; }
