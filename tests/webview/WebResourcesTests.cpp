/*
 * Tests serving the web UI from a zip archive. The tests cover the lookup from path to entry, MIME
 * types by extension, reading whole streams, finding a fallback page in an examples folder above
 * the module, and the compiled-in archive. Archives are built in memory by makeArchive and passed
 * to serveWebResourceFrom together with a function that opens the fallback page. FallbackTest
 * builds a temporary folder tree, so the fallback page can be present, missing or replaced by a
 * folder.
 */
#include "editor/WebResources.h"

#include <gtest/gtest.h>

namespace
{
    struct Entry
    {
        juce::String name;
        std::string content;
    };

    // An archive in memory, entries in the given order; a name ending in "/" is a stored folder entry.
    std::unique_ptr<juce::MemoryBlock> makeArchive (const std::vector<Entry>& entries)
    {
        juce::ZipFile::Builder builder;

        for (const auto& entry : entries)
            builder.addEntry (new juce::MemoryInputStream (entry.content.data(), entry.content.size(), true),
                              entry.name.endsWith ("/") ? 0 : 9, entry.name, juce::Time (2020, 0, 1, 0, 0));

        auto block = std::make_unique<juce::MemoryBlock>();
        juce::MemoryOutputStream out (*block, false);
        // The archive is written into block; no progress callback is passed.
        builder.writeToStream (out, nullptr);
        return block;
    }

    std::string textOf (const webview::Resource& resource)
    {
        return { reinterpret_cast<const char*> (resource.data.data()), resource.data.size() };
    }

    // Returns a null stream, which means there is no fallback page.
    std::unique_ptr<juce::FileInputStream> noFallback() { return {}; }

    class ArchiveTest : public ::testing::Test
    {
    protected:
        // The archive holds a folder entry and two entries with the same name, so first-entry-wins
        // can be tested.
        std::unique_ptr<juce::MemoryBlock> bytes = makeArchive ({
            { "index.html", "<html>page</html>" },
            { "favicon.svg", "<svg/>" },
            { "assets/", "" },
            { "assets/index-Dn3FFCi0.js", "console.log(1)" },
            { "assets/index-CmSk6Nsd.css", "body{}" },
            { "assets/Photo.PNG", "png" },
            { "assets/bundle.tar.gz", "gz" },
            { "assets/index-Dn3FFCi0.js", "second entry of the same name" },
        });
        // Members are initialised in declaration order: the bytes, then a stream over them, then
        // the archive reading that stream. Reordering them would read from an object not yet
        // built.
        juce::MemoryInputStream stream { *bytes, false };
        juce::ZipFile archive { &stream, false };

        std::optional<webview::Resource> serve (const juce::String& path)
        {
            return serveWebResourceFrom (archive, path, noFallback);
        }
    };
}

TEST_F (ArchiveTest, PathsFindTheirEntriesWithTheMimeTypeOfTheExtension)
{
    // "/" serves index.html. Matching of extensions ignores case (.PNG gives image/png). An
    // extension without a MIME type, and a folder entry, are served with an empty type.
    const struct { const char* path; const char* content; const char* mimeType; } cases[] = {
        { "/", "<html>page</html>", "text/html" },
        { "/index.html", "<html>page</html>", "text/html" },
        { "/assets/index-Dn3FFCi0.js", "console.log(1)", "text/javascript" },
        { "/assets/index-CmSk6Nsd.css", "body{}", "text/css" },
        { "/favicon.svg", "<svg/>", "image/svg+xml" },
        { "/assets/Photo.PNG", "png", "image/png" },
        { "/assets/bundle.tar.gz", "gz", "" },
        { "/assets/", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto resource = serve (c.path);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (textOf (*resource), c.content);
        EXPECT_EQ (resource->mimeType, c.mimeType);
    }
}

TEST_F (ArchiveTest, NamesMatchExactlyAndTheFirstEntryWins)
{
    // Names must match exactly, including case. A path without a leading slash fails, and so do an
    // empty path, a folder without its trailing "/" and a doubled slash.
    for (const auto* path : { "/Index.html", "/assets/index-Missing.js", "index.html", "", "/assets", "//index.html" })
        EXPECT_FALSE (serve (path).has_value()) << path;

    // The first of the two same-named entries is the one served.
    EXPECT_EQ (textOf (*serve ("/assets/index-Dn3FFCi0.js")), "console.log(1)");
}

TEST (WebResourceTables, ExtensionsAndMimeTypes)
{
    // The extension is the text after the last dot. A name without a dot comes back whole.
    EXPECT_EQ (fileExtensionOf ("index.html"), "html");
    EXPECT_EQ (fileExtensionOf ("bundle.tar.gz"), "gz");
    EXPECT_EQ (fileExtensionOf ("assets/"), "assets/");
    EXPECT_EQ (fileExtensionOf ("noextension"), "noextension");

    // Unknown extensions and the empty extension map to an empty type.
    const std::pair<const char*, const char*> table[] = {
        { "htm", "text/html" }, { "html", "text/html" }, { "txt", "text/plain" }, { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" }, { "svg", "image/svg+xml" }, { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" }, { "png", "image/png" }, { "css", "text/css" },
        { "map", "application/json" }, { "js", "text/javascript" }, { "woff2", "font/woff2" },
        { "JS", "text/javascript" }, { "gz", "" }, { "", "" }, { "webp", "" },
    };

    for (const auto& [extension, mimeType] : table)
        EXPECT_EQ (mimeTypeForExtension (extension), mimeType) << extension;
}

TEST (WebResourceStreams, ReadsTheWholeStreamFromItsStart)
{
    const std::string text = "0123456789";
    juce::MemoryInputStream stream (text.data(), text.size(), false);
    // Starting at position 4 must not matter; the whole stream from its start is read.
    stream.setPosition (4);

    const auto bytes = readStreamToBytes (stream);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes.data()), bytes.size()), text);

    juce::MemoryInputStream empty (nullptr, 0, false);
    EXPECT_TRUE (readStreamToBytes (empty).empty());
}

