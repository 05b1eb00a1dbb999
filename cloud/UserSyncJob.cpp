#include "cloud/UserSyncJob.h"
#include "cloud/ServiceAddresses.h"
#include "cloud/ServiceJson.h"
#include "cloud/SharedApiRequest.h"
#include "core/KelvoryAudioProcessor.h"

#include <utility>

UserSyncJob::UserSyncJob (const juce::String& name, KelvoryAudioProcessor* processor, const juce::String& token)
    : juce::ThreadPoolJob (name), userToken (token), weakProcessor (processor)
{
}

UserSyncJob::~UserSyncJob() = default;

juce::ThreadPoolJob::JobStatus UserSyncJob::runJob()
{
    auto* processor = weakProcessor.get();

    if (userToken.isEmpty() || processor == nullptr)
        return jobHasFinished;

    setApiAuthorization (*processor, "Bearer " + userToken);
    const auto answer = copyApiRequest (*processor).get (apiAddress ("/me")).execute();

    // The processor is being destroyed: leave it alone.
    processor = weakProcessor.get();

    if (shouldExit() || processor == nullptr)
        return jobHasFinished;

    // An answer that is JSON but not an object (or null) names no user: it counts like one that
    // is not JSON at all.
    std::optional<nlohmann::json> user;

    if (answer.status == 200)
        if (auto parsed = parseServiceJson (answer.bodyAsString); parsed && (parsed->is_object() || parsed->is_null()))
            user = std::move (parsed);

    // The change signal and the logout are posted once the locks are let go, and the user
    // replaced is freed then too.
    const auto refused = answer.status == 400 || answer.status == 401;
    nlohmann::json previousUser;

    {
        // forgetUser and updateFromAnotherAccount read the state tree inside this section, and the
        // state lock comes before the callback lock.
        const juce::ScopedLock stateSection (processor->getStateLock());
        const juce::ScopedLock sl (processor->getCallbackLock());
        auto& status = processor->status["status"];

        if (answer.status != 0)
            status["internet"] = true;

        processor->userCheckUnanswered = answer.status != 200 && answer.status != 400 && answer.status != 401;

        if (answer.status == 200)
        {
            if (user.has_value())
            {
                previousUser = std::exchange (processor->user, std::move (*user));
                status["logged"] = true;

                const auto& record = processor->user;

                if (record.is_object() && record.contains ("user") && record["user"].is_object())
                {
                    const auto& details = record["user"];

                    if (details.contains ("id") && details["id"].is_string()
                        && details.contains ("email") && details["email"].is_string())
                    {
                        status["userAccountId"] = details.contains ("account_id") ? details["account_id"] : nlohmann::json();
                        status["userId"] = details["id"];
                        status["userEmail"] = details["email"];
                        processor->updateFromAnotherAccount();
                    }
                }
            }
            else
            {
                processor->forgetUser();
            }
        }
        else if (refused)
        {
            status["internet"] = true;
        }
        else
        {
            status["internet"] = false;
            processor->forgetUser();
        }
    }

    if (refused)
        juce::MessageManager::callAsync ([weak = juce::WeakReference<KelvoryAudioProcessor> (processor)]
        {
            if (auto* owner = weak.get())
            {
                owner->logout();
                setApiAuthorization (*owner, {});
            }
        });

    processor->triggerChange();
    return jobHasFinished;
}
