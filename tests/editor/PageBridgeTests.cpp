/*
 * Drives the real editor from a simulated page. The fixture loads the browser's resource root in a
 * PageClient, proves the bridge is connected with one call, and records how many events had
 * already arrived, so each test reads only what its own actions cause. Tests then call native
 * functions by name, push processor signals, and compare the ordered event names and JSON payloads
 * with what the editor and processor produce. Several tests check that signals within one
 * message-loop turn are coalesced, that toasts go ahead of other events, and that picture maps are
 * resent only when their content differs from what the connected page last received. The tests
 * take the processor's callback lock before touching the picture maps.
 */
#include "tests/editor/EditorFixture.h"
#include "tests/support/PageClient.h"
#include "tests/support/PictureFixtures.h"
#include "editor/JsonText.h"

using namespace testing_support;

/*  The real editor seen from a page: its root address loaded, the bridge connected over 127.0.0.1,
    native functions called by name and events received as the page receives them. */
namespace
{
    // Fixture with one connected PageClient per test. The field seen is the event count at the end
    // of set-up; tests move it forward, or reset it, to choose the window that newEvents and
    // eventNames read.
    class PageBridge : public EditorTest
    {
    protected:
        void SetUp() override
        {
            // Mode 1 is set before the page connects, so every state the page can receive already
            // holds it; the full-refresh test looks for "mode": 1 in the parameters text.
            processor->setStateProperty ("mode", 1);
            page = std::make_unique<PageClient> (editor->getBrowser().getResourceProviderRoot());

            // A call answered over the bridge shows that the server counts the page as connected.
            ASSERT_EQ (page->call ("sendStatus"), std::optional<juce::var> (true));
            // The call can complete before its statusUpdate event arrives. Waiting for that event
            // here keeps it out of the window that each test reads.
            ASSERT_TRUE (page->waitForEvent ("statusUpdate"));
            seen = page->events().size();
        }

        /** The events since the set-up. */
        std::vector<PageClient::Event> newEvents() const
        {
            // Copies the whole list and slices it from seen onward. After a test replaces page, it
            // must reset seen before calling this, because the new page's list starts empty.
            const auto all = page->events();
            return { all.begin() + (std::ptrdiff_t) seen, all.end() };
        }

        void TearDown() override
        {
            // The page is dropped first, so its connection closes before EditorTest's own
            // tear-down runs.
            page.reset();
            EditorTest::TearDown();
        }

        // Names of the events since seen, in arrival order, for exact-order comparisons.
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
    // The projects event is compared as the literal text null, not as an empty object or array.
    EXPECT_EQ (events[3].payload.toString(), "null");
}

// While the browser is hidden, flushing the pending events delivers nothing, yet the queued toast
// is still taken from the processor. Once the browser is visible again, only the new toast
// arrives.
TEST_F (PageBridge, HiddenBrowserDropsEventsButTheToastsAreTaken)
{
    editor->getBrowser().setVisible (false);
    processor->addToast ({ { "type", "success" }, { "message", "while hidden" } });
    processor->triggerChange ("toasts");
    // Runs the sending step at once instead of waiting for the message loop, so the hidden case is
    // settled before the browser is shown again.
    EditorTestAccess::sendPendingEvents (*editor);
    EXPECT_TRUE (processor->takeToasts().empty());

    editor->getBrowser().setVisible (true);
    processor->addToast ({ { "type", "success" }, { "message", juce::String::fromUTF8 ("shown ✓").toStdString() } });
    processor->triggerChange ("toasts");
    ASSERT_TRUE (page->waitForEvent ("displayToast"));

    const auto events = newEvents();
    // Exactly one event: the toast taken while hidden is not replayed. The payload keys are in the
    // order message then type, and the check mark stays as raw UTF-8 rather than an escape.
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload.toString(), juce::String::fromUTF8 ("{\"message\":\"shown ✓\",\"type\":\"success\"}"));
}

