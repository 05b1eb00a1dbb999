#pragma once

#include <juce_core/juce_core.h>

/*  Opening an address outside the plug-in: in the user's browser or, for a file, in the program
    the desktop associates with it. On Linux the address goes to the desktop's opener as one
    argument of an argument vector, never through a shell, so nothing in it (a picture id or
    track title inside a file name) can become a command. */
namespace ExternalLaunch
{
    /** However often the page asks, no more openers start than this in any one second. */
    constexpr int maximumStartsPerSecond = 4;

    /** Nor does one start while this many are still running (a desktop opener that hangs). */
    constexpr int maximumRunningOpeners = 4;

    /** Starts the opener for the address and returns at once. On Linux the opener is spawned
        without a copy of the host, inherits only the standard streams and the environment, and is
        reaped off the calling thread when it ends. Returns false, starting nothing, when the
        opener could not be started, more than maximumStartsPerSecond were started in the last
        second or maximumRunningOpeners are still running. */
    bool openAddress (const juce::String& address);

    /** The percent-encoded "file://" address of a file, as openers expect it. */
    juce::String fileAddress (const juce::File& file);
}
