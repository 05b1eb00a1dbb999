#include "cloud/PictureDownloaderJob.h"
#include "cloud/PictureDownload.h"
#include "cloud/ProjectsCacheLookup.h"
#include "cloud/WebFetch.h"
#include "core/ImageHelpers.h"
#include "core/KelvoryAudioProcessor.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"
#include "core/TextHelpers.h"

namespace
{
    /** The item of the picture in the selected track, when it is still a picture there. */
    const nlohmann::json* findPicture (const nlohmann::json& cache, const CloudSelectionIds& selection, const juce::String& pictureId)
    {
        const auto* items = findTrackItems (cache, selection);
        const auto* item = items != nullptr ? findCacheMember (*items, pictureId) : nullptr;
        return item != nullptr && isPictureItem (*item) ? item : nullptr;
    }
}

PictureDownloaderJob::PictureDownloaderJob (const juce::String& name, KelvoryAudioProcessor* processor, const juce::String& idOfPicture)
    : juce::ThreadPoolJob (name), pictureId (idOfPicture), weakProcessor (processor)
{
}

PictureDownloaderJob::~PictureDownloaderJob() = default;

juce::ThreadPoolJob::JobStatus PictureDownloaderJob::runJob()
{
    auto* processor = weakProcessor.get();

    if (processor == nullptr)
        return jobHasFinished;

    const auto selection = readCloudSelection (*processor);

    if (! selection.isComplete())
        return jobHasFinished;

    juce::String address;

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        const auto* item = findPicture (processor->projects, selection, pictureId);

        if (item == nullptr || processor->cachedImagesHD.count (pictureId) > 0)
            return jobHasFinished;

        const auto* url = findCacheMember (*item, "url");
        const auto* full = url != nullptr ? findCacheMember (*url, "full") : nullptr;

        if (full == nullptr || ! full->is_string())
            return jobHasFinished;

        address = juce::String::fromUTF8 (full->get_ref<const std::string&>().c_str());
    }

    // Only web addresses: an answer of the service must not make the plug-in read local files.
    const auto bytes = downloadPictureBytes (address, {}, serviceTimeoutMilliseconds);

    processor = weakProcessor.get();

    if (! bytes.has_value() || shouldExit() || processor == nullptr)
        return jobHasFinished;

    auto image = decodePicture (bytes->getData(), bytes->getSize());

    if (! image.isValid())
        return jobHasFinished;

    const auto orientation = readJpegOrientation (bytes->getData(), bytes->getSize());

    if (orientation > 1)
        image = applyOrientation (image, orientation);

    auto fullDataUrl = jpegDataUrl (bytes->getData(), bytes->getSize());

    bool needsThumbnail;
    processor = weakProcessor.get();

    if (shouldExit() || processor == nullptr)
        return jobHasFinished;

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        needsThumbnail = processor->cachedImages.count (pictureId) == 0;
    }

    DisplayedPicture thumbnail;

    if (needsThumbnail)
    {
        const auto limit = leadingInteger (processor->getSetting ("resizeMaxDimensionCloud", "1134"));
        thumbnail = encodeDisplayedPicture (downscaleToMaxDimension (image, limit));
    }

    // The full-size picture is kept as the downloaded file, which its data URL carries as well.
    HeldImage full (std::move (*bytes), image.getBounds(), orientation);
    image = {};
    processor = weakProcessor.get();

    if (shouldExit() || processor == nullptr)
        return jobHasFinished;

    auto stored = false;

    {
        // The selection may have changed while the picture downloaded (another track, a switch to
        // local mode, a sync that dropped the item): the picture is then no longer wanted, and
        // storing it would show it beside pictures it does not belong to.
        const juce::ScopedLock stateLock (processor->getStateLock());
        const juce::ScopedLock sl (processor->getCallbackLock());

        if (readCloudSelection (*processor) == selection && findPicture (processor->projects, selection, pictureId) != nullptr)
        {
            if (thumbnail.image.isValid())
            {
                std::swap (processor->cachedImages[pictureId], thumbnail.image);
                std::swap (processor->cachedPictures[pictureId], thumbnail.dataUrl);
            }

            std::swap (processor->cachedImagesHD[pictureId], full);
            std::swap (processor->cachedPicturesHD[pictureId], fullDataUrl);
            stored = true;
        }
    }

    if (stored)
    {
        if (needsThumbnail)
            processor->triggerChange ("pictures");

        processor->triggerChange ("picturesHD");
        processor->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    }

    return jobHasFinished;
}
