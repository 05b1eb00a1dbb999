/*
 * Calls the editor's native functions by name, with argument lists the page might send, through
 * callNative. Each test checks what a call completes with and what it leaves in the processor's
 * state, settings and events. Calls that post work to the message loop, such as resizing and
 * full-screen pictures, are checked after pumping messages. The fixture's editor records every
 * event it sends.
 */
#include "tests/editor/EditorFixture.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorTestAccess.h"

using namespace testing_support;

using NativeFunctions = EditorTest;

// Every other function runs with no arguments and with six of mixed types, a void one among them.
// Each must complete exactly once, before returning, with a boolean. The final pump lets any work
// they posted run while the editor still exists.
TEST_F (NativeFunctions, EveryFunctionCompletesOnceWithABooleanBeforeReturning)
{
    // Functions that would reach the network or switch the mode are covered on their own below.
    const juce::StringArray skipped { "loginWithToken", "toggleMode", "syncProjects", "createProject", "createTrack",
                                      "editPictureDescription", "onlineLocalPictureReceived", "downloadPicture" };

    // In cloud mode a new local track title starts nothing.
    processor->setStateProperty ("mode", 1);

    for (const auto& [name, function] : editor->getBrowser().getOptions().getNativeFunctions())
    {
        if (skipped.contains (name.toString()))
            continue;

        for (const auto& args : { std::vector<juce::var>(), std::vector<juce::var> { 1, "x", true, 4.5, juce::var(), "extra" } })
        {
            const auto call = callNative (*editor, name.toString(), args);
            // An assertion, not an expectation, so results[0] is only read once a completion was
            // recorded.
            ASSERT_EQ (call.completionsBeforeReturn, 1) << name.toString();
            EXPECT_TRUE (call.results[0].isBool()) << name.toString();
        }
    }

    pumpMessages (50);
}

TEST_F (NativeFunctions, EditAppPropertyStoresTheValuesText)
{
    struct Case { std::vector<juce::var> args; juce::String key, stored; };

    // true and false are stored as "1" and "0", and numbers as their text. A missing value is
    // stored as empty text, and a numeric key is stored as its text ("42").
    const Case cases[] = {
        { { "resize", true }, "resize", "1" },
        { { "resize", false }, "resize", "0" },
        { { "resizeMaxDimensionLocal", 3000 }, "resizeMaxDimensionLocal", "3000" },
        { { "somethingNew", "value" }, "somethingNew", "value" },
        { { "localSave" }, "localSave", "" },
        { { 42, 7.5 }, "42", "7.5" },
    };

    for (const auto& c : cases)
    {
        // Clearing first delivers pending events and drops them, so the check below sees only this
        // call's update.
        editor->events.clear();
        const auto call = callNative (*editor, "editAppProperty", c.args);
        EXPECT_EQ (call.results, std::vector<juce::var> { true });
        EXPECT_EQ (processor->getSetting (c.key, "<missing>"), c.stored) << c.key;
        EXPECT_TRUE (editor->names().contains ("appPropertiesUpdate"));
    }

    const auto before = processor->getAllSettings();
    // With no arguments at all, the call leaves every setting as it was.
    callNative (*editor, "editAppProperty", {});
    EXPECT_EQ (processor->getAllSettings(), before);
}

TEST_F (NativeFunctions, ResizeEditorResolvesFirstThenResizesWithinTheMinimum)
{
    struct Case { std::vector<juce::var> args; int width, height; };

    // Below the minimum, and with no arguments, the size becomes 600 x 500. Fractions are cut
    // (1000.9 gives 1000), "900px" reads as 900, and ±1e12 gives 600 x 500. A NaN width becomes
    // 600 while the valid height of 2200 is kept.
    const Case cases[] = {
        { { 300, 200 }, 600, 500 },
        { { 1000.9, 700.2 }, 1000, 700 },
        { {}, 600, 500 },
        { { "1200", "900px" }, 1200, 900 },
        { { 1.0e12, -1.0e12 }, 600, 500 },
        { { std::numeric_limits<double>::quiet_NaN(), 2200 }, 600, 2200 },
    };

    for (const auto& c : cases)
    {
        // Starting from 700 x 600, which no case ends at, lets the wait below notice the change.
        editor->setSize (700, 600);
        const auto call = callNative (*editor, "resizeEditor", c.args);
        EXPECT_EQ (call.results, std::vector<juce::var> { true });
        // The call has completed but the size is unchanged: the resize runs later, on the message
        // loop.
        EXPECT_EQ (editor->getWidth(), 700);

        ASSERT_TRUE (pumpUntil ([&] { return editor->getWidth() != 700 || editor->getHeight() != 600; }, 2000));
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ ((int) processor->getStateProperty ("width"), c.width);
        EXPECT_EQ ((int) processor->getStateProperty ("height"), c.height);
    }
}

