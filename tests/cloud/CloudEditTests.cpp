/*
 * Drives the processor's three cloud edits (creating a project, creating a track and changing a
 * picture description) against the fake service, and checks the requests sent, the cache patched
 * in, the selection, the toasts and the order of signals. The CloudEdits fixture starts every test
 * with a cache holding one track with picture pic1, gives the same cache to the fake service, and
 * drops toasts left over from setup. Each edit helper hands the processor a completion and pumps
 * the message thread until that completion reports an outcome. The last tests call the same edits
 * the way the page does, through the editor's native functions, and check three things: the
 * message thread keeps running while a reply is delayed, ending the instance cancels a pending
 * request, and ending it sends a kept draft.
 */
#include "tests/cloud/CloudPictureFixture.h"
#include "tests/editor/EditorFixture.h"

using namespace testing_support;
using namespace cloud_picture_testing;
using fake_cloud::Reply;

namespace
{
    /** Keeps the lines written to the framework's logger while it lives. */
    struct LogCapture : juce::Logger
    {
        // Registration lasts as long as the object does, and the destructor sets the current
        // logger to none rather than restoring an earlier one, so each capture covers only the
        // block it lives in.
        LogCapture()  { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

        // Every message logged while the capture is installed is appended in order, so a test can
        // assert the exact number of log lines.
        void logMessage (const juce::String& message) override { lines.add (message); }

        juce::StringArray lines;
    };

    // Reads the pending toasts through takeToasts, the same call SetUp uses to discard toasts
    // raised during setup.
    nlohmann::json toastsOf (KelvoryAudioProcessor& processor)
    {
        return processor.takeToasts();
    }

    // The one generic error toast these tests expect from any failed edit, whether the cause is a
    // status code, a dropped connection or an unreadable answer.
    const nlohmann::json errorToast { { "type", "error" }, { "message", "An error occured" } };

    nlohmann::json successToast (const char* message)
    {
        // Wrapped in an array because takeToasts yields a list; successToast("x") gives
        // [{"type":"success","message":"x"}].
        return nlohmann::json::array ({ { { "type", "success" }, { "message", message } } });
    }

    class CloudEdits : public CloudPictureTest
    {
    protected:
        void SetUp() override
        {
            CloudPictureTest::SetUp();
            // The same cache goes to the fake service and to the processor, so both start from
            // identical projects; later tests compare an item between the two.
            const auto cache = cacheWithTrack ({ { "pic1", pictureItem ("pic1", "http://127.0.0.1:1/pic1") } });
            cloud.setProjects (cache);
            setCache (cache);
            // Drops any toast raised while setting up, so each test sees only its own toasts.
            processor->takeToasts();
        }

        /** Runs an edit and pumps the message thread until it is told the outcome. */
        bool awaitEdit (const std::function<void (KelvoryAudioProcessor::CloudEditCompletion)>& start)
        {
            // Stays empty until the completion runs, which separates an edit that never completed
            // from one that completed with false.
            std::optional<bool> outcome;
            start ([&outcome] (bool edited) { outcome = edited; });
            // Waits up to 20 seconds. On a timeout the expectation fails and value_or returns
            // false, so a hung edit also reads as a refused one.
            EXPECT_TRUE (pumpUntil ([&] { return outcome.has_value(); }, 20000)) << "the edit never completed";
            return outcome.value_or (false);
        }

        bool createProject (const juce::String& title)
        {
            return awaitEdit ([&] (auto done) { processor->createProject (title, std::move (done)); });
        }

        bool createTrack (const juce::String& title)
        {
            return awaitEdit ([&] (auto done) { processor->createTrack (title, std::move (done)); });
        }

        bool editPictureDescription (const juce::String& id, const juce::String& text)
        {
            return awaitEdit ([&] (auto done) { processor->editPictureDescription (id, text, std::move (done)); });
        }