TEST_F (PageBridge, PageCallsCompleteWithTheFunctionsResults)
{
    // Each case has a function name, its parameters and the boolean the page should get back.
    struct Case { const char* name; juce::Array<juce::var> params; juce::var expected; };

    // The parameters are missing, extra or of the wrong type on purpose. Every call must still
    // complete with a bool, false where the function refuses and true where it accepts or ignores
    // unknown ids.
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
        // An empty optional means no completion ever came back for that call.
        ASSERT_TRUE (result.has_value()) << c.name;
        EXPECT_TRUE (result->isBool()) << c.name;
        EXPECT_EQ (*result, c.expected) << c.name;
    }

    // The editAppProperty case with resize and false is stored in the settings as the text "0".
    EXPECT_EQ (processor->getSetting ("resize"), "0");
}

// Clearing the selection from the page resends status, parameters and projects in that order.
// Other events may be interleaved, so only those three names are kept before comparing.
TEST_F (PageBridge, SelectionFromThePageResendsTheThreeEvents)
{
    ASSERT_EQ (page->call ("setSelectedProjectId", { juce::var() }), std::optional<juce::var> (true));
    ASSERT_TRUE (page->waitForEvent ("projectsUpdate"));

    juce::StringArray direct;

    for (const auto& name : eventNames())
        if (name == "statusUpdate" || name == "parametersUpdate" || name == "projectsUpdate")
            direct.add (name);

    // Joining the names into one string makes the failure message show the whole order.
    EXPECT_EQ (direct.joinIntoString (","), "statusUpdate,parametersUpdate,projectsUpdate");
}

TEST_F (PageBridge, ResizeFromThePageStoresTheNewSize)
{
    // The fractional size is truncated, 1000.9 by 700.2 becoming 1000 by 700. The editor resizes
    // asynchronously, so the test pumps until the width changes.
    ASSERT_EQ (page->call ("resizeEditor", { 1000.9, 700.2 }), std::optional<juce::var> (true));
    ASSERT_TRUE (pumpUntil ([&] { return editor->getWidth() == 1000; }));
    EXPECT_EQ (editor->getHeight(), 700);
    // The new width is also written into the processor's state property.
    EXPECT_EQ ((int) processor->getStateProperty ("width"), 1000);
}

TEST_F (PageBridge, ClosingTheEditorEndsThePagesConnection)
{
    // Destroying the editor must close the page's socket, which the pump loop then observes.
    editor.reset();
    EXPECT_TRUE (pumpUntil ([&] { return page->isClosed(); }));
    // A signal with no editor attached must be absorbed; the test would fail here only by
    // crashing.
    processor->triggerChange();
}

TEST_F (PageBridge, LoneSurrogateInADescriptionKeepsThePictureEventsFlowing)
{
    // Mode 2 enables local pictures, so addLocalPicture can return true.
    processor->setStateProperty ("mode", 2);
    const auto jpeg = dataUrl (jpegBytes (cornerImage (32, 24, 0)));
    // The raw frame below is written by hand because PageClient::call would encode the parameters
    // itself.
    ASSERT_EQ (page->call ("addLocalPicture", { juce::var ("pic-1"), juce::var (jpeg) }), std::optional<juce::var> (true));

    // As the page's JSON.stringify writes a lone surrogate: an escape the framework's reader keeps.
    page->sendRaw (R"({"eventId":"__juce__invoke","payload":{"name":"editLocalDescription","params":["pic-1","a\ud800b"],"resultId":900}})");
    // Completions so far are the set-up call, addLocalPicture and the raw invoke with resultId
    // 900, so reaching three means the raw invoke was answered.
    ASSERT_TRUE (pumpUntil ([&] { return page->completionCount() >= 3; }));

    // Only events after this index are searched, so an older list without pic-2 cannot satisfy the
    // wait.
    const auto before = page->events().size();
    ASSERT_EQ (page->call ("addLocalPicture", { juce::var ("pic-2"), juce::var (jpeg) }), std::optional<juce::var> (true));
    // A localPicturesUpdate that mentions pic-2 shows that picture events still flow after the odd
    // description.
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto all = page->events();
        return std::any_of (all.begin() + (std::ptrdiff_t) before, all.end(), [] (const auto& e)
        {
            return e.eventId == "localPicturesUpdate" && e.json.find ("pic-2") != std::string::npos;
        });
    }));

    const auto all = page->events();
    std::optional<juce::var> localPictures;

    // Keeps the last localPicturesUpdate in the window, which is the latest state of the list.
    for (auto e = all.begin() + (std::ptrdiff_t) before; e != all.end(); ++e)
        if (e->eventId == "localPicturesUpdate")
            localPictures = juce::JSON::parse (e->payload.toString());

    ASSERT_TRUE (localPictures.has_value());
    // The description comes back as valid UTF-8, with the escape replaced by the bytes written
    // between a and b. The later pic-2 is present, so the bad string did not stop the list from
    // being serialised.
    EXPECT_EQ ((*localPictures)["pic-1"]["description"].toString(), juce::String::fromUTF8 ("a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"));
    EXPECT_TRUE ((*localPictures)["pic-2"].isObject());
}

