/*
 * Checks which events the editor sends for each change signal, and the exact JSON text of their
 * payloads. A RecordingEditor captures each event's name and payload in order. The processor's
 * mode, cached pictures, status, projects and toast queue are set first, then triggerChange fires.
 * The JsonText tests check the CRLF, two-space layout used for settings and state trees, which
 * escapes non-ASCII characters.
 */
#include "tests/editor/EditorFixture.h"
#include "editor/JsonText.h"

using namespace testing_support;

namespace
{
    // Takes the callback lock that guards the picture maps. One full-size entry is what makes the
    // full-size event appear in the table's "hd" rows.
    void holdHdPicture (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.cachedPicturesHD["p1"] = "data:image/jpeg;base64,HD";
    }

    void setMode (KelvoryAudioProcessor& processor, int mode)
    {
        processor.setStateProperty ("mode", mode);
    }
}

using PageEvents = EditorTest;

// Trigger names are matched exactly. "null" sends nothing. Unknown, empty, upper-case or
// space-padded names fall back to the full refresh for the current mode. The full-size map event
// appears only when that map holds an entry.
TEST_F (PageEvents, DispatcherTable)
{
    struct Case { int mode; bool hd; juce::String trigger; juce::StringArray expected; };

    // Mode 1 refreshes projects; mode 2 refreshes the local and cached picture maps instead.
    const juce::StringArray cloudRefresh { "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" };
    const juce::StringArray localRefresh { "appPropertiesUpdate", "parametersUpdate", "statusUpdate",
                                           "localPicturesUpdate", "cachedPicturesUpdate" };
    auto localRefreshHd = localRefresh;
    localRefreshHd.add ("cachedPicturesHDUpdate");

    // The rows show mode 1 sending only the cached map for "pictures", and a full-size map being
    // left out of mode 1's full refresh.
    const Case cases[] = {
        { 1, false, "null",       {} },
        { 2, true,  "null",       {} },
        { 1, false, "projects",   { "projectsUpdate" } },
        { 2, false, "projects",   { "projectsUpdate" } },
        { 2, false, "pictures",   { "localPicturesUpdate", "cachedPicturesUpdate" } },
        { 2, true,  "pictures",   { "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" } },
        { 1, true,  "pictures",   { "cachedPicturesUpdate" } },
        { 1, false, "picturesHD", {} },
        { 1, true,  "picturesHD", { "cachedPicturesHDUpdate" } },
        { 2, true,  "picturesHD", { "cachedPicturesHDUpdate" } },
        { 1, true,  "12345",      cloudRefresh },
        { 2, false, "12345",      localRefresh },
        { 2, true,  "12345",      localRefreshHd },
        { 1, false, "Pictures",   cloudRefresh },
        { 1, false, "pictures ",  cloudRefresh },
        { 2, false, "TOASTS",     localRefresh },
        { 1, false, "",           cloudRefresh },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("mode " + juce::String (c.mode) + (c.hd ? " with" : " without") + " full-size, \"" + c.trigger + "\"");
        setMode (*processor, c.mode);

        {
            const juce::ScopedLock sl (processor->getCallbackLock());
            // Clears the full-size map left by the previous row, so only this row's hd flag
            // decides whether it holds an entry.
            processor->cachedPicturesHD.clear();
        }

        if (c.hd)
            holdHdPicture (*processor);

        // A window of its own per row: what an earlier row sent does not change what this one sends.
        editor.reset();
        // The new editor's recorded events start empty, so the comparison sees only this trigger's
        // events.
        editor = std::make_unique<RecordingEditor> (*processor);
        processor->triggerChange (c.trigger.toStdString());
        EXPECT_EQ (editor->names(), c.expected);
    }
}

// A call with no trigger name behaves like an unknown name: the full mode 1 refresh in fixed
// order.
TEST_F (PageEvents, PlainChangeSignalRefreshesEverything)
{
    setMode (*processor, 1);
    processor->triggerChange();
    EXPECT_EQ (editor->names(), juce::StringArray ({ "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" }));
}

