/*
 * Drives the processor's local mode end to end over real sockets. Each test starts the processor's
 * LAN server and posts raw HTTP bodies through the client helpers. It then pumps the message
 * thread until the expected signals arrive, and checks the reply bytes, the toasts and the picture
 * maps under the callback lock. Port tests hold 9000 and up with listening sockets to steer which
 * port the server binds. Starts and stops are queued and run on local mode's thread, so tests wait
 * for the queue or the published port before looking. The last tests make the cloud service hang
 * and destroy a processor mid-upload, to show that neither blocks local mode.
 */
#include "tests/local/LanTestSupport.h"
#include "tests/support/CloudFixture.h"
#include "tests/support/ProcessorTestAccess.h"

using namespace testing_support;
using namespace lan_testing;
using namespace std::chrono_literals;

namespace
{
    // The only success reply: a 17-byte status line, a 19-byte Content-Length header, the 2-byte
    // blank line and the 2-byte body, 40 bytes in all, which the first test checks.
    const std::string okReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

    // Builds the 400 reply the server sends for a refused body; Content-Length counts the
    // message's bytes, so badRequest ("abc") gives a 3-byte body behind "Content-Length: 3".
    std::string badRequest (const std::string& message)
    {
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string (message.size()) + "\r\n\r\n" + message;
    }

    // True once the shared status says the LAN server is up; the status is read under the callback
    // lock because local mode's thread writes it.
    bool lanConnected (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return processor.status["status"]["localLanConnected"] == true;
    }

    /** Prepares the processor (mode 2) and waits until its server listens and the status says so
        (the port is published first, the status right after it on local mode's thread). */
    uint16_t startLocalMode (KelvoryAudioProcessor& processor)
    {
        processor.prepareToPlay (48000.0, 512);
        // The outcome of the wait is not checked here: after a 10-second time-out the port may
        // still be 0, so callers assert on the returned port.
        pumpUntil ([&] { return ProcessorTestAccess::localPort (processor) != 0 && lanConnected (processor); }, 10000);
        return ProcessorTestAccess::localPort (processor);
    }
}

// Same fixture as ProcessorTest, under its own name so these tests are grouped together.
class LocalMode : public ProcessorTest {};

TEST_F (LocalMode, APostedPhotographIsStoredWithItsDescriptionAndAnnounced)
{
    const auto port = startLocalMode (*processor);
    ASSERT_NE (port, 0);
    const auto photo = toDataUrl (makeJpeg (400, 300));

    // stored is what the picture's description should become: text is kept as sent, JSON null
    // leaves no description at all, and an empty text is kept as an empty string, which is
    // distinct from none.
    struct Case { std::string id; nlohmann::json description; std::optional<juce::String> stored; };

    for (const auto& c : { Case { "a1", "Kick drum, close mic", juce::String ("Kick drum, close mic") },
                           Case { "a2", nullptr, std::nullopt },
                           Case { "a3", "", juce::String() } })
    {
        SCOPED_TRACE (c.id);
        // Both recorders are made fresh for each case, so signals and host notifications from the
        // previous upload are not counted.
        TriggerRecorder recorder (*processor);
        HostNotifications host (*processor);

        const auto reply = post (port, "/picture", nlohmann::json { { "id", c.id },
                                                                    { "picture", { { "dataUrl", photo } } },
                                                                    { "description", c.description } }.dump());
        EXPECT_EQ (reply.size(), 40u);
        EXPECT_EQ (reply, okReply);

        // The reply comes before the signals reach the message thread, so the test pumps until
        // both have arrived, then 30 ms more so that an extra signal would show.
        ASSERT_TRUE (pumpUntil ([&] { return recorder.signals().size() >= 2; }));
        pumpMessages (30);
        EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "toasts" }));
        EXPECT_GE (host.count.load(), 1);
        const std::vector<nlohmann::json> received { { { "type", "success" }, { "message", "A new picture has been received" } } };
        EXPECT_EQ (processor->takeToasts(), received);

        const juce::ScopedLock sl (processor->getCallbackLock());
        // Pictures are keyed by the posted id, so each case's id must be present exactly once.
        ASSERT_EQ (processor->localPictures.count (c.id), 1u);
        EXPECT_EQ (processor->localPictures[c.id].description, c.stored);
        // A cached width of 400 shows the JPEG was decoded, not only kept as text.
        EXPECT_EQ (processor->cachedImages[c.id].getWidth(), 400);
    }
}