namespace
{
    // Writes fake data URLs such as thumb-a and full-a straight into the maps under the callback
    // lock, bypassing addLocalPicture. Because the text is known, payloads can be checked with
    // contains.
    void holdPictures (KelvoryAudioProcessor& processor, std::initializer_list<const char*> ids, bool fullSize)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());

        for (const auto* id : ids)
        {
            processor.cachedPictures[id] = juce::String ("data:image/jpeg;base64,thumb-") + id;

            if (fullSize)
                processor.cachedPicturesHD[id] = juce::String ("data:image/jpeg;base64,full-") + id;
        }
    }

    // Counts exact matches of one event name; used where only counts, not order, are fixed.
    int countOf (const juce::StringArray& names, const char* eventId)
    {
        return (int) std::count (names.begin(), names.end(), juce::String (eventId));
    }
}

// After the map with full-a is sent, the full-size map is cleared. Three separate signals then
// follow: two for the full-size map and one for the thumbnails. Exactly one more full-size event
// must arrive, carrying {}, so an empty map counts as a change once and is not resent.
TEST_F (PageBridge, EmptiedFullSizeMapIsSentAsAnEmptyObjectOnce)
{
    processor->setStateProperty ("mode", 2);
    holdPictures (*processor, { "a", "b" }, true);
    processor->triggerChange ("picturesHD");
    ASSERT_TRUE (page->waitForEvent ("cachedPicturesHDUpdate"));

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->cachedPicturesHD.clear();
    }

    // Pumping 50 ms between signals puts each signal in its own turn, so they cannot be coalesced.
    for (const auto* signal : { "picturesHD", "pictures", "picturesHD" })
    {
        processor->triggerChange (signal);
        pumpMessages (50);
    }

    // Waits for the second full-size event counted over the page's whole list: the first came from
    // the initial send.
    ASSERT_TRUE (page->waitForEvent ("cachedPicturesHDUpdate", 2));
    // The extra pumping gives any unwanted third copy time to arrive before counting.
    pumpMessages (200);

    std::vector<juce::String> fullSize;

    for (const auto& event : newEvents())
        if (event.eventId == "cachedPicturesHDUpdate")
            fullSize.push_back (event.payload.toString());

    ASSERT_EQ (fullSize.size(), 2u);
    EXPECT_TRUE (fullSize[0].contains ("full-a"));
    EXPECT_EQ (fullSize[1], "{}");
}

