#pragma once

#include <juce_core/juce_core.h>

class KelvoryAudioProcessor;

/** The connection check: "internet" is true exactly when the service root answers 200. */
class InternetCheckJob : public juce::ThreadPoolJob
{
public:
    InternetCheckJob (const juce::String& name, KelvoryAudioProcessor* owner);
    ~InternetCheckJob() override;

    JobStatus runJob() override;

private:
    /** Weak: a job that outlives the processor's wait for its pools finds it gone. */
    const juce::WeakReference<KelvoryAudioProcessor> weakProcessor;
};
