#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <set>

/** Owns a format manager and creates instances of a VST3 bundle's plug-in, as a DAW loads it. */
class PluginLoader
{
public:
    explicit PluginLoader (const juce::String& bundlePath);

    bool isValid() const { return description.fileOrIdentifier.isNotEmpty(); }
    const juce::PluginDescription& getDescription() const { return description; }

    /** A new instance, or nullptr after printing the error as a JSON line on stdout. */
    std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate = 48000.0, int blockSize = 512);

private:
    juce::AudioPluginFormatManager formatManager;
    juce::PluginDescription description;
};

/** The ports on which this process itself listens for TCP connections (with loopbackOnly, those
    bound to 127.0.0.1 only): how a host that sees only the VST3 interface finds the LAN server of
    an instance it loaded, and the page server of the window it opened. */
std::set<int> listeningPortsOfThisProcess (bool loopbackOnly = false);