TEST_F (NativeFunctions, RapidResizesApplyInOrder)
{
    // Both resizes are posted before any runs. The extra pump after the wait would expose a late
    // first resize through its height of 800.
    callNative (*editor, "resizeEditor", { 900, 800 });
    callNative (*editor, "resizeEditor", { 1100, 750 });
    ASSERT_TRUE (pumpUntil ([&] { return editor->getWidth() == 1100; }, 2000));
    pumpMessages (20);
    EXPECT_EQ (editor->getHeight(), 750);
}

TEST_F (NativeFunctions, ResizePostedBeforeTheEditorIsDeletedDoesNothing)
{
    callNative (*editor, "resizeEditor", { 900, 800 });
    // The editor goes while its resize is still posted; the stored width staying off 900 shows the
    // resize never ran.
    editor.reset();
    pumpMessages (50);   // under the sanitizers, a posted call reaching the deleted editor fails here
    EXPECT_NE ((int) processor->getStateProperty ("width"), 900);
}

TEST_F (NativeFunctions, OpenToExternalAcceptsOnlyWebAddressesAndSavedPictureFiles)
{
    const auto saved = home.getHome().getChildFile ("Pictures saved");
    processor->editAppProperty ("localSaveFolder", saved.getFullPathName());

    juce::StringArray opened;
    // Catches launches, so no desktop opener runs and the launched addresses can be compared.
    editor->launchInstead = [&opened] (const juce::String& address) { opened.add (address); };

    // Every address completes true, launched or not. Only lowercase http and https with no leading
    // space get through here; the file addresses name no held picture.
    for (const auto& address : { juce::String ("http://example.com/a"), juce::String ("https://example.com/b?c=d"),
                                 "file://" + saved.getFullPathName() + "/Track/p.jpg", juce::String ("file:///tmp/picture.jpg"),
                                 juce::String ("HTTP://example.com"), juce::String ("Https://example.com"), juce::String ("mailto:a@b.c"),
                                 juce::String ("ftp://example.com"), juce::String (" http://example.com"), juce::String ("javascript:alert(1)"),
                                 juce::String() })
        EXPECT_EQ (callNative (*editor, "openToExternal", { address }).results, std::vector<juce::var> { true }) << address;

    // A file that is no held picture's saved file is refused; saved files are opened in OpenOutsideTests.
    const juce::StringArray expected { "http://example.com/a", "https://example.com/b?c=d" };
    EXPECT_EQ (opened, expected);
}

TEST_F (NativeFunctions, AddLocalPictureCompletesWithTheOutcome)
{
    const auto jpeg = dataUrl (jpegBytes (cornerImage (64, 48, 0)));
    // A valid JPEG data URL completes true. Text that is not a data URL, or no arguments,
    // completes false.
    EXPECT_EQ (callNative (*editor, "addLocalPicture", { juce::var ("pic-1"), juce::var (jpeg) }).results, std::vector<juce::var> { true });
    EXPECT_EQ (callNative (*editor, "addLocalPicture", { "pic-2", "not a data url" }).results, std::vector<juce::var> { false });
    EXPECT_EQ (callNative (*editor, "addLocalPicture", {}).results, std::vector<juce::var> { false });

    pumpMessages (50);
    juce::StringArray toasts;

    // Each call leaves one toast, in call order. Iterating the log first delivers what is pending.
    for (const auto& event : editor->events)
        if (event.name == "displayToast")
            toasts.add (juce::JSON::parse (event.payload)["type"].toString());

    EXPECT_EQ (toasts, juce::StringArray ({ "success", "error", "error" }));
}

TEST_F (NativeFunctions, SelectionClearsTheTrackAndResendsThreeEvents)
{
    // Empty text, void and a missing argument all clear the project, version and track selections.
    for (const auto& args : { std::vector<juce::var> { "" }, std::vector<juce::var> { juce::var() }, std::vector<juce::var>() })
    {
        processor->setStateProperty ("selectedProjectId", "old");
        processor->setStateProperty ("selectedVersionId", "old");
        editor->events.clear();

        EXPECT_EQ (callNative (*editor, "setSelectedProjectId", args).results, std::vector<juce::var> { true });
        EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "");
        EXPECT_EQ (processor->getStateProperty ("selectedVersionId").toString(), "");
        EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "");

        juce::StringArray direct;

        // The three updates must each appear once, in this order, among everything the call sent.
        for (const auto& name : editor->names())
            if (name == "statusUpdate" || name == "parametersUpdate" || name == "projectsUpdate")
                direct.add (name);

        EXPECT_EQ (direct.joinIntoString (","), "statusUpdate,parametersUpdate,projectsUpdate");
    }

    processor->setStateProperty ("selectedProjectId", "keep");
    // Choosing a version keeps the chosen project.
    callNative (*editor, "setSelectedVersionId", { "v9" });
    EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "keep");
    EXPECT_EQ (processor->getStateProperty ("selectedVersionId").toString(), "v9");
}

