#include "cloud/ProjectsAddPatch.h"
#include "tests/support/CloudFixture.h"

#include <regex>

using namespace testing_support;
using fake_cloud::Reply;

namespace
{
    const nlohmann::json projectOne { { "id", "p1" }, { "title", "Album" }, { "versions", nlohmann::json::object() } };
    const nlohmann::json projectTwo { { "id", "p2" }, { "title", "Single" }, { "versions", nlohmann::json::object() } };
    const nlohmann::json listWithOne { { "projects", { { "p1", projectOne } } } };

    /** Counts the host notifications that say the plug-in's state changed. */
    struct HostNotifications : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++count;
        }

        std::atomic<int> count { 0 };
    };

    class ProjectsSyncTest : public CloudTest
    {
    protected:
        void SetUp() override
        {
            logIn();
            processor->addListener (&host);
        }

        void TearDown() override
        {
            if (processor != nullptr)
                processor->removeListener (&host);
        }

        /** Runs one sync to its end: the "projects" signal, after the hand-over has been stored. */
        void syncAndWait()
        {
            TriggerRecorder recorder (*processor);
            processor->syncProjects();
            ASSERT_TRUE (pumpUntil ([&] { return recorder.namedSignals().contains ("projects"); }));
        }

        std::vector<std::string> targetsSeen() const
        {
            std::vector<std::string> targets;

            for (const auto& request : cloud.requests())
                if (request.path() != "/api/v1/me")
                    targets.push_back (request.target);

            return targets;
        }

        HostNotifications host;
    };
}