TEST_F (LocalMode, ADescriptionThatIsNoTextIsRefusedAndNothingIsStored)
{
    const auto port = startLocalMode (*processor);
    TriggerRecorder recorder (*processor);

    const auto reply = post (port, "/picture", nlohmann::json { { "id", "a1" },
                                                                { "picture", { { "dataUrl", toDataUrl (makeJpeg (40, 30)) } } },
                                                                { "description", 12 } }.dump());

    // The picture is valid, yet a number as description refuses the whole post with the JSON
    // library's type error text, and no signal, toast or picture follows.
    EXPECT_EQ (reply, badRequest ("[json.exception.type_error.302] type must be string, but is number"));
    pumpMessages (100);
    EXPECT_TRUE (recorder.signals().empty());
    EXPECT_TRUE (processor->takeToasts().empty());
    const juce::ScopedLock sl (processor->getCallbackLock());
    EXPECT_TRUE (processor->localPictures.empty());
}

TEST_F (LocalMode, ListensOnTheFirstFreePortFrom9000)
{
    const auto port = startLocalMode (*processor);

    EXPECT_EQ (port, 9000);
    EXPECT_TRUE (lanConnected (*processor));
    // An empty object is still answered OK: a body without an id is accepted and then dropped, as
    // the body-kinds test shows.
    EXPECT_EQ (post (port, "/picture", "{}"), okReply);
}

TEST_F (LocalMode, SkipsPortsThatCannotBeBound)
{
    // Listening sockets on 9000 and 9001 make binding fail there, so the server has to move on to
    // 9002.
    HeldPorts held (9000, 9001);
    ASSERT_EQ (held.size(), 2u);

    EXPECT_EQ (startLocalMode (*processor), 9002);
    EXPECT_TRUE (lanConnected (*processor));
    EXPECT_EQ (post (9002, "/picture", "{}"), okReply);
}

TEST_F (LocalMode, WithEveryPortHeldThereIsNoPortAndOneSignal)
{
    // 999 listening sockets may need more descriptors than the soft limit allows, so the limit is
    // raised before they are opened.
    raiseOpenFileLimit();
    // Holds 9000 through 9998, which is 999 ports; 9999 is checked below to show the server did
    // not bind just past the held range.
    HeldPorts held (9000, 9998);
    ASSERT_EQ (held.size(), 999u);

    processor->prepareToPlay (48000.0, 512);
    TriggerRecorder recorder (*processor);
    // With no port to bind, start-up still ends in exactly one generic signal, and trying every
    // port can take a while, hence the 60-second wait.
    ASSERT_TRUE (pumpUntil ([&] { return ! recorder.signals().empty(); }, 60000));
    pumpMessages (300);

    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>" }));
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
    EXPECT_FALSE (lanConnected (*processor));
    EXPECT_FALSE (isListening (9999));
}

