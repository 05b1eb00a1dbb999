#pragma once

#include <juce_core/juce_core.h>

class KelvoryAudioProcessor;

/** The user check: asks the service who the token belongs to and updates the status. */
class UserSyncJob : public juce::ThreadPoolJob
{
public:
    UserSyncJob (const juce::String& name, KelvoryAudioProcessor* owner, const juce::String& token);
    ~UserSyncJob() override;

    JobStatus runJob() override;

    const juce::String userToken;

private:
    /** Weak: a job that outlives the processor's wait for its pools finds it gone. */
    const juce::WeakReference<KelvoryAudioProcessor> weakProcessor;
};
