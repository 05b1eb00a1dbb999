#pragma once

#include <juce_core/juce_core.h>

class KelvoryAudioProcessor;

/** The projects sync: fetches the user's projects (and the selected project when the list lacks
    it) and hands the list to the message thread, where setProjects stores it. */
class ProjectsSyncJob : public juce::ThreadPoolJob
{
public:
    ProjectsSyncJob (const juce::String& name, KelvoryAudioProcessor* owner);
    ~ProjectsSyncJob() override;

    JobStatus runJob() override;

private:
    /** Weak: a job that outlives the processor's wait for its pools finds it gone. */
    const juce::WeakReference<KelvoryAudioProcessor> weakProcessor;
};
