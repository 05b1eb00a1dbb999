#include "tests/editor/EditorFixture.h"
#include "tests/support/PageClient.h"
#include "tests/support/ProcessorTestAccess.h"
#include "tests/support/SessionBlobs.h"

using namespace testing_support;
using namespace session_blobs;

/*  Text typed on the page reaches the instance at every change, ahead of the page's delayed edit:
    closing the window, a save by the host or the project closing right after the last key keeps
    every letter, and the host hears of the change at the first one. The page is played over the
    real bridge. */
namespace
{
    const juce::String typed = "kick drum too loud o";

    /** A field of the page, how the page hands over its drafts, and where the instance keeps it. */
    struct Field
    {
        const char* name;
        const char* kind;
        const char* key;
        const char* delayedFunction;   ///< the page's delayed edit, with key and text
        int mode;
        /** The text the running instance holds. */
        std::function<juce::String (KelvoryAudioProcessor&)> held;
        /** The text a session saved afterwards holds (the settings file's, for a setting). */
        std::function<juce::String (const juce::MemoryBlock&)> saved;
    };

    nlohmann::json savedRecords (const juce::MemoryBlock& blob)
    {
        return nlohmann::json::parse (parseBlob (blob).json);
    }

    juce::String savedTitle (const juce::MemoryBlock& blob)
    {
        const auto xml = juce::parseXML (juce::String::fromUTF8 (parseBlob (blob).xmlText.c_str()));
        return xml != nullptr ? xml->getStringAttribute ("localTrackTitle") : juce::String ("<no XML>");
    }

    juce::String settingOfANewInstance (const juce::String& key)
    {
        KelvoryAudioProcessor next;
        return next.getSetting (key);
    }

    const Field fields[] = {
        { "description", "localDescription", "p1", "editLocalDescription", 2,
          [] (KelvoryAudioProcessor& p)
          {
              const juce::ScopedLock sl (p.getCallbackLock());
              return p.localPictures.at ("p1").description.value_or ("<none>");
          },
          [] (const juce::MemoryBlock& blob)
          {
              const auto description = savedRecords (blob)["p1"]["description"];
              return description.is_string() ? juce::String::fromUTF8 (description.get<std::string>().c_str()) : juce::String ("<none>");
          } },
        { "track title", "title", "", "setLocalTrackTitle", 1,
          [] (KelvoryAudioProcessor& p) { return p.getStateProperty ("localTrackTitle").toString(); },
          [] (const juce::MemoryBlock& blob) { return savedTitle (blob); } },
        { "local folder setting", "setting", "localSaveFolder", "editAppProperty", 1,
          [] (KelvoryAudioProcessor& p) { return p.getSetting ("localSaveFolder"); },
          [] (const juce::MemoryBlock&) { return settingOfANewInstance ("localSaveFolder"); } },
    };

    enum class Ending { windowClosed, hostSave, projectClosed };

    class TypedText : public EditorTest
    {
    public:
        using EditorTest::processor;

        /** A new instance with its window, in the same home. */
        void restart()
        {
            page.reset();
            editor.reset();
            processor = std::make_unique<KelvoryAudioProcessor>();
            editor = std::make_unique<RecordingEditor> (*processor);
        }

        void prepare (const Field& field)
        {
            // The settings file outlives the instances: each case starts from the same value.
            processor->setSetting ("localSaveFolder", "/music/before");
            processor->saveSettings();
            processor->setStateProperty ("mode", field.mode);
            processor->setStateProperty ("localTrackTitle", "Track");
            addPicture (*processor, "p1", makeJpeg (16, 12, juce::Colours::red), makeRecord (0));
            page = std::make_unique<PageClient> (editor->getBrowser().getResourceProviderRoot());
        }

        /** Types the text key by key, as the page hands each change over. */
        void type (const Field& field, const juce::String& text)
        {
            for (int length = 1; length <= text.length(); ++length)
                ASSERT_EQ (page->call ("keepDraft", { field.kind, field.key, text.substring (0, length) }),
                           std::optional<juce::var> (true));
        }