        size_t editRequests() const
        {
            // Counts every request except GET /api/v1/me, so account checks do not count as edits;
            // the refusal test needs this count to stay at zero.
            return cloud.requests().size() - cloud.requests ("GET", "/api/v1/me").size();
        }
    };
}

TEST_F (CloudEdits, ACreatedProjectJoinsTheCacheAndBecomesTheSelection)
{
    // A 201 answer is expected to land in the cache verbatim under its id.
    const nlohmann::json answer { { "id", "p9" }, { "title", "New" }, { "versions", nlohmann::json::object() } };
    cloud.answer ("POST", "/api/v1/projects/", Reply::json (201, answer));
    // Holding a picture beforehand lets the test see that switching to the new project empties the
    // picture maps.
    holdPicture (*processor, "pic1");

    TriggerRecorder recorder (*processor);
    EXPECT_TRUE (createProject ("New"));

    EXPECT_EQ (projectsOf (*processor)["projects"]["p9"], answer);
    // Two projects means p9 joined p1 rather than replacing the projects.
    EXPECT_EQ (projectsOf (*processor)["projects"].size(), 2u);
    EXPECT_EQ (toastsOf (*processor), successToast ("A new project has been created"));
    EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p9");
    EXPECT_EQ (processor->getStateProperty ("selectedVersionId").toString(), "");
    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "");
    EXPECT_TRUE (copyPictureMaps (*processor).images.empty());

    // Only the last two signals are checked: the toast must come just before the projects update,
    // whatever fired earlier.
    const auto signals = recorder.namedSignals();
    ASSERT_GE (signals.size(), 2);
    EXPECT_EQ (signals[signals.size() - 2], "toasts");
    EXPECT_EQ (signals[signals.size() - 1], "projects");

    const auto requests = cloud.requests ("POST", "/api/v1/projects/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (nlohmann::json::parse (requests[0].body), (nlohmann::json { { "project", { { "title", "New" } } } }));
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer " + token);
    EXPECT_EQ (requests[0].header ("Content-Type"), "application/json");
}

TEST_F (CloudEdits, ACreationAnsweredOtherwiseThan201IsAnError)
{
    const auto before = projectsOf (*processor);

    // answerNext applies each reply to one request only. A 200 with a usable id, a 422 and a
    // dropped connection must all fail, so only a 201 counts as created.
    for (auto reply : { Reply::json (200, nlohmann::json { { "id", "p9" } }), Reply::json (422, nlohmann::json::object()), Reply::hangUp() })
    {
        cloud.answerNext ("POST", "/api/v1/projects/", reply);
        TriggerRecorder recorder (*processor);

        EXPECT_FALSE (createProject ("New"));
        EXPECT_EQ (projectsOf (*processor), before);
        EXPECT_EQ (toastsOf (*processor), nlohmann::json::array ({ errorToast }));
        // Even on failure the page gets exactly a toasts signal followed by a projects signal, and
        // nothing else.
        EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "toasts", "projects" }));
        EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p1");
    }
}