TEST_F (PageBridge, PlainSignalResendsOnlyThePictureMapsThatChanged)
{
    processor->setStateProperty ("mode", 2);
    holdPictures (*processor, { "a", "b" }, true);
    processor->triggerChange ("pictures");
    ASSERT_TRUE (page->waitForEvent ("cachedPicturesHDUpdate"));

    // Moves the window to now and counts the statusUpdate events so far. It then acts and waits
    // for one more statusUpdate, which marks that the signal's batch was sent, then pumps for
    // trailing events.
    const auto signalAndWait = [&] (std::function<void()> act)
    {
        const auto earlier = page->events();
        seen = earlier.size();
        const auto statusUpdates = std::count_if (earlier.begin(), earlier.end(), [] (const auto& e) { return e.eventId == "statusUpdate"; });
        act();
        EXPECT_TRUE (page->waitForEvent ("statusUpdate", (int) statusUpdates + 1));
        pumpMessages (200);
        return eventNames();
    };

    // Unchanged: the settings, state and status, the local list, and no picture map.
    const auto idle = signalAndWait ([&] { processor->triggerChange(); });
    // A plain signal always resends settings, state, status and the local list. Picture maps that
    // are unchanged since the last send are left out.
    EXPECT_EQ (idle, juce::StringArray ({ "appPropertiesUpdate", "parametersUpdate", "statusUpdate", "localPicturesUpdate" }));

    // One full-size picture replaced: that map travels, the thumbnails do not.
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        // Replacing b's full-size text changes only the full-size map.
        processor->cachedPicturesHD["b"] = "data:image/jpeg;base64,full-b-rotated";
    }

    const auto changed = signalAndWait ([&] { processor->triggerChange(); });
    EXPECT_EQ (countOf (changed, "cachedPicturesUpdate"), 0);
    EXPECT_EQ (countOf (changed, "cachedPicturesHDUpdate"), 1);

    // The page's own request is always answered in full.
    seen = page->events().size();
    ASSERT_EQ (page->call ("sendLocalPictures"), std::optional<juce::var> (true));
    // The third full-size event in total: the initial send, the changed map, and this request.
    ASSERT_TRUE (page->waitForEvent ("cachedPicturesHDUpdate", 3));
    EXPECT_EQ (eventNames(), juce::StringArray ({ "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" }));

    // A page that connects anew has not seen the pictures: the next plain signal sends them.
    page = std::make_unique<PageClient> (editor->getBrowser().getResourceProviderRoot(), page->getCookie());
    // The replacement page reuses the cookie, and one answered call shows the server counts it as
    // connected.
    ASSERT_EQ (page->call ("sendStatus"), std::optional<juce::var> (true));
    // The new page's list starts empty, so the window starts at zero.
    seen = 0;
    processor->triggerChange();
    ASSERT_TRUE (page->waitForEvent ("cachedPicturesHDUpdate"));
    // The thumbnail map goes to the new page although it did not change since the old page got it,
    // so what was sent is tracked per connection.
    EXPECT_EQ (countOf (eventNames(), "cachedPicturesUpdate"), 1);
}

TEST_F (PageBridge, ABurstOfSignalsSendsEveryToastFirstAndEachOtherEventOnce)
{
    // One turn of the message loop: nothing is sent until the burst is over.
    processor->addToast ({ { "type", "success" }, { "message", "first" } });
    processor->triggerChange ("toasts");
    processor->triggerChange ("projects");

    // Ten picture signals within the same turn collapse into a single cachedPicturesUpdate.
    for (int i = 0; i < 10; ++i)
        processor->triggerChange ("pictures");

    processor->addToast ({ { "type", "error" }, { "message", "second" } });
    processor->triggerChange ("toasts");
    processor->triggerChange();

    ASSERT_TRUE (page->waitForEvent ("projectsUpdate"));
    pumpMessages (200);

    // Both toasts come first in the order they were added, then each other event once, with no
    // full-size map or local list in this mode.
    EXPECT_EQ (eventNames(), juce::StringArray ({ "displayToast", "displayToast", "appPropertiesUpdate", "parametersUpdate",
                                                  "statusUpdate", "projectsUpdate", "cachedPicturesUpdate" }));
    const auto events = newEvents();
    EXPECT_TRUE (events[0].payload.toString().contains ("first"));
    EXPECT_TRUE (events[1].payload.toString().contains ("second"));
}

