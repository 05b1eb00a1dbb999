#pragma once

#include <juce_core/juce_core.h>

/*  Opening an address outside the plug-in: in the user's browser or, for a file, in the program
    the desktop associates with it. On Linux the address goes to the desktop's opener as one
    argument of an argument vector, never through a shell, so nothing in it (a picture id or
    track title inside a file name) can become a command. */
namespace ExternalLaunch
{
    /** Starts the opener for the address and returns at once: the opener runs in a detached
        process that nothing waits for and that leaves no zombie behind. Without a way to start
        it, returns false. */
    bool openAddress (const juce::String& address);

    /** The percent-encoded "file://" address of a file, as openers expect it. */
    juce::String fileAddress (const juce::File& file);
}
