#include "core/KelvoryAudioProcessor.h"
#include "cloud/ProjectsSyncJob.h"

void KelvoryAudioProcessor::syncProjects()
{
    syncPool.addJob (new ProjectsSyncJob ("Projects sync", this), true);
}

void KelvoryAudioProcessor::setProjects (nlohmann::json list)
{
    {
        const juce::ScopedLock sl (getCallbackLock());
        projects = std::move (list);
        status["status"]["lastSync"] = juce::Time::getCurrentTime().toISO8601 (true).toStdString();
    }

    triggerChange();
    loadSelectedTrackPictures();
}
