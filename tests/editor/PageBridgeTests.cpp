#include "tests/editor/EditorFixture.h"
#include "tests/support/PageClient.h"
#include "editor/JsonText.h"

using namespace testing_support;

/*  The real editor seen from a page: its root address loaded, the bridge connected over 127.0.0.1,
    native functions called by name and events received as the page receives them. */
namespace
{
    class PageBridge : public EditorTest
    {
    protected:
        void SetUp() override
        {
            processor->setStateProperty ("mode", 1);
            page = std::make_unique<PageClient> (editor->getBrowser().getResourceProviderRoot());

            // A call answered over the bridge shows that the server counts the page as connected.
            ASSERT_EQ (page->call ("sendStatus"), std::optional<juce::var> (true));
            ASSERT_TRUE (page->waitForEvent ("statusUpdate"));
            seen = page->events().size();
        }

        /** The events since the set-up. */
        std::vector<PageClient::Event> newEvents() const
        {
            const auto all = page->events();
            return { all.begin() + (std::ptrdiff_t) seen, all.end() };
        }

        void TearDown() override
        {
            page.reset();
            EditorTest::TearDown();
        }

        juce::StringArray eventNames() const
        {
            juce::StringArray names;

            for (const auto& event : newEvents())
                names.add (event.eventId);

            return names;
        }

        std::unique_ptr<PageClient> page;
        size_t seen = 0;
    };
}

TEST_F (PageBridge, FullRefreshArrivesAsTheExactTexts)
{
    processor->editAppProperty ("title", juce::String::fromUTF8 ("Café"));
    ASSERT_TRUE (page->waitForEvent ("projectsUpdate"));

    const auto events = newEvents();
    ASSERT_EQ (eventNames(), juce::StringArray ({ "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" }));

    const auto settings = events[0].payload.toString();
    EXPECT_EQ (settings, editor->appPropertiesJson());
    EXPECT_TRUE (settings.contains ("\r\n  \"title\": \"Caf\\u00e9\"")) << settings;
    EXPECT_EQ (events[1].payload.toString(), valueTreeToJson (processor->copyState()));
    EXPECT_TRUE (events[1].payload.toString().contains ("\r\n  \"mode\": 1"));
    EXPECT_EQ (events[2].payload.toString(), editor->statusJson());
    EXPECT_EQ (events[3].payload.toString(), "null");
}

TEST_F (PageBridge, HiddenBrowserDropsEventsButTheToastsAreTaken)
{
    editor->getBrowser().setVisible (false);
    processor->addToast ({ { "type", "success" }, { "message", "while hidden" } });
    processor->triggerChange ("toasts");
    EXPECT_TRUE (processor->takeToasts().empty());

    editor->getBrowser().setVisible (true);
    processor->addToast ({ { "type", "success" }, { "message", juce::String::fromUTF8 ("shown ✓").toStdString() } });
    processor->triggerChange ("toasts");
    ASSERT_TRUE (page->waitForEvent ("displayToast"));

    const auto events = newEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload.toString(), juce::String::fromUTF8 ("{\"message\":\"shown ✓\",\"type\":\"success\"}"));
}

TEST_F (PageBridge, PageCallsCompleteWithTheFunctionsResults)
{
    struct Case { const char* name; juce::Array<juce::var> params; juce::var expected; };

    const Case cases[] = {
        { "sendStatus", {}, true },
        { "sendStatus", { 1, "extra" }, true },
        { "createProject", {}, false },
        { "createProject", { juce::var ("Album") }, false },
        { "createTrack", { 42 }, false },
        { "addLocalPicture", { juce::var ("id"), juce::var ("not a data url") }, false },
        { "deleteLocalPicture", {}, true },
        { "rotateLocalPicture", { juce::var ("missing"), juce::var ("yes") }, true },
        { "moveLocalPictureToPosition", { juce::var ("missing"), juce::var ("3rd") }, true },
        { "setSelectedTrackId", { juce::var() }, true },
        { "openInFullscreen", { juce::var ("unknown") }, true },
        { "closeFullscreen", {}, true },
        { "editAppProperty", { juce::var ("resize"), juce::var (false) }, true },
    };

    for (const auto& c : cases)
    {
        const auto result = page->call (c.name, c.params);
        ASSERT_TRUE (result.has_value()) << c.name;
        EXPECT_TRUE (result->isBool()) << c.name;
        EXPECT_EQ (*result, c.expected) << c.name;
    }

    EXPECT_EQ (processor->getSetting ("resize"), "0");
}

TEST_F (PageBridge, SelectionFromThePageResendsTheThreeEvents)
{
    ASSERT_EQ (page->call ("setSelectedProjectId", { juce::var() }), std::optional<juce::var> (true));
    ASSERT_TRUE (page->waitForEvent ("projectsUpdate"));

    juce::StringArray direct;

    for (const auto& name : eventNames())
        if (name == "statusUpdate" || name == "parametersUpdate" || name == "projectsUpdate")
            direct.add (name);

    EXPECT_EQ (direct.joinIntoString (","), "statusUpdate,parametersUpdate,projectsUpdate");
}

TEST_F (PageBridge, ResizeFromThePageStoresTheNewSize)
{
    ASSERT_EQ (page->call ("resizeEditor", { 1000.9, 700.2 }), std::optional<juce::var> (true));
    ASSERT_TRUE (pumpUntil ([&] { return editor->getWidth() == 1000; }));
    EXPECT_EQ (editor->getHeight(), 700);
    EXPECT_EQ ((int) processor->getStateProperty ("width"), 1000);
}

TEST_F (PageBridge, ClosingTheEditorEndsThePagesConnection)
{
    editor.reset();
    EXPECT_TRUE (pumpUntil ([&] { return page->isClosed(); }));
    processor->triggerChange();
}

TEST_F (PageBridge, ThePagePolicyLetsThePageReachTheCloudServiceOnly)
{
    // The built-in service: the page's store connects to its web address and its socket.
    const auto policy = juce::String (page->getRootReply().headers.at ("content-security-policy"));
    const auto connectSources = policy.fromFirstOccurrenceOf ("connect-src ", false, false).upToFirstOccurrenceOf (";", false, false);
    const auto port = juce::String (page->getPort());
    EXPECT_EQ (connectSources, "http://127.0.0.1:" + port + " ws://127.0.0.1:" + port
                                   + " https://cloud.vendrake.com wss://cloud.vendrake.com");
}
