#include "core/KelvoryAudioProcessor.h"
#include "cloud/PictureDownloaderJob.h"
#include "cloud/ProjectsCacheLookup.h"

#include <set>
#include <vector>

void KelvoryAudioProcessor::loadSelectedTrackPictures()
{
    if ((int) getStateProperty ("mode", 2) == 2)
        return;

    const auto selection = readCloudSelection (*this);

    if (! selection.isComplete())
    {
        clearPictures();
        return;
    }

    juce::StringArray missing;
    auto trackFound = false;

    // The entries of pictures no longer in the track are taken out under the lock and freed
    // after it, when these go out of scope.
    std::vector<decltype (cachedImages)::node_type> droppedImages;
    std::vector<decltype (cachedPictures)::node_type> droppedPictures;

    {
        const juce::ScopedLock sl (getCallbackLock());

        if (const auto* items = findTrackItems (projects, selection))
        {
            trackFound = true;
            std::set<juce::String> pictureIds;

            for (const auto& item : *items)
            {
                if (! isPictureItem (item))
                    continue;

                const auto id = juce::String::fromUTF8 (item["id"].get_ref<const std::string&>().c_str());
                pictureIds.insert (id);

                if (cachedImagesHD.count (id) == 0)
                    missing.add (id);
            }

            for (auto it = cachedImages.begin(); it != cachedImages.end();)
            {
                const auto id = it->first;
                ++it;

                if (pictureIds.count (id) == 0)
                {
                    droppedImages.push_back (cachedImages.extract (id));
                    droppedImages.push_back (cachedImagesHD.extract (id));
                    droppedPictures.push_back (cachedPictures.extract (id));
                    droppedPictures.push_back (cachedPicturesHD.extract (id));
                }
            }
        }
    }

    // clearPictures takes the state lock, which comes before the callback lock.
    if (! trackFound)
    {
        clearPictures();
        return;
    }

    for (const auto& id : missing)
        downloadPicture (id);

    triggerChange ("pictures");
}

void KelvoryAudioProcessor::downloadPicture (const juce::String& pictureId)
{
    // The pool's list of names is taken under its own lock; the test and the queueing both run on
    // the message thread, so no second job of the same name can slip in between.
    if (downloadPool.getNamesOfAllJobs (false).contains (pictureId))
        return;

    downloadPool.addJob (new PictureDownloaderJob (pictureId, this, pictureId), true);
}
