/*
 * Reads the web app out of the compiled-in zip: a request path maps to an entry name, the entry is
 * found by exact name, read whole and typed by its extension. Only a missing page falls back to a
 * file found by walking up from the module to an "examples" folder. All callers share one reader
 * created on first use.
 */
#include "editor/WebResources.h"

#include "editor/WebArchive.h"

#include <map>

namespace
{
    // The stream is declared before the zip so it exists when the zip takes its address; false
    // leaves it unowned by the zip.
    struct ArchiveReader
    {
        // The constant bytes are read in place, never copied.
        juce::MemoryInputStream stream { kelvoryWebArchiveData, kelvoryWebArchiveSize, false };
        juce::ZipFile zip { &stream, false };
    };

    // "/assets/app.js" becomes "assets/app.js": everything up to the first slash is dropped, and a
    // path without one gives an empty name.
    juce::String entryNameForPath (const juce::String& path)
    {
        if (path == "/")
            return "index.html";

        const auto slash = path.indexOfChar ('/');
        return slash < 0 ? juce::String() : path.substring (slash + 1);
    }
}

juce::ZipFile& webUiZip()
{
    // One reader per process, its construction guarded by static initialisation.
    static ArchiveReader reader;
    return reader.zip;
}

juce::String mimeTypeForExtension (const juce::String& extension)
{
    static const std::map<juce::String, juce::String> table {
        { "htm", "text/html" },
        { "html", "text/html" },
        { "txt", "text/plain" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" },
        { "png", "image/png" },
        { "css", "text/css" },
        { "map", "application/json" },
        { "js", "text/javascript" },
        { "woff2", "font/woff2" },
    };

    // Lowercased first, so "PNG" finds image/png.
    const auto found = table.find (extension.toLowerCase());
    return found != table.end() ? found->second : juce::String();
}

juce::String fileExtensionOf (const juce::String& name)
{
    return name.fromLastOccurrenceOf (".", false, false);
}

std::vector<std::byte> readStreamToBytes (juce::InputStream& stream)
{
    const auto length = stream.getTotalLength();

    // An empty stream, or one whose length is unknown (negative), yields no bytes.
    if (length <= 0)
        return {};

    std::vector<std::byte> bytes ((size_t) length);
    // Rewinds in case the stream was already read from.
    stream.setPosition (0);

    constexpr juce::int64 largestRead = 1879048192;

    for (juce::int64 done = 0; done < length;)
    {
        // Each request is capped so its count fits the int that read takes.
        const auto wanted = (int) juce::jmin (largestRead, length - done);
        const auto got = stream.read (bytes.data() + done, wanted);

        // A failed or empty read stops the loop, leaving the remaining bytes zero.
        if (got < 1)
            break;

        done += got;
    }

    return bytes;
}

juce::File findExamplesFolder (const juce::File& moduleFile)
{
    const auto beside = moduleFile.getParentDirectory().getChildFile ("examples");

    // A folder beside the module wins before any search upward.
    if (beside.exists())
        return beside;

    auto current = moduleFile;

    // Each step checks whether the current folder is itself named "examples", then whether its
    // parent holds one.
    for (int step = 0; step < 15; ++step)
    {
        if (current.getFileName() == "examples")
            return current;

        const auto candidate = current.getParentDirectory().getChildFile ("examples");

        if (candidate.exists())
            return candidate;

        current = current.getParentDirectory();
    }

    // With no match, the folder reached after fifteen steps is returned, and the fallback page is
    // only served if that folder holds one.
    return current;
}

juce::File findExamplesFolder()
{
    // In a plug-in this is the loaded module itself, not the host's executable.
    return findExamplesFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

std::unique_ptr<juce::FileInputStream> openFallbackPage (const juce::File& examplesFolder)
{
    const auto page = examplesFolder.getChildFile ("Assets").getChildFile ("webviewplugin-gui-fallback.html");

    // An empty path is refused before any file test.
    if (page.getFullPathName().isEmpty() || ! page.existsAsFile())
        return {};

    auto stream = std::make_unique<juce::FileInputStream> (page);
    // A file that exists but cannot be opened counts as absent.
    return stream->openedOk() ? std::move (stream) : nullptr;
}

std::unique_ptr<juce::FileInputStream> openFallbackPage()
{
    return openFallbackPage (findExamplesFolder());
}

std::optional<webview::Resource> serveWebResourceFrom (juce::ZipFile& archive, const juce::String& path,
                                                       const std::function<std::unique_ptr<juce::FileInputStream>()>& openFallback)
{
    const auto name = entryNameForPath (path);

    // A linear scan with a case-sensitive exact match; the first matching entry wins.
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);

        if (entry == nullptr || entry->filename != name)
            continue;

        std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (i));

        // An entry that is present but unreadable gives nothing, with no fallback.
        if (stream == nullptr)
            return std::nullopt;

        return webview::Resource { readStreamToBytes (*stream), mimeTypeForExtension (fileExtensionOf (name)) };
    }

    // Only the page has a fallback; other missing assets give nothing.
    if (name == "index.html")
        if (auto page = openFallback())
            return webview::Resource { readStreamToBytes (*page), "text/html" };

    return std::nullopt;
}

std::optional<webview::Resource> serveWebResource (const juce::String& path)
{
    return serveWebResourceFrom (webUiZip(), path, [] { return openFallbackPage(); });
}