TEST_F (LocalMode, RepliesAndSignalsForEveryKindOfBody)
{
    const auto port = startLocalMode (*processor);
    ASSERT_NE (port, 0);

    // toast is the type of the single toast expected, or null when none should appear. In "a 0
    // byte", the 11-byte object is followed by a NUL, so the error is at byte 11 and the snippet
    // shows the unprintable byte as '?'. "nested too deeply" shows the snippet cut to its first 32
    // bytes.
    struct Case { const char* name; std::string body; std::string reply; const char* toast; };
    // Bodies that are not JSON, or whose id, picture or dataUrl has the wrong JSON type, are
    // refused with 400 and the parser's or library's message. Bodies with no usable id, or that
    // are not objects, are answered OK and silently dropped. A picture that cannot be decoded is
    // answered OK and then reported with an error toast.
    const std::vector<Case> cases {
        { "not JSON", "picture please", badRequest ("JSON parse error at byte 0: Invalid value.; from there: 'picture please'"), nullptr },
        { "empty body", "", badRequest ("JSON parse error at byte 0: The document is empty.; from there: ''"), nullptr },
        { "a 0 byte", std::string ("{\"id\":\"a1\"}\0", 12), badRequest ("JSON parse error at byte 11: a 0 byte; from there: '?'"), nullptr },
        { "nested too deeply", std::string (300, '[') + std::string (300, ']'), badRequest ("JSON parse error at byte 0: nested too deeply; from there: '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[['"), nullptr },
        { "id a number", R"({"id":5,"picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})",
          badRequest ("[json.exception.type_error.302] type must be string, but is number"), nullptr },
        { "id an object", R"({"id":{},"picture":{"dataUrl":"x"}})",
          badRequest ("[json.exception.type_error.302] type must be string, but is object"), nullptr },
        { "no picture", R"({"id":"a1"})", badRequest ("[json.exception.type_error.302] type must be string, but is null"), nullptr },
        { "picture null", R"({"id":"a1","picture":null})", badRequest ("[json.exception.type_error.302] type must be string, but is null"), nullptr },
        { "picture a number", R"({"id":"a1","picture":5})",
          badRequest ("[json.exception.type_error.305] cannot use operator[] with a string argument with number"), nullptr },
        { "picture an array", R"({"id":"a1","picture":[{"dataUrl":"data:image/jpeg;base64,AAAA"}]})",
          badRequest ("[json.exception.type_error.305] cannot use operator[] with a string argument with array"), nullptr },
        { "picture text", R"({"id":"a1","picture":"data:image/jpeg;base64,AAAA"})",
          badRequest ("[json.exception.type_error.305] cannot use operator[] with a string argument with string"), nullptr },
        { "no dataUrl", R"({"id":"a1","picture":{}})", badRequest ("[json.exception.type_error.302] type must be string, but is null"), nullptr },
        { "dataUrl null", R"({"id":"a1","picture":{"dataUrl":null}})",
          badRequest ("[json.exception.type_error.302] type must be string, but is null"), nullptr },
        { "dataUrl a number", R"({"id":"a1","picture":{"dataUrl":7}})",
          badRequest ("[json.exception.type_error.302] type must be string, but is number"), nullptr },
        { "no id", R"({"picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})", okReply, nullptr },
        { "id null", R"({"id":null,"picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})", okReply, nullptr },
        { "array", R"([{"id":"a1"}])", okReply, nullptr },
        { "text", R"("a1")", okReply, nullptr },
        { "undecodable data URL", R"({"id":"a1","picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})", okReply, "error" },
        { "not a data URL", R"({"id":"a2","picture":{"dataUrl":"hello"}})", okReply, "error" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TriggerRecorder recorder (*processor);

        EXPECT_EQ (post (port, "/picture", c.body), c.reply);

        // Only bodies answered OK reach the handler, which raises a generic and a toasts signal. A
        // refused body raises none, so its wait ends at once and the 30 ms pump is what lets a
        // stray signal show.
        const auto handled = c.reply == okReply;
        pumpUntil ([&] { return recorder.signals().size() >= (handled ? 2u : 0u); });
        pumpMessages (30);
        EXPECT_EQ (recorder.namedSignals(), handled ? juce::StringArray ({ "<generic>", "toasts" }) : juce::StringArray());

        // takeToasts empties the queue, so each case sees only its own toasts.
        const auto toasts = processor->takeToasts();

        if (c.toast == nullptr)
        {
            EXPECT_TRUE (toasts.empty());
        }
        else
        {
            ASSERT_EQ (toasts.size(), 1u);
            EXPECT_EQ (toasts[0], (nlohmann::json { { "type", c.toast }, { "message", "An error occured" } }));
        }
    }

    // None of these bodies, whether accepted or refused, may leave a picture behind.
    const juce::ScopedLock sl (processor->getCallbackLock());
    EXPECT_TRUE (processor->localPictures.empty());
}

TEST_F (LocalMode, TheErrorTextOfAHugeInvalidBodyNamesWhereReadingStoppedInAFewBytes)
{
    const auto port = startLocalMode (*processor);
    // A run of 4 << 20 = 4194304 'y' bytes makes each body large, while the error text has to stay
    // short.
    const std::string photo (4 << 20, 'y');

    // Offsets count from the start of the body. The first body is 2 + 4194304 = 4194306 bytes and
    // ends inside a string, so the error is at its end with nothing after it. In the second, the
    // 33-byte prefix puts the backslash at 4194337, with a 32-byte snippet. In the third, the
    // quote, comma and space put the 0x01 byte at 4194309, shown as '?'.
    const std::pair<std::string, std::string> cases[] = {
        { "[\"" + photo, "JSON parse error at byte 4194306: Missing a closing quotation mark in string.; from there: ''" },
        { "{\"id\":\"a1\",\"picture\":{\"dataUrl\":\"" + photo + "\\q" + photo + "\"}}",
          "JSON parse error at byte 4194337: Invalid escape character in string.; from there: '\\qyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy'" },
        { "[\"" + photo + "\", \x01]", "JSON parse error at byte 4194309: Invalid value.; from there: '?]'" },
    };

    for (const auto& [body, message] : cases)
        EXPECT_EQ (post (port, "/picture", body), badRequest (message));
}