TEST_F (PageBridge, ThePagePolicyLetsThePageReachTheCloudServiceOnly)
{
    // The built-in service: the page's store connects to its web address and its socket.
    const auto policy = juce::String (page->getRootReply().headers.at ("content-security-policy"));
    // Takes the text between "connect-src " and the next semicolon. Only the local server's http
    // and ws origins on the page's port, plus the hosted service's https and wss addresses, may
    // appear.
    const auto connectSources = policy.fromFirstOccurrenceOf ("connect-src ", false, false).upToFirstOccurrenceOf (";", false, false);
    const auto port = juce::String (page->getPort());
    EXPECT_EQ (connectSources, "http://127.0.0.1:" + port + " ws://127.0.0.1:" + port
                                   + " https://cloud.vendrake.com wss://cloud.vendrake.com");
}

TEST_F (PageBridge, ATurnedThumbnailReachesThePageWithoutWaitingForItsFullSizePicture)
{
    processor->setStateProperty ("mode", 2);
    // The setting localSave is set to "0" before the picture is added.
    processor->setSetting ("localSave", "0");
    const auto jpeg = dataUrl (jpegBytes (cornerImage (64, 48, 0)));
    ASSERT_EQ (page->call ("addLocalPicture", { juce::var ("pic"), juce::var (jpeg) }), std::optional<juce::var> (true));

    juce::String thumbnail, fullSize;

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        // The full-size entries are made equal to the thumbnail, so both maps start with the same
        // text. thumbnail and fullSize record that text as the value before turning.
        processor->cachedImagesHD["pic"] = processor->cachedImages["pic"];
        processor->cachedPicturesHD["pic"] = processor->cachedPictures["pic"];
        thumbnail = fullSize = processor->cachedPictures["pic"];
    }

    // Last value of the "pic" entry across every event with this name, or empty if there is none.
    const auto lastOf = [&] (const char* eventId)
    {
        juce::String text;

        for (const auto& event : page->events())
            if (event.eventId == eventId)
                text = juce::JSON::parse (event.payload.toString())["pic"].toString();

        return text;
    };

    const auto pageHolds = [&] (const char* eventId, std::function<bool (const juce::String&)> isWanted)
    {
        return pumpUntil ([&] { return isWanted (lastOf (eventId)); });
    };

    // Index of the first event with this name whose "pic" entry differs from before. If none does,
    // it returns events.size(), so a missing event orders last.
    const auto firstTurned = [&] (const char* eventId, const juce::String& before)
    {
        const auto events = page->events();

        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].eventId == eventId && juce::JSON::parse (events[i].payload.toString())["pic"].toString() != before)
                return i;

        return events.size();
    };

    {
        // Both pictures are turned off the message thread: while neither can be stored, the call
        // completes and the page still has the thumbnail as it was.
        const juce::ScopedLock sl (processor->getCallbackLock());
        // Holding the callback lock across the call keeps the background turn from storing its
        // result, which shows the call completes without waiting for it.
        ASSERT_EQ (page->call ("rotateLocalPicture", { juce::var ("pic"), juce::var (true) }), std::optional<juce::var> (true));
        pumpMessages (100);
        // Neither the processor's thumbnail nor the page's copy has changed while the lock is
        // held.
        EXPECT_EQ (processor->cachedPictures["pic"], thumbnail);
        EXPECT_EQ (lastOf ("cachedPicturesUpdate"), thumbnail);
    }

    // With the lock released, both turned pictures reach the page.
    ASSERT_TRUE (pageHolds ("cachedPicturesUpdate", [&] (const auto& text) { return text.isNotEmpty() && text != thumbnail; }));
    ASSERT_TRUE (pageHolds ("cachedPicturesHDUpdate", [&] (const auto& text) { return text.isNotEmpty() && text != fullSize; }));
    // The turned thumbnail reaches the page before the turned full-size picture does.
    EXPECT_LT (firstTurned ("cachedPicturesUpdate", thumbnail), firstTurned ("cachedPicturesHDUpdate", fullSize));
    // Both started equal and were turned once each, so their final texts match.
    EXPECT_EQ (lastOf ("cachedPicturesHDUpdate"), lastOf ("cachedPicturesUpdate"));

    // Turned twice more and deleted at once: the full-size turns that were still queued store nothing.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ (page->call ("rotateLocalPicture", { juce::var ("pic"), juce::var (true) }), std::optional<juce::var> (true));

    ASSERT_EQ (page->call ("deleteLocalPicture", { juce::var ("pic") }), std::optional<juce::var> (true));
    // Waits for the background writes, so any queued full-size turn has finished before the maps
    // are checked.
    ASSERT_TRUE (processor->waitForFileWrites (5000));
    pumpMessages (200);

    const juce::ScopedLock sl (processor->getCallbackLock());
    // No full-size entry is left, so the turns that finished after the delete did not recreate it.
    EXPECT_EQ (processor->cachedPicturesHD.count ("pic"), 0u);
    EXPECT_EQ (processor->cachedImagesHD.count ("pic"), 0u);
}

