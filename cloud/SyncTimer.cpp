#include "core/KelvoryAudioProcessor.h"
#include "cloud/InternetCheckJob.h"

void KelvoryAudioProcessor::timerCallback()
{
    // No network traffic or JSON work while the host plays or records.
    if (isHostPlaying())
        return;

    syncPool.addJob (new InternetCheckJob ("Internet check sync", this), true);
    syncUser (getSetting ("userToken"));

    if ((int) getStateProperty ("mode", 2) == 1)
        syncProjects();
}
