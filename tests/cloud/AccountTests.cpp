/*
 * Tests how KelvoryAudioProcessor logs in and checks its token against a fake cloud at GET
 * /api/v1/me. Each test drives the processor through loginWithToken, syncUser, logout or
 * updateFromAnotherAccount. It then pumps the message loop until the asynchronous check has posted
 * its result, and reads the status, the settings, the state properties and the Authorization
 * header. Two tables cover every reply to the check and every case of the read-only rule. The last
 * two tests check that destroying the processor with a check in flight or already answered still
 * completes.
 */
#include "tests/support/CloudFixture.h"
#include "tests/support/ProcessorTestAccess.h"

using namespace testing_support;
using fake_cloud::Reply;

namespace
{
    using AccountTest = CloudTest;

    // Seeded into the status before each table case, so a case expecting these ids shows that the
    // check left them untouched.
    const nlohmann::json previousIds { { "userAccountId", "old-account" }, { "userId", "old-id" }, { "userEmail", "old@example.com" } };

    // One row: the reply to the check, and the internet, logged, ids and token state expected once
    // it has been handled.
    struct UserCheckCase
    {
        const char* name;
        std::optional<Reply> reply;     // none: the service is gone
        bool internet, logged;
        nlohmann::json ids;             // the status ids afterwards
        // True when the "userToken" setting still holds the token and the Authorization header
        // still carries it as Bearer.
        bool tokenKept;
    };

    // Keeps only the three id members, so comparisons ignore the rest of the status.
    nlohmann::json idsOf (const nlohmann::json& status)
    {
        return { { "userAccountId", status["userAccountId"] }, { "userId", status["userId"] }, { "userEmail", status["userEmail"] } };
    }

    // The ids expected after any check that ends logged out.
    const nlohmann::json nullIds { { "userAccountId", nullptr }, { "userId", nullptr }, { "userEmail", nullptr } };
}

