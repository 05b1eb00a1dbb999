/*
 * Copies a cached picture's held bytes under the callback lock, then gets pixels from them after
 * releasing it; an unknown id gives an invalid image.
 */
#include "core/KelvoryAudioProcessor.h"

juce::Image KelvoryAudioProcessor::getDecodedPicture (const juce::String& id, bool highDefinition)
{
    HeldImage held;

    {
        const juce::ScopedLock sl (getCallbackLock());
        const auto& images = highDefinition ? cachedImagesHD : cachedImages;
        const auto entry = images.find (id);

        if (entry == images.end())
            return {};

        held = entry->second;
    }

    return decodedPictures.getPixels (held);
}