TEST_F (ProjectsSyncTest, SyncTable)
{
    struct Case
    {
        const char* name;
        const char* selected;
        Reply listAnswer;
        std::optional<Reply> projectAnswer;
        bool notFoundBefore;
        std::vector<std::string> targets;
        std::optional<nlohmann::json> stored;   // none: the cache stays as it was
        bool notFoundAfter;
        int hostNotifications;
    };

    const auto listWithoutProjects = nlohmann::json { { "user", "x" } };
    const auto deepList = R"({"projects":{"p1":{"id":"p1","notes":)" + std::string (100000, '[') + std::string (100000, ']') + "}}}";

    const Case cases[] = {
        { "nothing selected", "", Reply::json (200, listWithOne), {}, true,
          { "/api/v1/projects" }, listWithOne, false, 0 },
        { "selected project listed", "p1", Reply::json (200, listWithOne), {}, true,
          { "/api/v1/projects" }, listWithOne, false, 0 },
        { "selected project missing, answered 200", "p2", Reply::json (200, listWithOne), Reply::json (200, projectTwo), false,
          { "/api/v1/projects", "/api/v1/projects/p2" },
          nlohmann::json { { "projects", { { "p1", projectOne }, { "p2", projectTwo } } } }, false, 1 },
        { "selected project missing, answered 404 (flag was false)", "p2", Reply::json (200, listWithOne), Reply::json (404, "{}"), false,
          { "/api/v1/projects", "/api/v1/projects/p2" }, listWithOne, false, 0 },
        { "selected project missing, answered 404 (flag was true)", "p2", Reply::json (200, listWithOne), Reply::json (404, "{}"), true,
          { "/api/v1/projects", "/api/v1/projects/p2" }, listWithOne, true, 0 },
        { "list without projects, selection answered 404", "p2", Reply::json (200, listWithoutProjects), Reply::json (404, ""), false,
          { "/api/v1/projects", "/api/v1/projects/p2" },
          nlohmann::json { { "user", "x" }, { "projects", nlohmann::json::object() } }, false, 0 },
        { "list without projects, selection answered 200", "p2", Reply::json (200, listWithoutProjects), Reply::json (200, projectTwo), false,
          { "/api/v1/projects", "/api/v1/projects/p2" },
          nlohmann::json { { "user", "x" }, { "projects", { { "p2", projectTwo } } } }, false, 1 },
        { "list without projects, nothing selected", "", Reply::json (200, listWithoutProjects), {}, true,
          { "/api/v1/projects" }, listWithoutProjects, false, 0 },
        { "selected project answer not JSON", "p2", Reply::json (200, listWithOne), Reply::json (200, "{\"id\":"), false,
          { "/api/v1/projects", "/api/v1/projects/p2" }, listWithOne, true, 0 },
        { "selected project answer an array", "p2", Reply::json (200, listWithOne), Reply::json (200, "[1]"), false,
          { "/api/v1/projects", "/api/v1/projects/p2" }, listWithOne, true, 0 },
        { "selected id with a slash", "a/b", Reply::json (200, listWithOne), Reply::json (200, projectTwo), false,
          { "/api/v1/projects", "/api/v1/projects/a%2Fb" }, listWithOne, true, 0 },
        { "selected id with a tilde", "a~1b", Reply::json (200, listWithOne), Reply::json (200, projectTwo), false,
          { "/api/v1/projects", "/api/v1/projects/a%7E1b" }, listWithOne, true, 0 },
        { "selected id with a quote", "a\", \"op\": \"remove", Reply::json (200, listWithOne), Reply::json (200, projectTwo), false,
          { "/api/v1/projects", "/api/v1/projects/a%22%2C%20%22op%22%3A%20%22remove" }, listWithOne, true, 0 },
        { "numeric ids are stored as sent", "", Reply::json (200, R"({"projects":{"7":{"id":7,"title":"T"}}})"), {}, true,
          { "/api/v1/projects" }, nlohmann::json::parse (R"({"projects":{"7":{"id":7,"title":"T"}}})"), false, 0 },
        { "list not JSON", "p1", Reply::bytes (200, "<html>", "text/html"), {}, false,
          { "/api/v1/projects" }, std::nullopt, true, 0 },
        { "list nested too deeply", "", Reply::json (200, deepList), {}, false, { "/api/v1/projects" }, std::nullopt, true, 0 },
        { "list an array", "", Reply::json (200, "[]"), {}, false, { "/api/v1/projects" }, std::nullopt, true, 0 },
        { "list a text", "", Reply::json (200, "\"projects\""), {}, false, { "/api/v1/projects" }, std::nullopt, true, 0 },
        { "projects an array", "p1", Reply::json (200, R"({"projects":[]})"), {}, false, { "/api/v1/projects" }, std::nullopt, true, 0 },
        { "projects a text", "", Reply::json (200, R"({"projects":"none"})"), {}, false, { "/api/v1/projects" }, std::nullopt, true, 0 },
    };

    const nlohmann::json previousCache { { "projects", { { "old", { { "id", "old" } } } } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cloud.clearRequests();
        cloud.clearAnswers();
        cloud.answer ("GET", "/api/v1/projects", c.listAnswer);

        if (c.projectAnswer.has_value())
            cloud.answer ("GET", c.targets.back(), *c.projectAnswer);

        processor->setStateProperty ("selectedProjectId", juce::String::fromUTF8 (c.selected));
        setStatusMember (*processor, "selectedProjectNotFound", c.notFoundBefore);
        setStatusMember (*processor, "lastSync", nullptr);
        {
            const juce::ScopedLock sl (processor->getCallbackLock());
            processor->projects = previousCache;
        }
        host.count = 0;

        syncAndWait();
        pumpMessages (20);

        EXPECT_EQ (targetsSeen(), c.targets);
        EXPECT_EQ (projectsOf (*processor), c.stored.value_or (previousCache));
        EXPECT_EQ (statusOf (*processor)["selectedProjectNotFound"], c.notFoundAfter);
        EXPECT_EQ (statusOf (*processor)["lastSync"].is_string(), c.stored.has_value());
        EXPECT_EQ (host.count.load(), c.hostNotifications);

        for (const auto& request : cloud.requests())
            EXPECT_EQ (request.header ("Authorization"), "Bearer " + token);
    }
}

TEST_F (ProjectsSyncTest, NoUsableListChangesNothing)
{
    struct Case
    {
        const char* name;
        std::optional<Reply> reply;
    };

    const Case cases[] = {
        { "401", Reply::json (401, "{}") },
        { "500", Reply::json (500, R"({"projects":{}})") },
        { "connection closed", Reply::hangUp() },
    };

    const nlohmann::json previousCache { { "projects", { { "old", { { "id", "old" } } } } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cloud.answer ("GET", "/api/v1/projects", *c.reply);
        {
            const juce::ScopedLock sl (processor->getCallbackLock());
            processor->projects = previousCache;
        }

        TriggerRecorder recorder (*processor);
        processor->syncProjects();
        drainSyncPool();
        pumpMessages (50);

        EXPECT_EQ (projectsOf (*processor), previousCache);
        EXPECT_TRUE (statusOf (*processor)["lastSync"].is_null());
        EXPECT_FALSE (recorder.namedSignals().contains ("projects"));
    }
}

TEST_F (ProjectsSyncTest, NoRequestWhileLoggedOutReadOnlyOrPlaying)
{
    TestPlayHead playingHead;
    playingHead.playing = true;

    const auto syncAndCount = [this]
    {
        cloud.clearRequests();
        processor->syncProjects();
        drainSyncPool();
        return cloud.requests ("GET", "/api/v1/projects").size();
    };

    setStatusMember (*processor, "logged", false);
    EXPECT_EQ (syncAndCount(), 0u);

    setStatusMember (*processor, "logged", true);
    setStatusMember (*processor, "fromAnotherAccount", true);
    EXPECT_EQ (syncAndCount(), 0u);

    setStatusMember (*processor, "fromAnotherAccount", false);
    processor->setPlayHead (&playingHead);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_EQ (syncAndCount(), 0u);

    processor->setPlayHead (nullptr);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (syncAndCount(), 1u);
}

TEST_F (ProjectsSyncTest, TwoSyncsInARowRunTwoFullSyncs)
{
    cloud.setProjects (listWithOne);
    processor->setStateProperty ("selectedProjectId", "p2");

    TriggerRecorder recorder (*processor);
    processor->syncProjects();
    processor->syncProjects();

    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto names = recorder.namedSignals();
        return std::count (names.begin(), names.end(), "projects") == 2;
    }));

    const std::vector<std::string> expected { "/api/v1/projects", "/api/v1/projects/p2", "/api/v1/projects", "/api/v1/projects/p2" };
    EXPECT_EQ (targetsSeen(), expected);
    EXPECT_EQ (projectsOf (*processor), listWithOne);
}

