#include "tests/cloud/CloudPictureFixture.h"

using namespace testing_support;
using namespace cloud_picture_testing;
using fake_cloud::Reply;

namespace
{
    /** Keeps the lines written to the framework's logger while it lives. */
    struct LogCapture : juce::Logger
    {
        LogCapture()  { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override { lines.add (message); }

        juce::StringArray lines;
    };

    nlohmann::json toastsOf (KelvoryAudioProcessor& processor)
    {
        return processor.takeToasts();
    }

    const nlohmann::json errorToast { { "type", "error" }, { "message", "An error occured" } };

    nlohmann::json successToast (const char* message)
    {
        return nlohmann::json::array ({ { { "type", "success" }, { "message", message } } });
    }

    class CloudEdits : public CloudPictureTest
    {
    protected:
        void SetUp() override
        {
            CloudPictureTest::SetUp();
            const auto cache = cacheWithTrack ({ { "pic1", pictureItem ("pic1", "http://127.0.0.1:1/pic1") } });
            cloud.setProjects (cache);
            setCache (cache);
            processor->takeToasts();
        }

        size_t editRequests() const
        {
            return cloud.requests().size() - cloud.requests ("GET", "/api/v1/me").size();
        }
    };
}

TEST_F (CloudEdits, ACreatedProjectJoinsTheCacheAndBecomesTheSelection)
{
    const nlohmann::json answer { { "id", "p9" }, { "title", "New" }, { "versions", nlohmann::json::object() } };
    cloud.answer ("POST", "/api/v1/projects/", Reply::json (201, answer));
    holdPicture (*processor, "pic1");

    TriggerRecorder recorder (*processor);
    EXPECT_TRUE (processor->createProject ("New"));

    EXPECT_EQ (projectsOf (*processor)["projects"]["p9"], answer);
    EXPECT_EQ (projectsOf (*processor)["projects"].size(), 2u);
    EXPECT_EQ (toastsOf (*processor), successToast ("A new project has been created"));
    EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p9");
    EXPECT_EQ (processor->getStateProperty ("selectedVersionId").toString(), "");
    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "");
    EXPECT_TRUE (copyPictureMaps (*processor).images.empty());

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

    for (auto reply : { Reply::json (200, nlohmann::json { { "id", "p9" } }), Reply::json (422, nlohmann::json::object()), Reply::hangUp() })
    {
        cloud.answerNext ("POST", "/api/v1/projects/", reply);
        TriggerRecorder recorder (*processor);

        EXPECT_FALSE (processor->createProject ("New"));
        EXPECT_EQ (projectsOf (*processor), before);
        EXPECT_EQ (toastsOf (*processor), nlohmann::json::array ({ errorToast }));
        EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "toasts", "projects" }));
        EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p1");
    }
}

TEST_F (CloudEdits, AnAnswerThatCannotBePatchedInIsLoggedAndReported)
{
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
        setCache (cacheWithTrack (nlohmann::json::object()));
        c.prepare();
        const auto before = projectsOf (*processor);
        cloud.answerNext ("POST", "/api/v1/projects/", c.reply);

        LogCapture log;
        EXPECT_FALSE (processor->createProject ("New"));
        ASSERT_EQ (log.lines.size(), 1);
        EXPECT_TRUE (log.lines[0].startsWith ("Error creating project: ")) << log.lines[0];
        EXPECT_GT (log.lines[0].length(), juce::String ("Error creating project: ").length());
        EXPECT_EQ (projectsOf (*processor), before);
        EXPECT_EQ (toastsOf (*processor), nlohmann::json::array ({ errorToast }));
        EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p1");
    }
}