TEST_F (AccountTest, UserCheckStatusTable)
{
    const nlohmann::json filledIds { { "userAccountId", "account-1" }, { "userId", "user-1" }, { "userEmail", "user@example.com" } };
    // A numeric account_id is kept as the number 42 in the status, whereas a numeric user id
    // leaves the previous ids in place.
    const auto numberAccount = Reply::json (200, R"({"user":{"id":"u2","email":"e@x","account_id":42}})");

    // The rows follow this rule. A 200 whose body is an object or null logs in; a 200 with any
    // other body logs out but keeps the token. A 400 or 401 drops the token. A 503, a closed
    // connection or a stopped service means no internet, with the token kept.
    const UserCheckCase cases[] = {
        { "200 with a user", Reply::json (200, nlohmann::json { { "user", account } }), true, true, filledIds, true },
        { "200 {}", Reply::json (200, "{}"), true, true, previousIds, true },
        { "200 null", Reply::json (200, "null"), true, true, previousIds, true },
        { "200 not JSON", Reply::bytes (200, "<html>", "text/html"), true, false, nullIds, true },
        { "200 an array", Reply::json (200, "[1,2]"), true, false, nullIds, true },
        { "200 a text", Reply::json (200, "\"user\""), true, false, nullIds, true },
        { "200 user not an object", Reply::json (200, R"({"user":"me"})"), true, true, previousIds, true },
        { "200 id a number", Reply::json (200, R"({"user":{"id":7,"email":"e@x","account_id":"a"}})"), true, true, previousIds, true },
        { "200 account id a number", numberAccount, true, true,
          { { "userAccountId", 42 }, { "userId", "u2" }, { "userEmail", "e@x" } }, true },
        { "400", Reply::json (400, "{}"), true, false, nullIds, false },
        { "401", Reply::json (401, ""), true, false, nullIds, false },
        { "503", Reply::json (503, "{}"), false, false, nullIds, true },
        { "connection closed", Reply::hangUp(), false, false, nullIds, true },
        { "no service", std::nullopt, false, false, nullIds, true },
    };

    // Every case runs its own instance in a home of its own; the fixture's instance would follow
    // the changed home when it reopens its settings and write into a case's file.
    processor.reset();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Each case gets its own temporary home, fake cloud and processor, all destroyed at the
        // end of the iteration.
        ScopedTemporaryHome caseHome;
        ScopedFakeCloud caseCloud;
        auto p = std::make_unique<KelvoryAudioProcessor>();
        // Attached before anything changes, so the count includes the two signals the login raises
        // at once.
        TriggerRecorder recorder (*p);

        // Start from the opposite of the expected connection state, with ids from before.
        setStatusMember (*p, "internet", ! c.internet);
        for (auto& [key, value] : previousIds.items())
            setStatusMember (*p, key, value);

        // With no reply given, the fake cloud is stopped so that the check cannot connect at all.
        if (c.reply.has_value())
            caseCloud.answer ("GET", "/api/v1/me", *c.reply);
        else
            caseCloud.stop();

        p->loginWithToken (token);

        // Two signals from the login itself, then at least one from the finished check.
        ASSERT_TRUE (pumpUntil ([&] { return recorder.signals().size() >= 3; }));
        // The token may be cleared after the third signal has been seen, so the test waits for
        // that separately.
        if (! c.tokenKept)
        {
            ASSERT_TRUE (pumpUntil ([&] { return p->getSetting ("userToken").isEmpty(); }));
        }

        const auto status = statusOf (*p);
        EXPECT_EQ (status["internet"], c.internet);
        EXPECT_EQ (status["logged"], c.logged);
        EXPECT_EQ (idsOf (status), c.ids);
        EXPECT_EQ (p->getSetting ("userToken") == juce::String (token), c.tokenKept);
        EXPECT_EQ (authorizationOf (*p), c.tokenKept ? juce::String ("Bearer " + token) : juce::String());

        // A stopped service records nothing, so the request is checked only where the fake cloud
        // was answering.
        if (c.reply.has_value())
        {
            const auto seen = caseCloud.requests ("GET", "/api/v1/me");
            ASSERT_EQ (seen.size(), 1u);
            EXPECT_EQ (seen[0].header ("Authorization"), "Bearer " + token);
        }
    }
}

TEST_F (AccountTest, StoredTokenLogsInOnceTheCheckAnswers)
{
    processor.reset();
    cloud.addUser (token, account);

    {
        // Scoped so that this instance has saved its settings and been destroyed before the second
        // one reads them.
        KelvoryAudioProcessor first;
        first.setSetting ("userToken", token.c_str());
        first.saveSettings();
    }

    auto slow = Reply::json (200, nlohmann::json { { "user", account } });
    // The delay leaves time to read the status before the check has answered.
    slow.delay = std::chrono::milliseconds (400);
    cloud.answer ("GET", "/api/v1/me", slow);

    processor = std::make_unique<KelvoryAudioProcessor>();

    // Until the check answers: not logged in, connection assumed.
    const auto before = statusOf (*processor);
    EXPECT_EQ (before["logged"], false);
    EXPECT_EQ (before["internet"], true);

    ASSERT_TRUE (pumpUntil ([this] { return statusOf (*processor)["logged"] == true; }));
    const auto after = statusOf (*processor);
    EXPECT_EQ (after["userAccountId"], "account-1");
    EXPECT_EQ (after["userId"], "user-1");
    EXPECT_EQ (after["userEmail"], "user@example.com");
    EXPECT_EQ (authorizationOf (*processor), juce::String ("Bearer " + token));
}