TEST_F (LocalMode, ADataUrlWithEscapedCharactersAndRepeatedMembersIsReadAsTheJsonLibraryReadsIt)
{
    const auto port = startLocalMode (*processor);
    const auto photo = toDataUrl (makeJpeg (48, 30));
    auto escaped = juce::String (photo).replace ("/", "\\/").toStdString();
    escaped.replace (0, 1, "\\u0064");   // "d" of "data:"

    // The last of repeated members counts; the description comes from the whole body.
    const auto body = R"({"id":"first","picture":{"dataUrl":5},"picture":{"dataUrl":"x","dataUrl":")" + escaped
                    + R"("},"description":"Kick \u00e9","id":"e1"})";
    // The id ends up as "e1" and the picture as the last object's last dataUrl; the earlier
    // picture with a numeric dataUrl is never read.
    ASSERT_EQ (post (port, "/picture", body), okReply);

    const juce::ScopedLock sl (processor->getCallbackLock());
    ASSERT_EQ (processor->localPictures.count ("e1"), 1u);
    EXPECT_EQ (processor->localPictures["e1"].description, juce::String::fromUTF8 ("Kick \xc3\xa9"));
    EXPECT_EQ (processor->cachedImages["e1"].getWidth(), 48);
    // Nothing is stored under the first id, which was overridden.
    EXPECT_EQ (processor->localPictures.count ("first"), 0u);
}

// The framework's text ends at a NUL: "abc\u0000/../../x" would be stored as "abc", over picture abc.
TEST_F (LocalMode, AnIdHoldingANulIsRefusedLikeAnUndecodablePicture)
{
    // Saving to a folder under the temporary home is turned on, so the test can show that a
    // refused id also writes no file.
    processor->setSetting ("localSave", "1");
    processor->setSetting ("localSaveFolder", home.getHome().getChildFile ("Pictures").getFullPathName());
    const auto port = startLocalMode (*processor);
    // The width marks which upload ended up cached. nlohmann::json keeps object keys sorted, so
    // the dump with an empty id begins with the 8 characters {"id":"" that the loop below
    // replaces.
    const auto upload = [] (const std::string& id, int width)
    {
        return nlohmann::json { { "id", id }, { "picture", { { "dataUrl", toDataUrl (makeJpeg (width, 30)) } } } }.dump();
    };

    {
        TriggerRecorder recorder (*processor);
        // A valid first picture "abc" is the one that an id cut short at its NUL would overwrite.
        ASSERT_EQ (post (port, "/picture", upload ("abc", 40)), okReply);
        ASSERT_TRUE (pumpUntil ([&] { return recorder.signals().size() >= 2; }));
        ASSERT_EQ (processor->takeToasts().size(), 1u);
    }

    // Counted after the first picture is saved, so only files written by the refused uploads could
    // change the count.
    const auto filesBefore = home.getHome().findChildFiles (juce::File::findFiles, true).size();

    for (const auto* id : { R"(abc\u0000/../../x)", R"(\u0000)", R"(abc\u0000)" })
    {
        SCOPED_TRACE (id);
        TriggerRecorder recorder (*processor);
        const auto body = upload ("", 80).replace (0, 8, std::string ("{\"id\":\"") + id + "\"");

        // An id holding a NUL is not refused with 400: the post is answered OK and then fails like
        // an undecodable picture, with an error toast.
        EXPECT_EQ (post (port, "/picture", body), okReply);

        ASSERT_TRUE (pumpUntil ([&] { return recorder.signals().size() >= 2; }));
        EXPECT_EQ (processor->takeToasts(), (std::vector<nlohmann::json> { { { "type", "error" }, { "message", "An error occured" } } }));
    }

    EXPECT_EQ (home.getHome().findChildFiles (juce::File::findFiles, true).size(), filesBefore);
    const juce::ScopedLock sl (processor->getCallbackLock());
    EXPECT_EQ (processor->localPictures.size(), 1u);
    // Only "abc" remains, still 40 pixels wide, so none of the 80-pixel uploads replaced it.
    ASSERT_EQ (processor->cachedImages.size(), 1u);
    EXPECT_EQ (processor->cachedImages["abc"].getWidth(), 40);
}

