#include "core/FullSizeReloadJob.h"
#include "core/KelvoryAudioProcessor.h"

FullSizeReloadJob::FullSizeReloadJob (KelvoryAudioProcessor& owner)
    : juce::ThreadPoolJob ("Full-size reload"), processor (&owner), restoredPictures (owner.copyDisplayedPictures())
{
}

juce::ThreadPoolJob::JobStatus FullSizeReloadJob::runJob()
{
    // The processor's destructor waits for this job, which stops within one picture's decoding:
    // its reads of the disk run on threads it stops waiting for when told to exit.
    if (auto* owner = processor.get())
        owner->loadLocalPicturesHD (restoredPictures, [this] { return shouldExit(); });

    return jobHasFinished;
}