TEST_F (ProjectsSyncTest, OnlyTheFirstPrepareSyncs)
{
    cloud.setProjects (listWithOne);

    processor->prepareToPlay (48000.0, 512);
    processor->prepareToPlay (44100.0, 256);
    drainSyncPool();

    EXPECT_EQ (cloud.requests ("GET", "/api/v1/projects").size(), 1u);
    ASSERT_TRUE (pumpUntil ([this] { return projectsOf (*processor) == listWithOne; }));
}

TEST_F (ProjectsSyncTest, StoredListIsSignalledBeforeTheProjectsSignal)
{
    cloud.setProjects (listWithOne);
    pumpMessages (200);   // signals left from the construction are not this sync's

    struct Seen
    {
        juce::String name;
        bool listStored;
    };

    std::vector<Seen> seen;
    TriggerRecorder recorder (*processor);
    recorder.onSignal = [&] (const juce::var& value)
    {
        if (value.toString() != "null")
            seen.push_back ({ value.isString() ? value.toString() : juce::String ("<generic>"), projectsOf (*processor) == listWithOne });
    };

    processor->syncProjects();
    ASSERT_TRUE (pumpUntil ([&] { return recorder.namedSignals().contains ("projects"); }));

    const auto isStoredListSignal = [] (const Seen& s) { return s.name == "<generic>" && s.listStored; };
    const auto isProjectsSignal = [] (const Seen& s) { return s.name == "projects"; };
    const auto storedListSignal = std::find_if (seen.begin(), seen.end(), isStoredListSignal);
    const auto projectsSignal = std::find_if (seen.begin(), seen.end(), isProjectsSignal);

    ASSERT_NE (storedListSignal, seen.end());
    EXPECT_LT (storedListSignal, projectsSignal);
    EXPECT_TRUE (projectsSignal->listStored);
    EXPECT_TRUE (recorder.onMessageThread.back());
}