TEST_F (LocalMode, OtherMethodsAndPathsReachNoHandler)
{
    const auto port = startLocalMode (*processor);
    TriggerRecorder recorder (*processor);
    const auto body = R"({"id":"a1","picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})";

    for (const auto& request : { std::string ("GET /picture HTTP/1.1\r\nHost: x\r\n\r\n"),
                                 postRequest ("/pictures", body),
                                 postRequest ("/", body) })
    {
        Client client (port);
        ASSERT_TRUE (client.send (request));
        // rfind at position 0 can only match at the start, so this checks that the reply begins
        // with the 404 status line.
        EXPECT_EQ (client.readReply().rfind ("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    }

    pumpMessages (100);
    EXPECT_TRUE (recorder.signals().empty());
    EXPECT_TRUE (processor->takeToasts().empty());
}

TEST_F (LocalMode, StoppingTwiceIsHarmless)
{
    const auto port = startLocalMode (*processor);
    ASSERT_NE (port, 0);
    TriggerRecorder recorder (*processor);

    // The stop runs on local mode's queue, so the test waits for the queue to drain before
    // checking the port, the status and the socket.
    processor->disableLocal();
    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));
    pumpMessages (50);
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>" }));
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
    EXPECT_FALSE (lanConnected (*processor));
    EXPECT_FALSE (isListening (port));

    // A second stop with nothing running adds no signal: the recorder still holds only the one
    // from the first stop.
    processor->disableLocal();
    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));
    pumpMessages (50);
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>" }));
}

TEST_F (LocalMode, AStopOutranksAStartQueuedBeforeIt)
{
    // Twenty fresh processors each queue a start in prepareToPlay and a stop straight after, so
    // the stop sometimes lands before the start and sometimes during it.
    for (int round = 0; round < 20; ++round)
    {
        auto p = std::make_unique<KelvoryAudioProcessor>();
        p->prepareToPlay (48000.0, 512);
        p->disableLocal();
        ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*p, 10000));
        pumpMessages (50);

        // Whether the queued start had begun or not, the stop asked after it has the last word.
        EXPECT_EQ (ProcessorTestAccess::localPort (*p), 0);
        // Each p is destroyed only at the end of its round, so 9000 would be held here only by a
        // start that outlived its stop.
        EXPECT_FALSE (isListening (9000)) << "round " << round;
    }

    // A start queued after the stop runs.
    processor->prepareToPlay (48000.0, 512);
    processor->disableLocal();
    // A title change while local mode is stopped queues a start, which runs after the stop and
    // binds 9000.
    processor->updateLocalTrackTitle ("Vocals");
    EXPECT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) == 9000; }));
}

TEST_F (LocalMode, NothingStartsBeforeTheInstanceId)
{
    TriggerRecorder recorder (*processor);
    // Without prepareToPlay the processor has no instance id, so a title change only records the
    // title: no port, no listening socket and no signal.
    processor->updateLocalTrackTitle ("Drums");
    pumpMessages (300);

    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
    EXPECT_FALSE (isListening (9000));
    EXPECT_TRUE (recorder.signals().empty());
    EXPECT_EQ (processor->getStateProperty ("localTrackTitle").toString(), "Drums");
}

TEST_F (LocalMode, ATitleChangeKeepsTheServerOrStartsOneWhenNoPortIsHeld)
{
    const auto port = startLocalMode (*processor);
    ASSERT_NE (port, 0);

    // Title changes while running keep the same server and port; an empty title is stored as an
    // empty property, not removed.
    processor->updateLocalTrackTitle ("Vocals");
    processor->updateLocalTrackTitle ("");
    EXPECT_EQ (processor->getStateProperty ("localTrackTitle").toString(), "");
    EXPECT_TRUE (processor->getState().hasProperty ("localTrackTitle"));
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), port);
    EXPECT_EQ (post (port, "/picture", "{}"), okReply);

    processor->disableLocal();
    // A title change queued right after a stop starts the server again, and it binds the port the
    // stopped server freed.
    processor->updateLocalTrackTitle ("Bass");
    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), port);
    EXPECT_EQ (post (port, "/picture", "{}"), okReply);
}