TEST_F (PageBridge, APictureMapHeldBackWhileThePageReadsIsSentOnceInItsLatestState)
{
    // A map frame larger than the sockets' buffers stays unsent while the page does not read: this
    // page's receive buffer is small, and the server's send buffer grows to the system's limit at
    // most.
    page = std::make_unique<PageClient> (editor->getBrowser().getResourceProviderRoot(), page->getCookie(), 128 << 10);
    ASSERT_EQ (page->call ("sendStatus"), std::optional<juce::var> (true));
    ASSERT_TRUE (page->waitForEvent ("statusUpdate"));
    seen = page->events().size();
    // The third field of the Linux file tcp_wmem is the largest send buffer a socket may grow to.
    const auto sendBufferLimit = juce::StringArray::fromTokens (juce::File ("/proc/sys/net/ipv4/tcp_wmem").loadFileAsString(), false)[2].getIntValue();
    ASSERT_GT (sendBufferLimit, 0);

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        // The data URL body is 2 * limit + (4 << 20) characters. With a limit of 4194304, that is
        // 12582912 characters, so the frame exceeds both buffers together.
        processor->cachedPictures["big"] = "data:image/jpeg;base64," + juce::String::repeatedString ("A", 2 * sendBufferLimit + (4 << 20));
    }

    // Reading stops before the signal, so the large map starts sending and then stalls.
    page->pauseReading();
    processor->triggerChange ("pictures");
    pumpMessages (100);

    // Each round adds one small picture p0 to p4 and one toast, each in its own turn, while the
    // map is still held back.
    for (int i = 0; i < 5; ++i)
    {
        {
            const juce::ScopedLock sl (processor->getCallbackLock());
            processor->cachedPictures["p" + juce::String (i)] = "data:image/jpeg;base64,p" + juce::String (i);
        }

        processor->addToast ({ { "type", "success" }, { "message", "toast " + std::to_string (i) } });
        processor->triggerChange ("toasts");
        processor->triggerChange ("pictures");
        pumpMessages (50);
    }

    processor->triggerChange ("projects");
    pumpMessages (50);
    // Reading resumes only after the projects signal, so every queued event is waiting at this
    // point.
    page->resumeReading();

    // The long timeout covers draining a frame of several megabytes.
    ASSERT_TRUE (page->waitForEvent ("projectsUpdate", 1, 30000)) << eventNames().joinIntoString (", ");
    // The map that lists p4 is the latest state; waiting for it ensures the final resend has
    // arrived.
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto received = page->events();
        return std::any_of (received.begin(), received.end(), [] (const auto& event)
        {
            return event.eventId == "cachedPicturesUpdate" && event.json.find ("p4") != std::string::npos;
        });
    }, 30000));
    pumpMessages (300);

    // Every toast, in order and before the projects. The map was asked for six times; it goes as
    // first sent, at most once more while the page may still have been reading that, and in its
    // latest state. (The page stops only after the message it is reading, so when the first map
    // leaves depends on how fast it reads.)
    const auto names = eventNames();
    // Between two and three maps are allowed: the first one, at most one more sent while the page
    // was still reading, and the latest.
    EXPECT_GE (countOf (names, "cachedPicturesUpdate"), 2);
    EXPECT_LE (countOf (names, "cachedPicturesUpdate"), 3);
    EXPECT_EQ (countOf (names, "displayToast"), 5);
    const auto projectsAt = names.indexOf ("projectsUpdate");

    // No toast may arrive after the projects event.
    for (int i = projectsAt; i < names.size(); ++i)
        EXPECT_NE (names[i], "displayToast");

    const auto events = newEvents();
    int toast = 0;

    // Toasts must carry toast 0 to toast 4 in the order they were added.
    for (const auto& event : events)
        if (event.eventId == "displayToast")
            EXPECT_EQ (juce::JSON::parse (event.payload.toString())["message"].toString(), "toast " + juce::String (toast++));

    const auto lastMap = std::find_if (events.rbegin(), events.rend(),
                                       [] (const auto& event) { return event.eventId == "cachedPicturesUpdate"; });
    ASSERT_NE (lastMap, events.rend());
    const auto latest = juce::JSON::parse (lastMap->payload.toString());
    ASSERT_NE (latest.getDynamicObject(), nullptr);
    // Six entries: big plus p0 to p4.
    EXPECT_EQ (latest.getDynamicObject()->getProperties().size(), 6);
}

