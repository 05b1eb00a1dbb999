/*
 * Checks the editor window's stored size and limits, the data and scripts the page starts with,
 * and the order of its native functions. It also covers the page-load filter, the child browser
 * and what happens after the window closes. The size cases build a fresh home and processor each;
 * the rest share EditorTest's editor.
 */
#include "tests/editor/EditorFixture.h"
#include "editor/JsonText.h"

using namespace testing_support;

namespace
{
    // The web app's development server, which only a development build lets the window load.
    const juce::String developmentServer { "http://localhost:5173/" };

   #if KELVORY_WEB_DEV_SERVER
    // Decides whether the development server's address must pass the page-load filter below.
    constexpr bool developmentBuild = true;
   #else
    constexpr bool developmentBuild = false;
   #endif
}

TEST (EditorSize, StoredSizeIsReadAsIntegersAndKeptWithinTheLimits)
{
    struct Case { juce::var width, height; int expectedWidth, expectedHeight; };

    // With no stored size the default is 850 x 650. Numeric text reads like a number. 400 x 300 is
    // raised to the 600 x 500 minimum, and text that is not a number ends at that same minimum.
    const Case cases[] = {
        { {}, {}, 850, 650 },
        { 1000, 800, 1000, 800 },
        { "1000", "800", 1000, 800 },
        { 400, 300, 600, 500 },
        { "wide", "tall", 600, 500 },
    };

    for (const auto& c : cases)
    {
        // A fresh home and processor per case, so no stored size carries over.
        ScopedTemporaryHome home;
        KelvoryAudioProcessor processor;

        // The first case stores nothing at all, not even a void width.
        if (! c.width.isVoid())
        {
            processor.setStateProperty ("width", c.width);
            processor.setStateProperty ("height", c.height);
        }

        KelvoryAudioProcessorEditor editor (processor);
        SCOPED_TRACE (c.width.toString() + " x " + c.height.toString());

        EXPECT_EQ (editor.getWidth(), c.expectedWidth);
        EXPECT_EQ (editor.getHeight(), c.expectedHeight);
        // Whatever type was stored, the editor writes back the size it used, as an int.
        EXPECT_TRUE (processor.getStateProperty ("width").isInt());
        EXPECT_EQ ((int) processor.getStateProperty ("width"), c.expectedWidth);
        EXPECT_EQ ((int) processor.getStateProperty ("height"), c.expectedHeight);
        EXPECT_EQ (editor.getBrowser().getBounds(), editor.getLocalBounds());
        EXPECT_TRUE (editor.isResizable());
        ASSERT_NE (editor.getConstrainer(), nullptr);
        EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), 600);
        EXPECT_EQ (editor.getConstrainer()->getMinimumHeight(), 500);
        EXPECT_EQ (editor.getConstrainer()->getMaximumWidth(), 8192);
        EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 8192);
    }
}

using EditorWindow = EditorTest;

// Limits apply per axis: 40000 x 30000 becomes 8192 x 8192, and 9000 x 700 keeps its in-range
// height of 700. The clamped size is what gets stored.
TEST_F (EditorWindow, AHostCannotMakeTheWindowLargerThan8192Square)
{
    // What a VST3 host asks before resizing, and a host that resizes without asking.
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMaximumWidth(), 8192);
    EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 8192);

    editor->setBounds (0, 0, 40000, 30000);
    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (8192, 8192));
    EXPECT_EQ (editor->getBrowser().getBounds(), editor->getLocalBounds());
    EXPECT_EQ ((int) processor->getStateProperty ("width"), 8192);
    EXPECT_EQ ((int) processor->getStateProperty ("height"), 8192);

    editor->setBounds (0, 0, 9000, 700);
    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (8192, 700));
}

// The size travels in the saved session: a processor restored under a different home reopens at
// 900 x 700.
TEST_F (EditorWindow, ResizingStoresTheSizeForTheNextSession)
{
    editor->setSize (900, 700);
    EXPECT_EQ ((int) processor->getStateProperty ("width"), 900);
    EXPECT_EQ ((int) processor->getStateProperty ("height"), 700);

    juce::MemoryBlock session;
    processor->getStateInformation (session);
    editor.reset();

    ScopedTemporaryHome otherHome;
    KelvoryAudioProcessor restored;
    restored.setStateInformation (session.getData(), (int) session.getSize());
    KelvoryAudioProcessorEditor reopened (restored);
    EXPECT_EQ (reopened.getWidth(), 900);
    EXPECT_EQ (reopened.getHeight(), 700);
}