TEST_F (LocalMode, InCloudModeATitleChangeOnlyChangesTheState)
{
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) != 0; }));
    processor->disableLocal();
    // With mode set to 1, the title change below may only update the state.
    processor->setStateProperty ("mode", 1);

    processor->updateLocalTrackTitle ("Keys");
    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));
    pumpMessages (300);

    EXPECT_EQ (processor->getStateProperty ("localTrackTitle").toString(), "Keys");
    EXPECT_EQ (ProcessorTestAccess::localPort (*processor), 0);
    EXPECT_FALSE (isListening (9000));
}

TEST_F (LocalMode, TwoInstancesInOneProcessGetTwoPorts)
{
    auto second = std::make_unique<KelvoryAudioProcessor>();

    const auto first = startLocalMode (*processor);
    // Both instances share one process, so the second finds 9000 taken and binds 9001; destroying
    // it closes 9001 while the first keeps serving.
    const auto other = startLocalMode (*second);

    EXPECT_EQ (first, 9000);
    EXPECT_EQ (other, 9001);
    EXPECT_EQ (post (first, "/picture", "{}"), okReply);
    EXPECT_EQ (post (other, "/picture", "{}"), okReply);

    second.reset();
    EXPECT_FALSE (isListening (other));
    EXPECT_EQ (post (first, "/picture", "{}"), okReply);
}

class LocalModeOffline : public CloudTest {};

TEST_F (LocalModeOffline, StartsWhileTheCloudServiceNeverAnswers)
{
    // The service takes every connection and answers nothing: each cloud exchange lasts until
    // its time-out, far longer than the wait below.
    for (const auto* path : { "/", "/api/v1/me", "/api/v1/projects" })
        cloud.answer ("GET", path, fake_cloud::Reply::hang());

    // The token login makes the processor talk to the hanging service; waiting for the /api/v1/me
    // request shows an exchange is in flight before local mode starts.
    processor->loginWithToken ("token-1");
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/api/v1/me", 1));
    // Runs the processor's timer once by hand, so its work against the hanging service is under
    // way as well.
    processor->timerCallback();

    const auto port = startLocalMode (*processor);
    ASSERT_NE (port, 0);
    EXPECT_TRUE (lanConnected (*processor));
    EXPECT_EQ (post (port, "/picture", "{}"), okReply);

    // Stopping does not wait for the cloud either, and the next start is as quick.
    processor->disableLocal();
    ASSERT_TRUE (ProcessorTestAccess::waitForQueuedLocalModeChanges (*processor, 10000));
    EXPECT_FALSE (isListening (port));
    // After the stop, the title change starts local mode again, and it must get the same port back
    // within ten seconds.
    processor->updateLocalTrackTitle ("Offline");
    EXPECT_TRUE (pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) == port; }, 10000));
}

TEST (LocalModeShutdown, DestroyingDuringALargeUploadReturnsPromptlyAndLeavesNoThread)
{
    // Runs in its own temporary home, with no fixture processor.
    ScopedTemporaryHome home;

    // One instance first, so that threads that live once per process are counted in the baseline.
    std::make_unique<KelvoryAudioProcessor>()->prepareToPlay (48000.0, 512);
    pumpMessages (100);
    // Threads the process keeps once created are in the baseline, so only threads this instance
    // leaves behind change the count.
    const auto threadsBefore = countThreads();

    auto processor = std::make_unique<KelvoryAudioProcessor>();
    const auto port = startLocalMode (*processor);
    ASSERT_NE (port, 0);

    // idle connects and sends nothing. uploading announces 200,000,000 bytes but sends only 8 <<
    // 20, so the server is partway through reading a body when the processor is destroyed.
    Client idle (port);
    Client uploading (port);
    ASSERT_TRUE (uploading.send ("POST /picture HTTP/1.1\r\nContent-Length: 200000000\r\n\r\n" + std::string (8 << 20, 'x')));

    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    const auto took = std::chrono::steady_clock::now() - start;

    // The content time-out is five minutes: returning at all within seconds shows that nobody waited for it.
    EXPECT_LT (took, 10s);
    // A connection that has sent nothing may still wait in the kernel for its first bytes: it
    // finds the server gone as soon as it sends them.
    idle.send ("POST /picture HTTP/1.1\r\n");
    // Both connections must see the server close them once the processor is gone.
    EXPECT_TRUE (idle.waitForClose (5s));
    EXPECT_TRUE (uploading.waitForClose (5s));
    // The processor must leave no thread behind; on failure the message prints both counts.
    EXPECT_TRUE (threadCountReturnsTo (threadsBefore)) << countThreads() << " threads, " << threadsBefore << " before";
}
