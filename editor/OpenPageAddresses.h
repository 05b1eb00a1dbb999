#pragma once

#include <juce_core/juce_core.h>

/*  The page root addresses of the editors open in this module. The project's VST3 host, which
    loads the module into its own process, reads them through the exported function below so that
    browser tests can drive the real plug-in's page; nothing outside the process can reach it. */
namespace OpenPageAddresses
{
    void add (const juce::String& rootAddress);
    void remove (const juce::String& rootAddress);
    juce::StringArray get();
}

/** Writes the open editors' root addresses, one per line, into the buffer (cut to its size, always
    terminated) and returns the length of the whole text. */
extern "C" __attribute__ ((visibility ("default"))) int kelvoryOpenPageAddresses (char* buffer, int bufferSize);