// The page gets six snapshots, in this order, each as JSON text, plus one script and a resource
// provider.
TEST_F (EditorWindow, PageStartsWithSixSnapshotsAndTheContextMenuScript)
{
    const auto& options = editor->getBrowser().getOptions();
    EXPECT_TRUE (options.isNativeIntegrationEnabled());

    juce::StringArray names;

    for (const auto& [name, value] : options.getInitialisationData())
    {
        names.add (name);
        EXPECT_TRUE (value.isString()) << name;
    }

    EXPECT_EQ (names, juce::StringArray ({ "appProperties", "status", "parameters", "projects", "cachedPictures", "localPictures" }));

    const auto& data = options.getInitialisationData();
    EXPECT_EQ (data[0].second.toString(), stringPairArrayToJson (processor->getAllSettings()));
    EXPECT_EQ (data[1].second.toString(), editor->statusJson());
    // The parameters snapshot equals the state without width and height, so it was taken before
    // the editor stored its size.
    auto treeBeforeSizing = processor->copyState();
    treeBeforeSizing.removeProperty ("width", nullptr);
    treeBeforeSizing.removeProperty ("height", nullptr);
    EXPECT_EQ (data[2].second.toString(), valueTreeToJson (treeBeforeSizing));
    // The snapshot is indented JSON with CRLF line ends, and mode is 2 by default.
    EXPECT_TRUE (data[2].second.toString().contains ("\r\n  \"mode\": 2"));
    // Projects and local pictures start as null, and cached pictures as an empty object.
    EXPECT_EQ (data[3].second.toString(), "null");
    EXPECT_EQ (data[4].second.toString(), "{}");
    EXPECT_EQ (data[5].second.toString(), "null");

    EXPECT_EQ (options.getUserScripts(),
               juce::StringArray ("document.addEventListener('contextmenu', event => event.preventDefault());"));
    EXPECT_TRUE ((bool) options.getResourceProvider());
}

// In mode 2 the snapshot is empty even though a picture is cached; only mode 1 carries the map.
TEST (EditorPictures, OnlyCloudModeCarriesTheThumbnailsInTheInitialisationScript)
{
    // Local mode's page asks for its pictures at once; its script must not carry megabytes of them.
    struct Case { int mode; juce::String expected; };

    for (const auto& c : { Case { 2, "{}" }, Case { 1, "{\"p1\":\"data:image/jpeg;base64,AAAA\"}" } })
    {
        ScopedTemporaryHome home;
        KelvoryAudioProcessor processor;
        processor.setStateProperty ("mode", c.mode);
        processor.cachedPictures["p1"] = "data:image/jpeg;base64,AAAA";

        KelvoryAudioProcessorEditor editor (processor);
        const auto& data = editor.getBrowser().getOptions().getInitialisationData();
        ASSERT_EQ (data.size(), 6u);
        EXPECT_EQ (data[4].first, "cachedPictures");
        EXPECT_EQ (data[4].second.toString(), c.expected) << "mode " << c.mode;
    }
}

// The list is compared whole, so adding, removing or reordering a function changes what the page
// sees and fails here.
TEST_F (EditorWindow, NativeFunctionsAreRegisteredInThePagesOrder)
{
    juce::StringArray names;

    for (const auto& function : editor->getBrowser().getOptions().getNativeFunctions())
        names.add (function.first.toString());

    EXPECT_EQ (names, juce::StringArray ({
        "sendAppProperties", "sendStatus", "sendParameters", "sendProjects", "syncProjects", "sendLocalPictures",
        "loginWithToken", "logout", "toggleMode", "editAppProperty", "resizeEditor", "setSelectedProjectId",
        "setSelectedVersionId", "setSelectedTrackId", "createProject", "createTrack", "editPictureDescription",
        "setLocalTrackTitle", "editLocalDescription", "deleteLocalPicture", "rotateLocalPicture",
        "moveLocalPictureToPosition", "addLocalPicture", "onlineLocalPictureReceived", "downloadPicture",
        "openInFullscreen", "closeFullscreen", "openToExternal", "keepDraft" }));
}

// Only the exact root passes; the development server passes only in a development build. Any other
// path, a change of case, a trailing space, another host, the server without its slash or with a
// path, about:blank and the empty string are all refused.
TEST_F (EditorWindow, PageLoadFilterLetsOnlyTheRootThrough)
{
    auto& browser = editor->getBrowser();
    const auto root = browser.getResourceProviderRoot();
    ASSERT_TRUE (root.isNotEmpty());
    EXPECT_NE (root, developmentServer);

    EXPECT_TRUE (browser.pageAboutToLoad (root));
    EXPECT_EQ (browser.pageAboutToLoad (developmentServer), developmentBuild);

    for (const auto& refused : { root + "assets/x.js", root.toUpperCase(), root + " ", juce::String ("https://example.com/"),
                                 juce::String ("http://localhost:5173"), juce::String ("http://localhost:5173/x"),
                                 juce::String ("about:blank"), juce::String() })
        EXPECT_FALSE (browser.pageAboutToLoad (refused)) << refused;
}

// The full-screen window exists from the start but stays hidden and off the desktop until a
// picture is opened.
TEST_F (EditorWindow, BrowserIsAVisibleChildCoveringTheEditor)
{
    EXPECT_EQ (editor->getBrowser().getParentComponent(), editor.get());
    EXPECT_TRUE (editor->getBrowser().isVisible());
    EXPECT_FALSE (editor->getFullScreenWindow().isVisible());
    EXPECT_FALSE (editor->getFullScreenWindow().isOnDesktop());
}

// With no editor to send them, the toast and its change signal stay queued for whoever takes them
// next.
TEST_F (EditorWindow, ClosingStopsTheEventsAndLeavesTheToastsQueued)
{
    editor.reset();
    processor->addToast ({ { "type", "success" }, { "message", "kept" } });
    processor->triggerChange ("toasts");
    EXPECT_EQ (processor->takeToasts().size(), 1u);
}