// In cloud mode with no track selected, a 401 clears the token, the bearer, the selection, the
// e-mail, the projects cache and the user.
TEST_F (AccountTest, RejectedTokenInCloudModeWithoutTrackClearsSelectionAndCache)
{
    logIn();
    processor->setStateProperty ("mode", 1);
    processor->setStateProperty ("selectedProjectId", "p1");
    processor->setStateProperty ("selectedUserAccountId", "account-1");
    processor->setStateProperty ("userEmail", "user@example.com");
    {
        // The projects cache is set under the callback lock, as the processor's own threads also
        // use it.
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->projects = { { "projects", { { "p1", { { "id", "p1" } } } } } };
    }

    cloud.answer ("GET", "/api/v1/me", Reply::json (401, R"({"errors":{}})"));
    processor->syncUser (token);

    ASSERT_TRUE (pumpUntil ([this] { return processor->getSetting ("userToken").isEmpty(); }));
    // The bearer is cleared apart from the setting, so it gets its own wait.
    ASSERT_TRUE (pumpUntil ([this] { return authorizationOf (*processor).isEmpty(); }));

    EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "");
    EXPECT_EQ (processor->getStateProperty ("userEmail").toString(), "");
    EXPECT_EQ (projectsOf (*processor), nlohmann::json::object());

    const auto status = statusOf (*processor);
    EXPECT_EQ (status["internet"], true);
    EXPECT_EQ (status["logged"], false);
    EXPECT_EQ (idsOf (status), nullIds);
    EXPECT_EQ (status["fromAnotherAccount"], false);    // the cleared selection names no account
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        EXPECT_EQ (processor->user, nlohmann::json::object());
    }
}

// With a track selected, logging out keeps the selection, the cache and even the bearer, yet
// removes the stored token.
TEST_F (AccountTest, PageLogoutWithSelectedTrackKeepsSelectionCacheAndBearer)
{
    logIn();
    processor->setStateProperty ("mode", 1);
    processor->setStateProperty ("selectedProjectId", "p1");
    processor->setStateProperty ("selectedTrackId", "t1");
    const nlohmann::json cache { { "projects", { { "p1", { { "id", "p1" } } } } } };
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->projects = cache;
    }

    TriggerRecorder recorder (*processor);
    processor->logout();

    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "t1");
    EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p1");
    EXPECT_EQ (projectsOf (*processor), cache);
    EXPECT_EQ (statusOf (*processor)["logged"], false);
    EXPECT_EQ (authorizationOf (*processor), juce::String ("Bearer " + token));
    EXPECT_TRUE (processor->getSetting ("userToken").isEmpty());
    EXPECT_FALSE (recorder.signals().empty());

    // The token left the shared settings file too.
    juce::PropertiesFile file (processor->getSettingsFile(), KelvoryAudioProcessor::getSettingsOptions());
    EXPECT_EQ (file.getValue ("userToken", "absent"), "");
}

TEST_F (AccountTest, PageLogoutInLocalModeKeepsTheSelection)
{
    logIn();
    processor->setStateProperty ("selectedProjectId", "p1");
    processor->logout();

    EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p1");
    EXPECT_EQ (statusOf (*processor)["logged"], false);
}

TEST_F (AccountTest, EmptyTokenIsStoredAndItsCheckRequestsNothing)
{
    // An empty token is still stored, as a setting with an empty value.
    processor->loginWithToken ({});
    EXPECT_TRUE (ProcessorTestAccess::hasSetting (*processor, "userToken"));
    EXPECT_EQ (processor->getSetting ("userToken", "absent"), "");

    drainSyncPool();
    EXPECT_EQ (cloud.requests().size(), 1u);   // the drain's own check only
}