TEST_F (ProjectsSyncTest, LastSyncCarriesTheLocalOffset)
{
    struct Case
    {
        const char* timeZone;
        const char* suffix;
    };

    const Case cases[] = {
        { "UTC0", "Z" },
        { "KVT-5:30", "+05:30" },
        { "KVT3", "-03:00" },
    };

    const auto previousZone = juce::SystemStats::getEnvironmentVariable ("TZ", {});
    const auto hadZone = std::getenv ("TZ") != nullptr;
    cloud.setProjects (listWithOne);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.timeZone);
        setenv ("TZ", c.timeZone, 1);
        tzset();

        setStatusMember (*processor, "lastSync", nullptr);
        syncAndWait();

        const auto lastSync = statusOf (*processor)["lastSync"].get<std::string>();
        const std::string suffix (c.suffix);
        ASSERT_GT (lastSync.size(), suffix.size());
        EXPECT_EQ (lastSync.substr (lastSync.size() - suffix.size()), suffix);
        EXPECT_TRUE (std::regex_match (lastSync.substr (0, lastSync.size() - suffix.size()),
                                       std::regex (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})")))
            << lastSync;

        const auto parsed = juce::Time::fromISO8601 (lastSync);
        EXPECT_LT (std::abs ((parsed - juce::Time::getCurrentTime()).inSeconds()), 60.0);
    }

    if (hadZone)
        setenv ("TZ", previousZone.toRawUTF8(), 1);
    else
        unsetenv ("TZ");

    tzset();
}

TEST_F (ProjectsSyncTest, HandOverPostedBeforeDestructionDoesNotReachTheProcessor)
{
    cloud.setProjects (listWithOne);
    processor->syncProjects();
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/api/v1/projects", 1));

    // Let the job post the list without running the message loop, then destroy.
    ASSERT_TRUE (SyncPoolMarker::waitForQueuedJobs (*processor, 10000));
    destroyProcessorWhileBusy();
}

TEST_F (ProjectsSyncTest, DestroyingWhileTheListHangsReturnsWithinThePoolWait)
{
    cloud.answer ("GET", "/api/v1/projects", Reply::hang());
    processor->syncProjects();
    processor->syncProjects();
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/api/v1/projects", 1));

    destroyProcessorWhileBusy();
}

TEST (ProjectsAddPatch, DocumentFormatAndApplication)
{
    const ProjectsAddPatch patch ({ "projects", "p2" }, R"({"id":"p2"})", 24);
    EXPECT_EQ (patch.getText(), "[\n" + std::string (24, ' ') + R"({"op": "add", "path": "/projects/p2", "value": {"id":"p2"} }])");

    nlohmann::json cache { { "projects", { { "p2", { { "id", "p2" }, { "old", true } } } } } };
    patch.applyTo (cache);
    EXPECT_EQ (cache, (nlohmann::json { { "projects", { { "p2", { { "id", "p2" } } } } } }));

    // The parent must exist.
    nlohmann::json empty = nlohmann::json::object();
    EXPECT_THROW (patch.applyTo (empty), nlohmann::json::out_of_range);

    // A value that is not JSON makes the whole document fail to parse.
    EXPECT_THROW (ProjectsAddPatch ({ "projects", "p3" }, "{", 16).applyTo (cache), nlohmann::json::parse_error);

    for (const auto* id : { "a/b", "a~0", "a\"b", "a\\b" })
        EXPECT_THROW (ProjectsAddPatch ({ "projects", id }, "{}", 24), std::invalid_argument) << id;
}
