/*
 * Handles login and logout and keeps the account flags in the shared status current. Login stores
 * and saves the token, clears the unanswered-check flag, recomputes whether the selection belongs
 * to another account, and queues a UserSyncJob on the sync pool. Logout clears the user properties
 * in the plugin state, may drop the projects cache, empties the user record and the status fields,
 * and saves an empty token. The user record, status and unanswered flag are touched only under the
 * callback lock; the plugin state properties are touched under the state lock.
 */
#include "core/KelvoryAudioProcessor.h"
#include "cloud/UserSyncJob.h"

void KelvoryAudioProcessor::loginWithToken (const juce::String& token)
{
    setSetting ("userToken", token);
    saveSettings();

    {
        const juce::ScopedLock sl (getCallbackLock());
        // updateFromAnotherAccount reads this flag under the same lock, so it must be cleared
        // before that call below.
        userCheckUnanswered = false;
    }

    updateFromAnotherAccount();
    triggerChange();
    // The sync runs later as a pool job, so the change signal is raised both before it is queued
    // and after.
    syncUser (token);
    triggerChange();
}

void KelvoryAudioProcessor::logout()
{
    clearUserProperties();

    // Without a selected track there is nothing left to show; with one, the instance keeps
    // showing its track.
    if ((int) getStateProperty ("mode") == 1 && getStateProperty ("selectedTrackId").toString().isEmpty())
    {
        clearSelection();

        // The cache is freed after the lock.
        auto cache = nlohmann::json::object();
        const juce::ScopedLock sl (getCallbackLock());
        std::swap (projects, cache);
    }

    // Declared outside the locked block, so the previous user record is destroyed only after the
    // lock is released.
    auto previousUser = nlohmann::json::object();

    {
        const juce::ScopedLock sl (getCallbackLock());
        std::swap (user, previousUser);
        userCheckUnanswered = false;
    }

    setLoggedOut();
    setSetting ("userToken", juce::String());
    saveSettings();
    triggerChange();
}

void KelvoryAudioProcessor::setLoggedOut()
{
    // The change signal follows the status update, so listeners see logged set to false.
    forgetUser();
    triggerChange();
}

void KelvoryAudioProcessor::forgetUser()
{
    {
        const juce::ScopedLock sl (getCallbackLock());
        // The status keys are set to null rather than erased, so readers still find every key.
        user = nlohmann::json::object();

        auto& s = status["status"];
        s["logged"] = false;
        s["userAccountId"] = nullptr;
        s["userId"] = nullptr;
        s["userEmail"] = nullptr;
    }

    updateFromAnotherAccount();
}

void KelvoryAudioProcessor::clearUserProperties()
{
    // These properties live in the plugin state, which is guarded by the state lock, not by the
    // callback lock.
    const juce::ScopedLock sl (stateLock);

    for (const auto* name : { "userAccountId", "userId", "userEmail" })
        parameters.state.setProperty (name, juce::String(), nullptr);
}

void KelvoryAudioProcessor::updateFromAnotherAccount()
{
    const auto selectedAccount = getStateProperty ("selectedUserAccountId").toString().toStdString();

    const juce::ScopedLock sl (getCallbackLock());
    auto& s = status["status"];
    auto fromAnotherAccount = false;

    if (! selectedAccount.empty())
    {
        // Logged out, the selection is another account's; with a token whose check went
        // unanswered, the account is merely unknown until the service answers again.
        if (s["logged"] != true)
        {
            // For example, with a selected account and a token whose check went unanswered, the
            // flag stays false.
            fromAnotherAccount = ! userCheckUnanswered;
        }
        else
        {
            const auto& account = s["userAccountId"];
            // A non-string account id compares as empty, so any non-empty selection then counts as
            // another account's.
            fromAnotherAccount = selectedAccount != (account.is_string() ? account.get<std::string>() : std::string());
        }
    }

    s["fromAnotherAccount"] = fromAnotherAccount;
}

void KelvoryAudioProcessor::syncUser (const juce::String& token)
{
    // The pool deletes the job when it finishes, because true is passed as deleteJobWhenFinished.
    syncPool.addJob (new UserSyncJob ("User sync", this, token), true);
}