// Read-only whenever an account is selected, unless logged in with exactly the same account id
// (case included). An empty selection is never read-only.
TEST_F (AccountTest, ReadOnlyRuleTable)
{
    struct Case
    {
        const char* selectedAccount;
        bool logged;
        nlohmann::json userAccountId;
        bool fromAnotherAccount;
    };

    const Case cases[] = {
        { "", false, nullptr, false },
        { "", true, "account-1", false },
        { "", true, "account-2", false },
        { "account-1", false, nullptr, true },
        { "account-1", false, "account-1", true },
        { "account-1", true, "account-1", false },
        { "account-1", true, "account-2", true },
        { "account-1", true, "Account-1", true },
        { "account-1", true, nullptr, true },
        { "42", true, 42, true },       // an account id that is not text counts as empty
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.selectedAccount) + " / " + (c.logged ? "logged" : "out") + " / " + c.userAccountId.dump());
        processor->setStateProperty ("selectedUserAccountId", c.selectedAccount);
        setStatusMember (*processor, "logged", c.logged);
        setStatusMember (*processor, "userAccountId", c.userAccountId);
        // Seeded with the opposite value, so each row proves that updateFromAnotherAccount wrote
        // its result.
        setStatusMember (*processor, "fromAnotherAccount", ! c.fromAnotherAccount);

        processor->updateFromAnotherAccount();
        EXPECT_EQ (statusOf (*processor)["fromAnotherAccount"], c.fromAnotherAccount);
    }

    // A selection that is absent altogether counts as empty.
    ProcessorTestAccess::removeStateProperty (*processor, "selectedUserAccountId");
    setStatusMember (*processor, "fromAnotherAccount", true);
    processor->updateFromAnotherAccount();
    EXPECT_EQ (statusOf (*processor)["fromAnotherAccount"], false);
}

TEST_F (AccountTest, LoginSignalsAndQueuesOneCheck)
{
    cloud.addUser (token, account);
    TriggerRecorder recorder (*processor);
    processor->setStateProperty ("selectedUserAccountId", "account-1");

    processor->loginWithToken (token);

    // Read-only at once (a selection of an account while not yet logged in), before any answer.
    EXPECT_EQ (statusOf (*processor)["fromAnotherAccount"], true);
    EXPECT_EQ (recorder.signals().size(), 2u);

    ASSERT_TRUE (pumpUntil ([this] { return statusOf (*processor)["logged"] == true; }));
    EXPECT_EQ (statusOf (*processor)["fromAnotherAccount"], false);
    EXPECT_EQ (cloud.requests ("GET", "/api/v1/me").size(), 1u);
}

TEST_F (AccountTest, ACheckGoneUnansweredLeavesTheSelectionsAccountUnknownNotAnother)
{
    // A track of the account reopened while the service is out of reach.
    processor->setStateProperty ("selectedUserAccountId", "account-1");
    // The check's connection closes unanswered, so the account behind the selection stays unknown.
    cloud.answer ("GET", "/api/v1/me", Reply::hangUp());
    processor->loginWithToken (token);
    EXPECT_EQ (statusOf (*processor)["fromAnotherAccount"], true);    // nothing known yet

    ASSERT_TRUE (pumpUntil ([this] { return statusOf (*processor)["internet"] == false; }));
    const auto offline = statusOf (*processor);
    EXPECT_EQ (offline["logged"], false);
    EXPECT_EQ (offline["fromAnotherAccount"], false);

    // Logged out by the user, the selection is another account's again, reachable or not.
    processor->logout();
    EXPECT_EQ (statusOf (*processor)["fromAnotherAccount"], true);
}

TEST_F (AccountTest, DestroyingWhileTheCheckHangsReturnsWithinThePoolWait)
{
    // The check never answers, and a second one is queued behind it, before the processor is
    // destroyed.
    cloud.answer ("GET", "/api/v1/me", Reply::hang());
    processor->loginWithToken (token);
    processor->syncUser (token);
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/api/v1/me", 1));

    destroyProcessorWhileBusy();
}

TEST_F (AccountTest, RejectionPostedBeforeDestructionDoesNotReachTheProcessor)
{
    // The 401 is handled on the pool and its logout posted, but the message loop never runs before
    // the processor is gone.
    cloud.answer ("GET", "/api/v1/me", Reply::json (401, "{}"));
    processor->loginWithToken (token);
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/api/v1/me", 1));

    // Let the check post its logout without running the message loop, then destroy.
    ASSERT_TRUE (SyncPoolMarker::waitForQueuedJobs (*processor, 10000));
    destroyProcessorWhileBusy();
}