TEST_F (CloudEdits, AnAnswerThatCannotBePatchedInIsLoggedAndReported)
{
    // Every reply here is a 201, or the cache is missing, yet the processor cannot merge the
    // answer: text that is not JSON, a numeric or missing id, an array, an id with a slash that
    // would address a path inside p1, or 5000 levels of nested arrays.
    struct Case { const char* name; std::function<void()> prepare; Reply reply; };
    const Case cases[] = {
        { "no sync has filled the cache", [this] { setCache (nullptr); }, Reply::json (201, nlohmann::json { { "id", "p9" } }) },
        { "not JSON", [] {}, Reply::bytes (201, "created!", "text/plain") },
        { "id not text", [] {}, Reply::json (201, nlohmann::json { { "id", 9 } }) },
        { "no id", [] {}, Reply::json (201, nlohmann::json { { "title", "New" } }) },
        { "not an object", [] {}, Reply::json (201, nlohmann::json::array ({ "id" })) },
        { "id naming another path", [] {}, Reply::json (201, nlohmann::json { { "id", "p1/versions" } }) },
        { "nested too deeply", [] {}, Reply::bytes (201, "{\"id\":\"p9\",\"x\":" + std::string (5000, '[') + std::string (5000, ']') + "}", "application/json") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a fresh cache whose track has no items, since prepare may null the
        // cache and a failing case must leave the cache as it found it.
        setCache (cacheWithTrack (nlohmann::json::object()));
        c.prepare();
        const auto before = projectsOf (*processor);
        cloud.answerNext ("POST", "/api/v1/projects/", c.reply);

        LogCapture log;
        EXPECT_FALSE (createProject ("New"));
        // Exactly one log line must appear; it starts with the prefix and carries some detail
        // after it.
        ASSERT_EQ (log.lines.size(), 1);
        EXPECT_TRUE (log.lines[0].startsWith ("Error creating project: ")) << log.lines[0];
        EXPECT_GT (log.lines[0].length(), juce::String ("Error creating project: ").length());
        EXPECT_EQ (projectsOf (*processor), before);
        EXPECT_EQ (toastsOf (*processor), nlohmann::json::array ({ errorToast }));
        EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p1");
    }
}

TEST_F (CloudEdits, RefusedEditsSendNothingAndSayWhyWhenTheAccountIsTheReason)
{
    const char* const noInternet = "Can't connect to Kelvory. Please check your Internet connection.";
    const char* const notLogged = "You are not logged in. This instance is in read-only mode.";
    const char* const anotherUser = "This track was created by another user. This instance is in read-only mode.";

    // The page cannot send empty texts or edit without a selection: those stay silent. A refusal
    // for the account must not pass for an edit done.
    struct Case { const char* name; std::function<void()> prepare; std::function<bool()> edit; const char* toast; };
    // A null toast marks a silent refusal. In the offline cases both logged and internet are false
    // and the connection message wins over the login one. The description lambdas drop the
    // helper's result and return false, so for them only the toasts and signals are checked.
    const Case cases[] = {
        { "project with empty title", [] {}, [this] { return createProject ({}); }, nullptr },
        { "track with empty title", [] {}, [this] { return createTrack ({}); }, nullptr },
        { "track without version", [this] { processor->setStateProperty ("selectedVersionId", ""); },
          [this] { return createTrack ("Take 2"); }, nullptr },
        { "track without project", [this] { processor->setStateProperty ("selectedProjectId", ""); },
          [this] { return createTrack ("Take 2"); }, nullptr },
        { "empty description", [] {}, [this] { editPictureDescription ("pic1", {}); return false; }, nullptr },
        { "description without track", [this] { processor->setStateProperty ("selectedTrackId", ""); },
          [this] { editPictureDescription ("pic1", "Hi"); return false; }, nullptr },
        { "logged out", [this] { setStatusMember (*processor, "logged", false); },
          [this] { return createProject ("New"); }, notLogged },
        { "offline", [this] { setStatusMember (*processor, "logged", false); setStatusMember (*processor, "internet", false); },
          [this] { return createProject ("New"); }, noInternet },
        { "track offline", [this] { setStatusMember (*processor, "logged", false); setStatusMember (*processor, "internet", false); },
          [this] { return createTrack ("Take 2"); }, noInternet },
        { "description logged out", [this] { setStatusMember (*processor, "logged", false); },
          [this] { editPictureDescription ("pic1", "Hi"); return false; }, notLogged },
        { "another account's selection", [this] { setStatusMember (*processor, "fromAnotherAccount", true); },
          [this] { return createTrack ("Take 2"); }, anotherUser },
        { "another account's picture", [this] { setStatusMember (*processor, "fromAnotherAccount", true); },
          [this] { editPictureDescription ("pic1", "Hi"); return false; }, anotherUser },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case restores a logged-in, online, own-account state with p1, v1 and t1 selected
        // before prepare breaks one thing, so no case leaks into the next.
        setStatusMember (*processor, "logged", true);
        setStatusMember (*processor, "internet", true);
        setStatusMember (*processor, "fromAnotherAccount", false);
        processor->setStateProperty ("selectedProjectId", "p1");
        processor->setStateProperty ("selectedVersionId", "v1");
        processor->setStateProperty ("selectedTrackId", "t1");
        c.prepare();

        TriggerRecorder recorder (*processor);
        EXPECT_FALSE (c.edit());

        if (c.toast == nullptr)
        {
            // A silent refusal fires no signal at all and leaves no toast behind.
            EXPECT_TRUE (recorder.values.empty());
            EXPECT_TRUE (processor->takeToasts().empty());
        }
        else
        {
            // An account refusal fires exactly one toasts signal and no projects signal, as
            // nothing in the cache changed.
            EXPECT_EQ (recorder.signals(), std::vector<juce::var> { "toasts" });
            EXPECT_EQ (nlohmann::json (processor->takeToasts()), nlohmann::json::array ({ { { "type", "error" }, { "message", c.toast } } }));
        }
    }

    // Pumping for 100 ms gives any request sent asynchronously time to reach the fake service
    // before the count is taken.
    pumpMessages (100);
    EXPECT_EQ (editRequests(), 0u);
}

TEST_F (CloudEdits, ACreatedTrackJoinsItsVersionAndBecomesTheSelection)
{
    const nlohmann::json answer { { "id", "t9" }, { "title", "Take 2" }, { "items", nlohmann::json::object() } };
    cloud.answer ("POST", "/api/v1/tracks/", Reply::json (201, answer));
    holdPicture (*processor, "pic1");

    TriggerRecorder recorder (*processor);
    EXPECT_TRUE (createTrack ("Take 2"));

    const auto requests = cloud.requests ("POST", "/api/v1/tracks/");
    ASSERT_EQ (requests.size(), 1u);
    // Compares positions in the raw body, since parsing it would hide the order: version_id must
    // be serialized before track.
    EXPECT_LT (requests[0].body.find ("\"version_id\""), requests[0].body.find ("\"track\""));
    EXPECT_EQ (nlohmann::json::parse (requests[0].body), (nlohmann::json { { "version_id", "v1" }, { "track", { { "title", "Take 2" } } } }));

    const auto tracks = projectsOf (*processor)["projects"]["p1"]["versions"]["v1"]["tracks"];
    // Two tracks: t1 from SetUp plus the new t9.
    EXPECT_EQ (tracks.size(), 2u);
    EXPECT_EQ (tracks["t9"], answer);
    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "t9");
    EXPECT_TRUE (copyPictureMaps (*processor).images.empty());
    EXPECT_EQ (toastsOf (*processor), successToast ("A new track has been created."));

    const auto signals = recorder.namedSignals();
    ASSERT_GE (signals.size(), 2);
    EXPECT_EQ (signals[signals.size() - 2], "toasts");
    EXPECT_EQ (signals[signals.size() - 1], "projects");
}