// State properties other than those the dispatcher watches trigger no event at all.
TEST_F (PageEvents, OtherPropertiesSendNothing)
{
    processor->setStateProperty ("width", 1234);
    processor->setStateProperty ("selectedProjectId", "x");
    EXPECT_TRUE (editor->events.empty());
}

// Payload keys come out sorted and compact, with raw UTF-8. The editor empties the queue, so a
// second "toasts" trigger finds nothing to send.
TEST_F (PageEvents, ToastsAreTakenOnceAndSentInQueueOrder)
{
    for (auto* text : { "first", "second", "ünïcode ✓" })
        processor->addToast ({ { "type", "success" }, { "message", text } });

    processor->triggerChange ("toasts");

    ASSERT_EQ (editor->names(), juce::StringArray ({ "displayToast", "displayToast", "displayToast" }));
    EXPECT_EQ (editor->events[0].payload, "{\"message\":\"first\",\"type\":\"success\"}");
    EXPECT_EQ (editor->events[2].payload, juce::String::fromUTF8 ("{\"message\":\"ünïcode ✓\",\"type\":\"success\"}"));
    EXPECT_TRUE (processor->takeToasts().empty());

    editor->events.clear();
    processor->triggerChange ("toasts");
    EXPECT_TRUE (editor->events.empty());
}

TEST_F (PageEvents, ToastsAreTakenWhileTheBrowserIsHidden)
{
    editor->getBrowser().setVisible (false);
    processor->addToast ({ { "type", "error" }, { "message", "gone" } });
    processor->triggerChange ("toasts");
    // Flushes the events held back while hidden; the queue must still have been drained by then.
    EditorTestAccess::sendPendingEvents (*editor);
    EXPECT_TRUE (processor->takeToasts().empty());
}

// An empty map gives "{}". Keys are ordered by byte value, so "B" (0x42) comes before "a" (0x61)
// and "b" (0x62). The full-size map is sent on its own by "picturesHD".
TEST_F (PageEvents, PicturePayloadsAreCompactByteOrderedObjects)
{
    setMode (*processor, 1);
    processor->triggerChange ("pictures");
    ASSERT_EQ (editor->events.size(), 1u);
    EXPECT_EQ (editor->events[0].payload, "{}");

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->cachedPictures["b"] = "data:2";
        processor->cachedPictures["B"] = "data:1";
        processor->cachedPictures["a"] = "data:3";
        processor->cachedPicturesHD["z"] = "data:hd";
    }

    EXPECT_EQ (editor->cachedPicturesJson(), "{\"B\":\"data:1\",\"a\":\"data:3\",\"b\":\"data:2\"}");

    editor->events.clear();
    processor->triggerChange ("picturesHD");
    ASSERT_EQ (editor->events.size(), 1u);
    EXPECT_EQ (editor->events[0].payload, "{\"z\":\"data:hd\"}");
}

TEST_F (PageEvents, StatusAndProjectsAreCompactWithRawUtf8)
{
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->status["status"]["userEmail"] = "zoë@example.com";
        processor->projects = { { "projects", { { "p1", { { "title", "Été" }, { "id", "p1" } } } } } };
    }

    setMode (*processor, 1);
    processor->triggerChange();

    // The full refresh order puts status third and projects fourth.
    ASSERT_EQ (editor->events.size(), 4u);
    const auto status = editor->events[2].payload;
    // The status keys are sorted too, so the default flags fromAnotherAccount and internet lead.
    EXPECT_TRUE (status.startsWith ("{\"status\":{\"fromAnotherAccount\":false,\"internet\":true,")) << status;
    EXPECT_TRUE (status.contains (juce::String::fromUTF8 ("\"userEmail\":\"zoë@example.com\""))) << status;
    EXPECT_FALSE (status.containsChar (' '));
    EXPECT_EQ (editor->events[3].payload, juce::String::fromUTF8 ("{\"projects\":{\"p1\":{\"id\":\"p1\",\"title\":\"Été\"}}}"));
}

