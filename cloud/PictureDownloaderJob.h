#pragma once

#include <juce_core/juce_core.h>

class KelvoryAudioProcessor;

/** Downloads one picture of the selected cloud track and stores it upright in the picture maps:
    the full-size image with the downloaded bytes as its data URL and, when the picture has no
    thumbnail yet, a downscaled JPEG thumbnail. The job's name is the picture id, which keeps a
    second job for the same picture out of the pool. */
class PictureDownloaderJob : public juce::ThreadPoolJob
{
public:
    PictureDownloaderJob (const juce::String& name, KelvoryAudioProcessor* owner, const juce::String& idOfPicture);
    ~PictureDownloaderJob() override;

    JobStatus runJob() override;

    const juce::String pictureId;

private:
    /** Weak: a job that outlives the processor's wait for its pools finds it gone. */
    const juce::WeakReference<KelvoryAudioProcessor> weakProcessor;
};