namespace
{
    /** The page's last text of a picture map, parsed. */
    juce::var lastMap (const std::vector<PageClient::Event>& events, const char* eventId)
    {
        // With no matching event, the result stays an undefined var, which idsIn treats as empty.
        juce::var map;

        for (const auto& event : events)
            if (event.eventId == eventId)
                map = juce::JSON::parse (event.payload.toString());

        return map;
    }

    // Property names in stored order; anything that is not an object gives an empty array.
    juce::StringArray idsIn (const juce::var& map)
    {
        juce::StringArray ids;

        if (auto* object = map.getDynamicObject())
            for (const auto& property : object->getProperties())
                ids.add (property.name.toString());

        return ids;
    }
}

TEST_F (PageBridge, ARestoredSessionSendsEachPictureMapOnlyWhenItChanged)
{
    // A session saved with the originals kept as files: the restore reads them back as full-size
    // copies. Large enough that reading them back takes a while; the thumbnails are small.
    const juce::StringArray ids { "p0", "p1", "p2", "p3" };
    juce::MemoryBlock blob;

    {
        // A separate processor builds the session, so the fixture's processor only sees it through
        // setStateInformation.
        KelvoryAudioProcessor saved;
        saved.setStateProperty ("mode", 2);
        saved.setSetting ("resizeMaxDimensionLocal", "48");

        for (int i = 0; i < ids.size(); ++i)
        {
            // Each picture is 2400 by 1600, with its corner chosen by i % 4.
            const auto photo = dataUrl (jpegBytes (cornerImage (2400, 1600, i % 4)));
            ASSERT_TRUE (saved.addLocalPicture (ids[i], photo, nullptr));
        }

        // The state is captured before saved goes out of scope at the end of the block.
        saved.getStateInformation (blob);
    }

    processor->setStateProperty ("mode", 2);
    processor->setStateInformation (blob.getData(), (int) blob.getSize());

    // Other signals while the copies are read back (the LAN link starting, the internet check)
    // do not send the full-size map part by part: it goes once, when the reload is done.
    ASSERT_TRUE (pumpUntil ([&]
    {
        // A plain signal each round with 20 ms of pumping, until the first full-size map appears,
        // for up to 60 seconds.
        processor->triggerChange();
        pumpMessages (20);
        return countOf (eventNames(), "cachedPicturesHDUpdate") > 0;
    }, 60000));

    // Copies the full-size map under the callback lock, so comparisons do not race with the
    // background reload.
    const auto fullSizeHeld = [&]
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        return processor->cachedPicturesHD;
    };

    pumpMessages (500);
    // Exactly one full-size map, with every id from p0 to p3 in order, even though many signals
    // came while the reload ran.
    ASSERT_EQ (countOf (eventNames(), "cachedPicturesHDUpdate"), 1);
    EXPECT_EQ (idsIn (lastMap (newEvents(), "cachedPicturesHDUpdate")), ids);
    ASSERT_EQ (fullSizeHeld().size(), (size_t) ids.size());

    // Each edit, followed by a plain signal whose status event shows that the edit's events are in.
    struct Edit { const char* name; juce::String function; juce::Array<juce::var> params; int thumbnailMaps, fullSizeMaps; };

    // Description, move and title send no picture map; a rotation or deletion sends one of each
    // map.
    const Edit edits[] = {
        { "description", "editLocalDescription",       { juce::var ("p1"), juce::var ("gtr") }, 0, 0 },
        { "move",        "moveLocalPictureToPosition", { juce::var ("p1"), juce::var (2) },     0, 0 },
        { "title",       "setLocalTrackTitle",         { juce::var ("Bass") },                  0, 0 },
        { "rotation",    "rotateLocalPicture",         { juce::var ("p2"), juce::var (true) },  1, 1 },
        { "deletion",    "deleteLocalPicture",         { juce::var ("p3") },                    1, 1 },
    };

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        const auto earlier = page->events();
        seen = earlier.size();
        const auto statusUpdates = std::count_if (earlier.begin(), earlier.end(), [] (const auto& e) { return e.eventId == "statusUpdate"; });

        ASSERT_EQ (page->call (edit.function, edit.params), std::optional<juce::var> (true));
        // Waiting for file writes lets the edit's background work finish before the marker signal.
        ASSERT_TRUE (processor->waitForFileWrites (30000));
        pumpMessages (100);
        processor->triggerChange();
        // One more statusUpdate than before marks that the plain signal, and every event queued
        // ahead of it, has been sent.
        ASSERT_TRUE (page->waitForEvent ("statusUpdate", (int) statusUpdates + 1, 10000));
        pumpMessages (300);

        const auto names = eventNames();
        EXPECT_EQ (countOf (names, "cachedPicturesUpdate"), edit.thumbnailMaps) << names.joinIntoString (", ").toStdString();
        EXPECT_EQ (countOf (names, "cachedPicturesHDUpdate"), edit.fullSizeMaps) << names.joinIntoString (", ").toStdString();

        // Whatever was left out, the page holds the maps as they are.
        const auto all = page->events();
        const auto held = fullSizeHeld();
        const auto pageMap = lastMap (all, "cachedPicturesHDUpdate");
        // Whether or not an edit sent the full-size map, the page's last copy matches the
        // processor's map entry for entry.
        ASSERT_EQ (idsIn (pageMap).size(), (int) held.size());

        for (const auto& [id, url] : held)
            EXPECT_EQ (pageMap[juce::Identifier (id)].toString(), url) << id;
    }

    // The stored records show the description and the move: p1 is described as gtr and sits at
    // position 2.
    const auto records = juce::JSON::parse (toCompactJson (processor->getLocalPicturesJson()));
    EXPECT_EQ (records["p1"]["description"].toString(), "gtr");
    EXPECT_EQ ((int) records["p1"]["position"], 2);

    // A page that connects anew holds nothing yet: its request brings every map in full.
    page = std::make_unique<PageClient> (editor->getBrowser().getResourceProviderRoot(), page->getCookie());
    // The window starts at zero for the new page's empty list.
    seen = 0;
    ASSERT_EQ (page->call ("sendLocalPictures"), std::optional<juce::var> (true));
    ASSERT_TRUE (page->waitForEvent ("cachedPicturesHDUpdate"));
    EXPECT_EQ (eventNames(), juce::StringArray ({ "localPicturesUpdate", "cachedPicturesUpdate", "cachedPicturesHDUpdate" }));
    // p3 was deleted, so both maps now hold p0, p1 and p2 only.
    EXPECT_EQ (idsIn (lastMap (newEvents(), "cachedPicturesHDUpdate")), juce::StringArray ({ "p0", "p1", "p2" }));
    EXPECT_EQ (idsIn (lastMap (newEvents(), "cachedPicturesUpdate")), juce::StringArray ({ "p0", "p1", "p2" }));
}
