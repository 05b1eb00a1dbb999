#include "core/FullSizeReloadJob.h"
#include "core/KelvoryAudioProcessor.h"

FullSizeReloadJob::FullSizeReloadJob (KelvoryAudioProcessor& owner)
    : juce::ThreadPoolJob ("Full-size reload"), processor (&owner), restoredPictures (owner.copyDisplayedPictures())
{
}

juce::ThreadPoolJob::JobStatus FullSizeReloadJob::runJob()
{
    // The processor's destructor waits for this job, which stops within one picture's step.
    if (auto* owner = processor.get())
        owner->loadLocalPicturesHD (restoredPictures, [this] { return shouldExit(); });

    return jobHasFinished;
}