        void closeWindow()
        {
            editor.reset();
            page.reset();
        }

        void TearDown() override
        {
            page.reset();
            EditorTest::TearDown();
        }

        std::unique_ptr<PageClient> page;
    };
}

TEST_F (TypedText, EveryLetterTypedJustBeforeTheWindowClosesTheHostSavesOrTheProjectClosesIsKept)
{
    const std::pair<Ending, const char*> endings[] = {
        { Ending::windowClosed, "window closed" },
        { Ending::hostSave, "host save" },
        { Ending::projectClosed, "project closed" },
    };

    for (const auto& field : fields)
    {
        for (const auto& [ending, endingName] : endings)
        {
            SCOPED_TRACE (juce::String (field.name) + ", " + endingName);
            restart();
            prepare (field);

            std::optional<HostNotifications> host (std::in_place, *processor);
            type (field, typed);
            EXPECT_EQ (host->count.load(), 1) << "the host is told at the first key, once";

            // The page's delayed edit would go 1000 ms after the last key; the window, the save or
            // the project comes first.
            pumpMessages (200);

            switch (ending)
            {
                case Ending::windowClosed:
                    closeWindow();
                    EXPECT_EQ (field.held (*processor), typed);
                    break;

                case Ending::hostSave:
                    EXPECT_EQ (field.saved (save (*processor)), typed);
                    EXPECT_EQ (field.held (*processor), typed);
                    break;

                case Ending::projectClosed:
                {
                    // A host told of a change saves as it closes the project, after the window.
                    closeWindow();
                    const auto blob = save (*processor);
                    host.reset();
                    processor.reset();
                    EXPECT_EQ (field.saved (blob), typed);
                    break;
                }
            }
        }
    }
}

TEST_F (TypedText, TextThePageSettledIsNotAppliedAgainAtClose)
{
    const auto& title = fields[1];

    struct Case
    {
        const char* name;
        std::function<void (TypedText&)> steps;
        juce::String expected;
        int hostTold;
    };

    const Case cases[] = {
        { "the delayed edit arrived, then the title changed elsewhere",
          [] (TypedText& t)
          {
              t.page->call ("keepDraft", { "title", "", "Drums" });
              t.page->call ("setLocalTrackTitle", { "Drums" });
              t.processor->updateLocalTrackTitle ("Bass");
          },
          "Bass", 3 },
        { "the title's view went (a mode switch)",
          [] (TypedText& t)
          {
              t.page->call ("keepDraft", { "title", "", "Drums" });
              t.page->call ("keepDraft", { "title", "", juce::var() });
          },
          "Track", 1 },
        { "typed on after the delayed edit",
          [] (TypedText& t)
          {
              t.page->call ("keepDraft", { "title", "", "Drums" });
              t.page->call ("setLocalTrackTitle", { "Drums" });
              t.page->call ("keepDraft", { "title", "", "Drums!" });
          },
          "Drums!", 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restart();
        prepare (title);
        HostNotifications host (*processor);
        c.steps (*this);
        EXPECT_EQ (host.count.load(), c.hostTold);
        closeWindow();
        EXPECT_EQ (title.held (*processor), c.expected);
    }
}

TEST_F (TypedText, AnUnknownKindAndMoreFieldsThanAPageHasAreRefused)
{
    prepare (fields[2]);
    EXPECT_EQ (page->call ("keepDraft", { "password", "", "x" }), std::optional<juce::var> (false));
    EXPECT_EQ (page->call ("keepDraft", {}), std::optional<juce::var> (false));

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (page->call ("keepDraft", { "setting", "key" + juce::String (i), "v" }), std::optional<juce::var> (true));

    EXPECT_EQ (page->call ("keepDraft", { "setting", "one-more", "v" }), std::optional<juce::var> (false));
    EXPECT_EQ (page->call ("keepDraft", { "setting", "key7", "changed" }), std::optional<juce::var> (true));

    closeWindow();
    EXPECT_EQ (processor->getSetting ("key7"), "changed");
    EXPECT_FALSE (ProcessorTestAccess::hasSetting (*processor, "one-more"));
}