TEST_F (CloudEdits, ADescriptionAcceptedByTheServiceReplacesTheItem)
{
    TriggerRecorder recorder (*processor);
    editPictureDescription ("pic1", "Vocals, take 3");

    const auto requests = cloud.requests ("PUT", "/api/v1/pictures/pic1");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (nlohmann::json::parse (requests[0].body),
               (nlohmann::json { { "project_id", "p1" }, { "track_id", "t1" }, { "picture", { { "description", "Vocals, take 3" } } } }));

    const auto item = projectsOf (*processor)["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"]["pic1"];
    EXPECT_EQ (item["description"], "Vocals, take 3");
    // No answer is set for this PUT. The stored item must equal the item the fake service holds
    // after the edit, so the processor takes the service's version of the item.
    EXPECT_EQ (item, cloud.getProjects()["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"]["pic1"]);
    EXPECT_EQ (toastsOf (*processor), successToast ("Picture description has been updated"));
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "toasts", "projects" }));
    // A description edit keeps the track selection, unlike the creations, which move it.
    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "t1");
}

TEST_F (CloudEdits, AnAnswerWithFewerMembersReplacesTheWholeItem)
{
    cloud.answer ("PUT", "/api/v1/pictures/pic1", Reply::json (201, nlohmann::json { { "id", "pic1" }, { "description", "Short" } }));
    editPictureDescription ("pic1", "Short");

    // The answer has only id and description, and the item becomes exactly that: members such as
    // the url set in SetUp are dropped, not merged.
    EXPECT_EQ (projectsOf (*processor)["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"]["pic1"],
               (nlohmann::json { { "id", "pic1" }, { "description", "Short" } }));
}

TEST_F (CloudEdits, APictureIdStaysOneSegmentOfTheAddress)
{
    // The id holds dots, slashes, a question mark and an equals sign. Each one is percent-encoded,
    // dots included, so the id stays a single segment and adds no query.
    editPictureDescription ("../projects/p1?x=1", "Hi");

    const auto requests = cloud.requests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests.back().method, "PUT");
    EXPECT_EQ (requests.back().target, "/api/v1/pictures/%2E%2E%2Fprojects%2Fp1%3Fx%3D1");
    EXPECT_EQ (toastsOf (*processor), nlohmann::json::array ({ errorToast }));
}

namespace
{
    struct CountingTimer : juce::Timer
    {
        // Callbacks run only while the message thread is free, so a rising count shows the thread
        // was not blocked.
        void timerCallback() override { ++ticks; }
        int ticks = 0;
    };

    /** A native call as the page makes it; its completions may come after it returned. */
    struct PageCall
    {
        PageCall (KelvoryAudioProcessorEditor& editor, const juce::String& name, const juce::Array<juce::var>& args)
        {
            // Calls every native function registered under the name. Each completion holds its own
            // copy of the shared_ptr, so it can still append a result after this PageCall is gone.
            for (const auto& [functionName, function] : editor.getBrowser().getOptions().getNativeFunctions())
                if (functionName.toString() == name)
                    function (args, [results = results] (juce::var result) { results->push_back (result); });

            // Any result present at this point was delivered synchronously, before the native
            // function returned.
            completionsBeforeReturn = results->size();
        }

