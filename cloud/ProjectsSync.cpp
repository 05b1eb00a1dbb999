#include "core/KelvoryAudioProcessor.h"
#include "cloud/ProjectsSyncJob.h"

void KelvoryAudioProcessor::syncProjects()
{
    syncPool.addJob (new ProjectsSyncJob ("Projects sync", this), true);
}

void KelvoryAudioProcessor::setProjects (nlohmann::json list)
{
    {
        // The cache replaced ends up in list, freed after the lock.
        const juce::ScopedLock sl (getCallbackLock());
        std::swap (projects, list);
        status["status"]["lastSync"] = juce::Time::getCurrentTime().toISO8601 (true).toStdString();
    }

    triggerChange();
    loadSelectedTrackPictures();
}
