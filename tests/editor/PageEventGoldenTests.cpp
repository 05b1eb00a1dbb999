/*
 * Drives a real page through eight fixed steps and checks the event texts it receives against a
 * recorded golden file. Each Step acts on the processor or the page, then waits for one event that
 * marks its events as delivered. Every event that arrives after the previous step is filed by step
 * and event id in a Recording, after masking values that change from run to run. With the record
 * variable set, the Recording is written out instead. Otherwise the golden file is parsed back and
 * compared: picture maps by the last text held, all other events exactly.
 */
#include "tests/editor/EditorFixture.h"
#include "tests/support/PageClient.h"
#include "tests/support/PictureFixtures.h"

#include <regex>

using namespace testing_support;

/*  The texts a page receives for a fixed session, against the texts recorded from a build known to
    be right (tests/editor/fixtures/page-events.golden). Times, the signal's random value and the
    temporary home are masked. Run with KELVORY_RECORD_PAGE_EVENTS=1 to write the file anew. */
namespace
{
    // Sits in the fixtures folder given by the build macro and is read or rewritten in place.
    const juce::File goldenFile { KELVORY_EDITOR_FIXTURES "/page-events.golden" };

    // The patterns look for escaped quotes and an escaped \r\n, so they rewrite JSON that is
    // itself carried inside a quoted string. Each keeps the key and replaces only the value with
    // "*".
    std::string masked (std::string text)
    {
        static const std::regex trigger (R"((\\"trigger\\": ).*?(,?\\r\\n))");
        static const std::regex insertedAt (R"((\\"inserted_at\\":\\")[^\\]*)");
        static const std::regex localPath (R"((\\"local_path\\":\\")[^\\]*)");
        static const std::regex folderName (R"((\\"local(FolderName|SaveFolder)\\": \\")[^\\]*)");
        text = std::regex_replace (text, trigger, "$1*$2");
        text = std::regex_replace (text, insertedAt, "$1*");
        text = std::regex_replace (text, folderName, "$1*");
        return std::regex_replace (text, localPath, "$1*");
    }

    // One scripted action on the processor or the page, plus the event id that closes it.
    struct Step
    {
        const char* name;
        std::function<void (KelvoryAudioProcessor&, PageClient&)> act;
        const char* lastEvent;  // the event that shows the step's events are in
    };

    /** Per step, each event id with its masked texts in order. */
    using Recording = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

    // Writes one line per text as step, tab, event id, tab, the text as a JSON string. The JSON
    // string escapes tabs and newlines, so each text stays on one line with exactly three fields.
    // The maps are sorted, so the same recording always gives the same file.
    std::string serialise (const Recording& recording)
    {
        std::string out;

        for (const auto& [step, events] : recording)
            for (const auto& [eventId, texts] : events)
                for (const auto& text : texts)
                    out += step + "\t" + eventId + "\t" + juce::JSON::toString (juce::String::fromUTF8 (text.data(), (int) text.size())).toStdString() + "\n";

        return out;
    }

    // Reverses serialise. Any line that does not split into exactly three tab fields is skipped,
    // such as a trailing empty line. Quote characters are not given to the tokeniser, so quotes
    // inside a text do not group tokens.
    Recording parse (const juce::String& file)
    {
        Recording recording;

        for (const auto& line : juce::StringArray::fromLines (file))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});

            if (fields.size() == 3)
                recording[fields[0].toStdString()][fields[1].toStdString()].push_back (juce::JSON::fromString (fields[2]).toString().toStdString());
        }

        return recording;
    }
}

using PageEventTexts = EditorTest;

