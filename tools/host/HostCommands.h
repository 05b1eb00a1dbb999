#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The host's commands. Each runs off the message thread (the host's "audio thread"), prints
    its findings as one JSON object per line on stdout and returns the process exit code. */
namespace HostCommands
{
    int run (const juce::StringArray& arguments);
}
