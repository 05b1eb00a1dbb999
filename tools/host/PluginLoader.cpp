/*
 * Finds a VST3 bundle's first plug-in type once and creates instances of it through an owned
 * format manager, reporting any failure as a JSON line on stdout. Separately, it lists this
 * process's TCP listening ports by collecting the socket inodes behind its descriptors in
 * /proc/self/fd and matching them against the kernel's TCP tables, where rows in state 0A are
 * listening sockets.
 */
#include "tools/host/PluginLoader.h"

#include <nlohmann/json.hpp>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <unistd.h>
#include <vector>

PluginLoader::PluginLoader (const juce::String& bundlePath)
{
    formatManager.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, bundlePath);

    // With no type found, the description stays empty, so isValid reports false and every command
    // stops before creating an instance.
    if (! found.isEmpty())
        description = *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> PluginLoader::create (double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = formatManager.createPluginInstance (description, sampleRate, blockSize, error);

    if (instance == nullptr)
        std::cout << nlohmann::json { { "error", error.toStdString() } }.dump() << std::endl;

    return instance;
}

std::set<int> listeningPortsOfThisProcess (bool loopbackOnly)
{
    // Its socket descriptors matched against the kernel's socket tables.
    std::set<juce::String> socketInodes;

    if (auto* descriptors = opendir ("/proc/self/fd"))
    {
        while (const auto* entry = readdir (descriptors))
        {
            char target[64] = {};
            const auto link = juce::String ("/proc/self/fd/") + entry->d_name;

            // readlink writes no terminator; the zeroed buffer and the size minus one keep target
            // terminated.
            if (readlink (link.toRawUTF8(), target, sizeof (target) - 1) > 0 && juce::String (target).startsWith ("socket:["))
                socketInodes.insert (juce::String (target).fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));
        }

        closedir (descriptors);
    }

    std::set<int> ports;

    // The kernel's tables report a size of 0, so they are read line by line.
    std::vector<const char*> tables { "/proc/self/net/tcp" };

    if (! loopbackOnly)
        tables.push_back ("/proc/self/net/tcp6");

    for (const auto* table : tables)
    {
        std::ifstream lines (table);

        for (std::string line; std::getline (lines, line);)
        {
            auto fields = juce::StringArray::fromTokens (juce::String (line), " ", "");
            fields.removeEmptyStrings();
            const auto listening = fields.size() > 9 && fields[3] == "0A"
                                   && (! loopbackOnly || fields[1].startsWith ("0100007F:"));

            if (listening && socketInodes.count (fields[9]) > 0)
                ports.insert (fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32());
        }
    }

    return ports;
}
