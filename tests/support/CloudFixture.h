#pragma once

#include "cloud/ServiceAddresses.h"
#include "cloud/SharedApiRequest.h"
#include "tests/fake-cloud/FakeCloud.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/SyncPoolMarker.h"
#include "tests/support/ServiceOriginForTests.h"

namespace testing_support
{
    /** A fake cloud service for one test; the plug-in's service origin points at it while it lives. */
    class ScopedFakeCloud : public fake_cloud::FakeCloud
    {
    public:
        ScopedFakeCloud()  { overrideServiceOriginForTesting (origin(), socketOrigin()); }
        ~ScopedFakeCloud() { overrideServiceOriginForTesting ({}, {}); }
    };

    /** A copy of the processor's status members, read under the callback lock. */
    inline nlohmann::json statusOf (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return processor.status["status"];
    }

    inline void setStatusMember (KelvoryAudioProcessor& processor, const std::string& key, nlohmann::json value)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.status["status"][key] = std::move (value);
    }

    inline nlohmann::json projectsOf (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return processor.projects;
    }

    inline juce::String authorizationOf (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.apiRequestLock);
        return processor.apiRequest.headers["Authorization"];
    }

    /** A home, a fake cloud, and one processor built after the fake (so that its addresses
        point at it) and destroyed before it. */
    class CloudTest : public ::testing::Test
    {
    protected:
        static inline const std::string token = "token-1";
        static inline const nlohmann::json account { { "id", "user-1" }, { "email", "user@example.com" }, { "account_id", "account-1" } };

        ScopedTemporaryHome home;
        ScopedFakeCloud cloud;
        std::unique_ptr<KelvoryAudioProcessor> processor = std::make_unique<KelvoryAudioProcessor>();

        /** Logs the processor in with the known token and waits until the status says so. */
        void logIn()
        {
            cloud.addUser (token, account);
            processor->loginWithToken (token);
            ASSERT_TRUE (pumpUntil ([this] { return statusOf (*processor)["logged"] == true; }));
        }

        /** Destroys the processor, which must return within the 5000 ms its pools wait for running
            jobs, then runs the message loop, so that anything posted to the destroyed processor
            would run now (and show under the sanitizers). */
        void destroyProcessorWhileBusy()
        {
            const auto started = juce::Time::getMillisecondCounter();
            processor.reset();
            EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
            pumpMessages (200);
        }

        /** Waits until every job queued so far on the sync pool has run. The pool has one
            thread, so a user check queued now runs after them; it logs in the same account with
            a token of its own and is over once the status holds that token's user id. The
            shared "Authorization" header and the status "userId" are put back afterwards. */
        void drainSyncPool()
        {
            static int round = 0;
            const auto marker = "drain-" + std::to_string (++round);
            auto drainUser = account;
            drainUser["id"] = marker;
            cloud.addUser (marker, drainUser);

            const auto authorization = authorizationOf (*processor);
            const auto userId = statusOf (*processor)["userId"];

            processor->syncUser (marker);
            ASSERT_TRUE (pumpUntil ([&] { return statusOf (*processor)["userId"] == marker; }, 10000));

            setApiAuthorization (*processor, authorization);
            setStatusMember (*processor, "userId", userId);
        }
    };
}
