#pragma once

#include "core/HeldImage.h"

#include <juce_core/juce_core.h>
#include <map>

class KelvoryAudioProcessor;

/** The reload of a restored session's full-size pictures from their saved files, run after the
    restore has returned to the host. It takes the displayed pictures as the restore left them, so
    that a picture rotated or deleted afterwards gets no full-size picture from the old file. It
    stops between two steps when its pool asks it to exit (a newer restore, or the processor
    ending). */
class FullSizeReloadJob : public juce::ThreadPoolJob
{
public:
    explicit FullSizeReloadJob (KelvoryAudioProcessor& owner);

    JobStatus runJob() override;

private:
    juce::WeakReference<KelvoryAudioProcessor> processor;
    const std::map<juce::String, HeldImage> restoredPictures;
};