TEST_F (NativeFunctions, RefusedModeSwitchCompletesTrueAndChangesNothing)
{
    {
        // The image caches are written under the processor's callback lock, here and below.
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->cachedImages["shown"] = juce::Image (juce::Image::RGB, 4, 4, true);
    }

    const auto settingsBefore = processor->getAllSettings();
    // The refused switch still completes true; the mode stays 2 and no setting changes.
    EXPECT_EQ (callNative (*editor, "toggleMode", { 1 }).results, std::vector<juce::var> { true });
    EXPECT_EQ ((int) processor->getStateProperty ("mode"), 2);
    EXPECT_EQ (processor->getAllSettings(), settingsBefore);
}

TEST_F (NativeFunctions, CloudEditsCompleteFalseWhenLoggedOut)
{
    // Logged out, creating a project or track completes false, with or without a name; editing a
    // description completes true.
    EXPECT_EQ (callNative (*editor, "createProject", { "Album" }).results, std::vector<juce::var> { false });
    EXPECT_EQ (callNative (*editor, "createTrack", { "Song" }).results, std::vector<juce::var> { false });
    EXPECT_EQ (callNative (*editor, "createProject", {}).results, std::vector<juce::var> { false });
    EXPECT_EQ (callNative (*editor, "editPictureDescription", { "id", "text" }).results, std::vector<juce::var> { true });
}

TEST_F (NativeFunctions, OpenInFullscreenPrefersTheFullSizeImage)
{
    const juce::Image displayed (juce::Image::RGB, 40, 30, true);
    const juce::Image fullSize (juce::Image::RGB, 400, 300, true);

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->cachedImages["p"] = displayed;
        // null-hd has an empty full-size image, so opening it shows the 40-wide displayed one.
        processor->cachedImagesHD["null-hd"] = juce::Image();
        processor->cachedImages["null-hd"] = displayed;
    }

    auto& window = editor->getFullScreenWindow();
    // Reads 0 while the window is hidden, so a wait cannot pass on a stale image.
    const auto shownWidth = [&] { return window.isVisible() ? window.getImageComponent().getImage().getWidth() : 0; };

    // The picture is decoded off the message thread and shown once ready.
    EXPECT_EQ (callNative (*editor, "openInFullscreen", { "p" }).results, std::vector<juce::var> { true });
    EXPECT_TRUE (pumpUntil ([&] { return shownWidth() == 40; })) << shownWidth();

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->cachedImagesHD["p"] = fullSize;
    }

    callNative (*editor, "openInFullscreen", { "p" });
    EXPECT_TRUE (pumpUntil ([&] { return shownWidth() == 400; })) << shownWidth();

    // An unknown picture leaves the one shown; the next request is shown in its turn.
    callNative (*editor, "openInFullscreen", { "unknown" });
    // The previous picture was 400 wide, so a width of 40 shows that null-hd was the request
    // displayed.
    callNative (*editor, "openInFullscreen", { "null-hd" });
    EXPECT_TRUE (pumpUntil ([&] { return shownWidth() == 40; })) << shownWidth();

    EXPECT_EQ (callNative (*editor, "closeFullscreen").results, std::vector<juce::var> { true });
    EXPECT_FALSE (window.isVisible());
    // Closing an already hidden window still completes true.
    EXPECT_EQ (callNative (*editor, "closeFullscreen").results, std::vector<juce::var> { true });
}

TEST_F (NativeFunctions, LocalTrackTitleInCloudModeOnlyStoresTheTitle)
{
    processor->setStateProperty ("mode", 1);
    HostNotifications notifications (*processor);
    // Non-ASCII text goes in as UTF-8 and is stored unchanged.
    EXPECT_EQ (callNative (*editor, "setLocalTrackTitle", { juce::String::fromUTF8 ("Guitar ✓") }).results, std::vector<juce::var> { true });
    EXPECT_EQ (processor->getStateProperty ("localTrackTitle").toString(), juce::String::fromUTF8 ("Guitar ✓"));
    // The title is saved with the session, so the host learns of the change, once.
    EXPECT_EQ (notifications.count.load(), 1);
    // In mode 1 setting the title starts no local server, so the port stays 0.
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
}