TEST_F (CloudEdits, RefusedEditsSendNothingAndSayNothing)
{
    struct Case { const char* name; std::function<void()> prepare; std::function<bool()> edit; };
    const Case cases[] = {
        { "project with empty title", [] {}, [this] { return processor->createProject ({}); } },
        { "track with empty title", [] {}, [this] { return processor->createTrack ({}); } },
        { "track without version", [this] { processor->setStateProperty ("selectedVersionId", ""); },
          [this] { return processor->createTrack ("Take 2"); } },
        { "track without project", [this] { processor->setStateProperty ("selectedProjectId", ""); },
          [this] { return processor->createTrack ("Take 2"); } },
        { "empty description", [] {}, [this] { processor->editPictureDescription ("pic1", {}); return false; } },
        { "description without track", [this] { processor->setStateProperty ("selectedTrackId", ""); },
          [this] { processor->editPictureDescription ("pic1", "Hi"); return false; } },
        { "logged out", [this] { setStatusMember (*processor, "logged", false); },
          [this] { return processor->createProject ("New"); } },
        { "another account's selection", [this] { setStatusMember (*processor, "fromAnotherAccount", true); },
          [this] { return processor->createTrack ("Take 2"); } },
        { "another account's picture", [this] { setStatusMember (*processor, "fromAnotherAccount", true); },
          [this] { processor->editPictureDescription ("pic1", "Hi"); return false; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setStatusMember (*processor, "logged", true);
        setStatusMember (*processor, "fromAnotherAccount", false);
        processor->setStateProperty ("selectedProjectId", "p1");
        processor->setStateProperty ("selectedVersionId", "v1");
        processor->setStateProperty ("selectedTrackId", "t1");
        c.prepare();

        TriggerRecorder recorder (*processor);
        EXPECT_FALSE (c.edit());
        EXPECT_TRUE (recorder.values.empty());
        EXPECT_TRUE (processor->takeToasts().empty());
    }

    pumpMessages (100);
    EXPECT_EQ (editRequests(), 0u);
}

TEST_F (CloudEdits, ACreatedTrackJoinsItsVersionAndBecomesTheSelection)
{
    const nlohmann::json answer { { "id", "t9" }, { "title", "Take 2" }, { "items", nlohmann::json::object() } };
    cloud.answer ("POST", "/api/v1/tracks/", Reply::json (201, answer));
    holdPicture (*processor, "pic1");

    TriggerRecorder recorder (*processor);
    EXPECT_TRUE (processor->createTrack ("Take 2"));

    const auto requests = cloud.requests ("POST", "/api/v1/tracks/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_LT (requests[0].body.find ("\"version_id\""), requests[0].body.find ("\"track\""));
    EXPECT_EQ (nlohmann::json::parse (requests[0].body), (nlohmann::json { { "version_id", "v1" }, { "track", { { "title", "Take 2" } } } }));

    const auto tracks = projectsOf (*processor)["projects"]["p1"]["versions"]["v1"]["tracks"];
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
    processor->editPictureDescription ("pic1", "Vocals, take 3");

    const auto requests = cloud.requests ("PUT", "/api/v1/pictures/pic1");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (nlohmann::json::parse (requests[0].body),
               (nlohmann::json { { "project_id", "p1" }, { "track_id", "t1" }, { "picture", { { "description", "Vocals, take 3" } } } }));

    const auto item = projectsOf (*processor)["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"]["pic1"];
    EXPECT_EQ (item["description"], "Vocals, take 3");
    EXPECT_EQ (item, cloud.getProjects()["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"]["pic1"]);
    EXPECT_EQ (toastsOf (*processor), successToast ("Picture description has been updated"));
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "toasts", "projects" }));
    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "t1");
}

TEST_F (CloudEdits, AnAnswerWithFewerMembersReplacesTheWholeItem)
{
    cloud.answer ("PUT", "/api/v1/pictures/pic1", Reply::json (201, nlohmann::json { { "id", "pic1" }, { "description", "Short" } }));
    processor->editPictureDescription ("pic1", "Short");

    EXPECT_EQ (projectsOf (*processor)["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"]["pic1"],
               (nlohmann::json { { "id", "pic1" }, { "description", "Short" } }));
}

TEST_F (CloudEdits, APictureIdStaysOneSegmentOfTheAddress)
{
    processor->editPictureDescription ("../projects/p1?x=1", "Hi");

    const auto requests = cloud.requests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests.back().method, "PUT");
    EXPECT_EQ (requests.back().target, "/api/v1/pictures/%2E%2E%2Fprojects%2Fp1%3Fx%3D1");
    EXPECT_EQ (toastsOf (*processor), nlohmann::json::array ({ errorToast }));
}