TEST_F (PageEventTexts, ThePageReceivesTheRecordedTexts)
{
    // Builds a 24×16 JPEG data URL whose corner argument makes each picture's bytes differ.
    const auto picture = [] (int corner) { return dataUrl (jpegBytes (cornerImage (24, 16, corner))); };
    // Covers quote, backslash, tab, newline, accented and astral characters, HTML markup and DEL,
    // so every escaping path is exercised.
    const auto unicode = juce::String::fromUTF8 ("quote \" backslash \\ tab\t line\n é ✓ 😀 <b>&amp;</b> \x7f");

    // The page's own JSON writer sends characters above U+FFFF as they are, not as escaped pairs.
    const auto unicodeOfThePage = unicode.replace (juce::String::fromUTF8 ("😀"), "");

    const Step steps[] = {
        { "1 pictures added", [&] (auto&, auto& page)
          {
              page.call ("addLocalPicture", { juce::var ("pic-1"), juce::var (picture (0)) });
              page.call ("addLocalPicture", { juce::var ("pic-2"), juce::var (picture (1)) });
          }, "cachedPicturesUpdate" },
        { "2 description", [&] (auto&, auto& page)
          {
              page.call ("editLocalDescription", { juce::var ("pic-2"), juce::var (unicodeOfThePage) });
          }, "localPicturesUpdate" },
        { "3 full-size", [&] (auto& p, auto&)
          {
              {
                  const juce::ScopedLock sl (p.getCallbackLock());
                  p.cachedPicturesHD["pic-1"] = picture (2);
                  // A key with non-ASCII characters and quotes, and a text data URL, test escaping
                  // of map keys as well as values.
                  p.cachedPicturesHD[juce::String::fromUTF8 ("pïc \"3\"")] = "data:text/plain," + unicode;
              }
              p.triggerChange ("picturesHD");
          }, "cachedPicturesHDUpdate" },
        { "4 settings", [&] (auto& p, auto&)
          {
              p.editAppProperty ("title", unicode);
          }, "localPicturesUpdate" },
        { "5 toasts", [&] (auto& p, auto&)
          {
              p.addToast ({ { "type", "success" }, { "message", unicode.toStdString() } });
              p.addToast ({ { "type", "error" }, { "message", "An error occured" } });
              p.triggerChange ("toasts");
          }, "displayToast" },
        { "6 cloud projects", [&] (auto& p, auto&)
          {
              // Switches to mode 1 so that the following "projects" and plain triggers take the
              // cloud path.
              p.setStateProperty ("mode", 1);
              {
                  const juce::ScopedLock sl (p.getCallbackLock());
                  p.projects = { { "projects", { { "p1", { { "id", "p1" }, { "title", unicode.toStdString() } } } } } };
              }
              p.triggerChange ("projects");
          }, "projectsUpdate" },
        { "7 cloud pictures", [&] (auto& p, auto&) { p.triggerChange ("pictures"); }, "cachedPicturesUpdate" },
        { "8 cloud refresh", [&] (auto& p, auto&) { p.triggerChange(); }, "projectsUpdate" },
    };

    processor->setStateProperty ("mode", 2);
    PageClient page (editor->getBrowser().getResourceProviderRoot());
    // The events produced by sendStatus are counted as already seen, so step 1 records none of
    // them.
    ASSERT_EQ (page.call ("sendStatus"), std::optional<juce::var> (true));
    size_t seen = page.events().size();

    Recording recorded;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const auto earlier = page.events();
        // Counts the earlier events with the closing id, so the wait needs one new one and cannot
        // be met by an event from an earlier step.
        const auto before = std::count_if (earlier.begin(), earlier.end(), [&] (const auto& e) { return e.eventId == step.lastEvent; });
        step.act (*processor, page);
        ASSERT_TRUE (page.waitForEvent (step.lastEvent, (int) before + 1));
        // Gives events queued behind the closing event time to arrive before the step's events are
        // collected.
        pumpMessages (200);

        const auto events = page.events();

        for (auto e = events.begin() + (std::ptrdiff_t) seen; e != events.end(); ++e)
            recorded[step.name][e->eventId.toStdString()].push_back (masked (e->json));

        seen = events.size();
    }

    if (juce::SystemStats::getEnvironmentVariable ("KELVORY_RECORD_PAGE_EVENTS", {}).isNotEmpty())
    {
        // Writes plain text without a byte-order mark and with "\n" line ends, which parse reads
        // back.
        ASSERT_TRUE (goldenFile.replaceWithText (serialise (recorded), false, false, "\n"));
        return;
    }

    const auto golden = parse (goldenFile.loadFileAsString());
    // A step that produced no events would be missing from the recording, so the golden file must
    // hold all eight.
    ASSERT_EQ (golden.size(), std::size (steps));

    // A picture map that has not changed since the page got it is not sent again: what counts is
    // the last text the page holds after each step. Every other event arrives as often as before.
    const auto isPictureMap = [] (const std::string& eventId) { return eventId == "cachedPicturesUpdate" || eventId == "cachedPicturesHDUpdate"; };
    // These carry the last picture-map text across steps, so a step that sends no map is still
    // checked against the map the page holds.
    std::map<std::string, std::string> heldBefore, heldNow;

    for (const auto& step : steps)
    {
        auto& then = golden.at (step.name);
        auto& now = recorded[step.name];

        for (const auto* eventId : { "cachedPicturesUpdate", "cachedPicturesHDUpdate" })
        {
            if (then.count (eventId) > 0) heldBefore[eventId] = then.at (eventId).back();
            if (now.count (eventId) > 0)  heldNow[eventId] = now.at (eventId).back();
            // An id never sent reads as an empty string on both sides, so "never sent" compares
            // equal to "never sent".
            EXPECT_EQ (heldNow[eventId], heldBefore[eventId]) << step.name << " " << eventId;
        }

        // operator[] yields an empty vector for an event that was not sent, so a missing event
        // fails here rather than being skipped.
        for (const auto& [eventId, texts] : then)
            if (! isPictureMap (eventId))
                EXPECT_EQ (now[eventId], texts) << step.name << " " << eventId;

        // An event id the golden step lacks fails here, even though the loop above only walks
        // golden ids.
        for (const auto& [eventId, texts] : now)
            EXPECT_TRUE (then.count (eventId) > 0) << step.name << " sent " << eventId << " that it did not send before";
    }
}