namespace
{
    class FallbackTest : public ::testing::Test
    {
    protected:
        // A temporary hidden file's name is used as a folder, which SetUp creates and TearDown
        // removes.
        juce::TemporaryFile root { juce::String(), juce::TemporaryFile::useHiddenFile };
        juce::File top = root.getFile();

        void SetUp() override { top.createDirectory(); }
        void TearDown() override { top.deleteRecursively(); }

        // A module file at the given depth below the top folder.
        juce::File moduleAtDepth (int depth)
        {
            auto folder = top;

            for (int i = 0; i < depth; ++i)
                folder = folder.getChildFile ("level" + juce::String (i));

            folder.createDirectory();
            return folder.getChildFile ("Kelvory.so");
        }

        void writeFallbackPage()
        {
            auto page = top.getChildFile ("examples/Assets/webviewplugin-gui-fallback.html");
            page.getParentDirectory().createDirectory();
            page.replaceWithText ("<html>fallback</html>");
        }
    };
}

TEST_F (FallbackTest, TheExamplesFolderIsFoundWithinFifteenLevelsAboveTheModule)
{
    writeFallbackPage();

    // Module files at depths 0 and 14 find top's examples folder; one at depth 15 is too far down
    // for the search.
    EXPECT_EQ (findExamplesFolder (moduleAtDepth (0)), top.getChildFile ("examples"));
    EXPECT_EQ (findExamplesFolder (moduleAtDepth (14)), top.getChildFile ("examples"));
    EXPECT_NE (findExamplesFolder (moduleAtDepth (15)), top.getChildFile ("examples"));
}

TEST_F (FallbackTest, AnArchiveWithoutPageServesTheFallbackWhenItExists)
{
    auto bytes = makeArchive ({ { "assets/", "" }, { "assets/app.js", "x" } });
    juce::MemoryInputStream stream (*bytes, false);
    juce::ZipFile archive (&stream, false);
    const auto module = moduleAtDepth (3);
    // The lambda looks for the fallback on each call, so a page written later is found.
    const auto fallback = [&] { return openFallbackPage (findExamplesFolder (module)); };

    // The archive has no index.html, and with no fallback file there is nothing to serve.
    EXPECT_FALSE (serveWebResourceFrom (archive, "/", fallback).has_value());

    writeFallbackPage();
    const auto page = serveWebResourceFrom (archive, "/", fallback);
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (textOf (*page), "<html>fallback</html>");
    EXPECT_EQ (page->mimeType, "text/html");

    // The fallback stands in only for "/"; other missing paths still give nothing.
    EXPECT_FALSE (serveWebResourceFrom (archive, "/other.html", fallback).has_value());

    // A folder in the fallback page's place is no page.
    top.getChildFile ("examples/Assets/webviewplugin-gui-fallback.html").deleteFile();
    top.getChildFile ("examples/Assets/webviewplugin-gui-fallback.html").createDirectory();
    EXPECT_FALSE (serveWebResourceFrom (archive, "/", fallback).has_value());
}

TEST (CompiledInArchive, ServesThePageFromOneSharedReader)
{
    auto& reader = webUiZip();
    // Each call returns the same reader object.
    EXPECT_EQ (&reader, &webUiZip());

    const auto page = serveWebResource ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    EXPECT_NE (textOf (*page).find ("/assets/bridge-page.js"), std::string::npos);

    const auto folder = serveWebResource ("/assets/");
    ASSERT_TRUE (folder.has_value());
    // The compiled-in folder entry is served with no data.
    EXPECT_TRUE (folder->data.empty());

    EXPECT_EQ (serveWebResource ("/assets/bridge-page.js")->mimeType, "text/javascript");
}