TEST_F (PageEvents, TextThatIsNotUtf8IsSentWithReplacementCharacters)
{
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        // 0xff cannot start a UTF-8 sequence; the payload shows it as U+FFFD, whose UTF-8 bytes
        // are EF BF BD.
        processor->status["status"]["userEmail"] = std::string ("bad \xff utf-8");
    }

    setMode (*processor, 1);
    processor->triggerChange();
    EXPECT_EQ (editor->names(), juce::StringArray ({ "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "projectsUpdate" }));
    EXPECT_TRUE (editor->events[2].payload.contains (juce::String::fromUTF8 ("\"userEmail\":\"bad \xef\xbf\xbd utf-8\""))) << editor->events[2].payload;
}

TEST_F (PageEvents, SettingsArriveAsStringsInTheFrameworkLayout)
{
    processor->editAppProperty ("resizeMaxDimensionLocal", "2268");
    // Editing the setting may itself emit events, so they are cleared before the refresh is
    // recorded.
    editor->events.clear();
    processor->triggerChange();

    const auto settings = editor->events[0].payload;
    // Settings are the refresh's first event and use the CRLF, two-space layout. Values are
    // strings even when numeric, and no bare "\n" appears.
    EXPECT_TRUE (settings.startsWith ("{\r\n  \"")) << settings;
    EXPECT_TRUE (settings.contains ("\r\n  \"resizeMaxDimensionLocal\": \"2268\""));
    EXPECT_TRUE (settings.endsWith ("\"\r\n}"));
    EXPECT_FALSE (settings.replace ("\r\n", "").containsChar ('\n'));
}

TEST (JsonText, StateTreeInTheFrameworkLayout)
{
    juce::ValueTree tree ("savedParams");
    tree.setProperty ("mode", 2, nullptr);
    tree.setProperty ("title", juce::String::fromUTF8 ("Café \"x\"\n"), nullptr);
    tree.setProperty ("big", (juce::int64) 1234567890123, nullptr);
    tree.setProperty ("flag", true, nullptr);
    tree.setProperty ("ratio", 0.5, nullptr);
    tree.setProperty ("id", "2268", nullptr);

    juce::ValueTree first ("child");
    first.setProperty ("n", 1, nullptr);
    juce::ValueTree second ("child");
    second.setProperty ("n", 2, nullptr);
    tree.appendChild (first, nullptr);
    tree.appendChild (second, nullptr);
    tree.appendChild (juce::ValueTree ("empty"), nullptr);

    // Properties keep insertion order, and numbers, int64 and bool stay unquoted. Two children of
    // the same type share one key, and the later one ("n": 2) wins. A child with no properties
    // prints as an empty CRLF block.
    EXPECT_EQ (valueTreeToJson (tree),
               "{\r\n"
               "  \"mode\": 2,\r\n"
               "  \"title\": \"Caf\\u00e9 \\\"x\\\"\\n\",\r\n"
               "  \"big\": 1234567890123,\r\n"
               "  \"flag\": true,\r\n"
               "  \"ratio\": 0.5,\r\n"
               "  \"id\": \"2268\",\r\n"
               "  \"child\": {\r\n"
               "    \"n\": 2\r\n"
               "  },\r\n"
               "  \"empty\": {\r\n"
               "  }\r\n"
               "}");
}

TEST (JsonText, FrameworkLayoutEscapesControlAndAstralCharactersAsValidJson)
{
    juce::StringPairArray pairs;
    pairs.set ("bell", juce::String::charToString (7));
    pairs.set ("emoji", juce::String::fromUTF8 ("\xf0\x9f\x93\xb7"));
    const auto text = stringPairArrayToJson (pairs);

    EXPECT_EQ (text, "{\r\n  \"bell\": \"\\u0007\",\r\n  \"emoji\": \"\\ud83d\\udcf7\"\r\n}");
    EXPECT_EQ (nlohmann::json::parse (text.toStdString())["emoji"], "\xf0\x9f\x93\xb7");
}

TEST (JsonText, EmptySettingsAreAnEmptyObject)
{
    // Even with no pairs, the braces keep their CRLF layout.
    EXPECT_EQ (stringPairArrayToJson ({}), "{\r\n}");
}