        std::shared_ptr<std::vector<juce::var>> results = std::make_shared<std::vector<juce::var>>();
        size_t completionsBeforeReturn = 0;
    };
}

TEST_F (CloudEdits, ThePageWaitsForTheServiceWhileTheMessageThreadGoesOn)
{
    struct Case { const char* function; juce::Array<juce::var> args; const char* method; const char* path; juce::var result; };
    // In this order, as each creation changes the selection the next one needs.
    const Case cases[] = {
        { "editPictureDescription", { "pic1", "Later" }, "PUT", "/api/v1/pictures/pic1", true },
        { "createTrack", { "Take 2" }, "POST", "/api/v1/tracks/", true },
        { "createProject", { "New" }, "POST", "/api/v1/projects/", true },
    };

    RecordingEditor editor (*processor);
    CountingTimer timer;
    // A 10 ms timer allows about 50 ticks in 500 ms of pumping, so more than 5 proves the thread
    // kept running.
    timer.startTimer (10);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.function);
        auto reply = Reply::json (201, nlohmann::json { { "id", "answered-late" }, { "title", "x" } });
        // The answer is held back 1.5 s, longer than the 500 ms pump below, so no completion can
        // come before the service answers.
        reply.delay = std::chrono::milliseconds (1500);
        cloud.answerNext (c.method, c.path, reply);
        editor.events.clear();

        const PageCall call (editor, c.function, c.args);
        EXPECT_EQ (call.completionsBeforeReturn, 0u);

        const auto ticksBefore = timer.ticks;
        // clearRequests at the end of each pass keeps this count at one per case.
        ASSERT_TRUE (pumpUntil ([&] { return cloud.requests (c.method, c.path).size() == 1; }));
        pumpMessages (500);
        EXPECT_TRUE (call.results->empty()) << "completed before the service answered";
        EXPECT_GT (timer.ticks - ticksBefore, 5) << "the message thread waited for the service";

        ASSERT_TRUE (pumpUntil ([&] { return ! call.results->empty(); }, 10000));
        EXPECT_EQ (*call.results, std::vector<juce::var> { c.result });

        // The toast goes to the page before the projects it announces.
        const auto names = editor.names();
        const auto toast = names.indexOf ("displayToast");
        EXPECT_GE (toast, 0);
        // The search for projectsUpdate starts at the toast's index, so it must come after the
        // toast.
        EXPECT_GT (names.indexOf ("projectsUpdate", false, toast), toast);
        cloud.clearRequests();
    }
}

TEST_F (CloudEdits, AnInstanceEndsPromptlyWhileAServiceNeverAnswersAnEdit)
{
    cloud.answer ("PUT", "/api/v1/pictures/pic1", Reply::hang());
    auto editor = std::make_unique<RecordingEditor> (*processor);
    const PageCall call (*editor, "editPictureDescription", { "pic1", "Never" });
    ASSERT_TRUE (pumpUntil ([&] { return cloud.requests ("PUT", "/api/v1/pictures/pic1").size() == 1; }));

    // The request is cancelled with the instance; nothing completes on a page that is gone.
    editor.reset();
    host.reset();
    processor.reset();
    pumpMessages (100);
    EXPECT_TRUE (call.results->empty());
}

TEST_F (CloudEdits, ADescriptionTypedJustBeforeTheWindowClosedReachesTheServiceAsTheInstanceEnds)
{
    auto editor = std::make_unique<RecordingEditor> (*processor);
    const PageCall draft (*editor, "keepDraft", { "cloudDescription", "pic1", "Vocals, take 3" });
    // keepDraft answers true at once; nothing is sent to the service at this point.
    EXPECT_EQ (*draft.results, std::vector<juce::var> { true });

    // The page's delayed edit never comes: the window closes, then the project.
    editor.reset();
    host.reset();
    processor.reset();

    // No messages are pumped after the resets, so the PUT must already be recorded by the time the
    // processor's destruction has returned.
    const auto requests = cloud.requests ("PUT", "/api/v1/pictures/pic1");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (nlohmann::json::parse (requests[0].body)["picture"]["description"], "Vocals, take 3");
}
