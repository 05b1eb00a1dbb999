#include "core/KelvoryAudioProcessor.h"
#include "core/LocalPictureNames.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"

juce::String KelvoryAudioProcessor::getLocalFolderName (bool create)
{
    // Reading, making and storing the name is one step, so that an instance never gets two names.
    const juce::ScopedLock sl (stateLock);
    const auto stored = parameters.state.getProperty ("localFolderName").toString();

    if (stored.isNotEmpty() || ! create)
        return stored;

    const auto title = parameters.state.getProperty ("localTrackTitle", "Track").toString();
    const auto name = makeLocalFolderName (juce::Time::getCurrentTime(), title, juce::Uuid());
    parameters.state.setProperty ("localFolderName", name, nullptr);
    return name;
}

juce::File KelvoryAudioProcessor::getLocalPicturesFolder (bool create)
{
    if (getSetting ("localSaveFolder").isEmpty())
        setSetting ("localSaveFolder", juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                           .getChildFile (JucePlugin_Name).getFullPathName());

    const auto folderName = getLocalFolderName (create);
    return instanceFolderInside (getSetting ("localSaveFolder"), folderName);
}

juce::StringArray KelvoryAudioProcessor::getHeldPictureIds()
{
    // A plain copy under the lock; an id held in both maps appears twice, which the lookups allow.
    juce::StringArray ids;
    const juce::ScopedLock sl (getCallbackLock());
    ids.ensureStorageAllocated ((int) (cachedImages.size() + localPictures.size()));

    for (const auto& entry : cachedImages)
        ids.add (entry.first);

    for (const auto& entry : localPictures)
        ids.add (entry.first);

    return ids;
}

void KelvoryAudioProcessor::loadLocalPicturesHD()
{
    if (getSetting ("localSaveFolder").isEmpty())
        return;

    const auto folder = getLocalPicturesFolder (false);

    if (! folder.isDirectory())
        return;

    juce::StringArray displayedIds;

    {
        const juce::ScopedLock sl (getCallbackLock());

        for (const auto& entry : cachedImages)
            displayedIds.add (entry.first);
    }

    const auto heldIds = getHeldPictureIds();

    for (const auto& id : displayedIds)
    {
        const auto files = findLocalPictureFiles (folder, id, heldIds);

        if (files.isEmpty())
            continue;

        juce::MemoryBlock bytes;

        if (! files.getFirst().loadFileAsData (bytes))
            continue;

        const auto image = decodeUprightPicture (bytes.getData(), bytes.getSize());

        if (! image.isValid())
            continue;

        // Only the encoded picture is kept: the full-size pixels go when this loop step ends.
        auto picture = encodeDisplayedPicture (image);

        {
            // The replaced entries end up in the locals and are freed after the lock.
            const juce::ScopedLock sl (getCallbackLock());
            std::swap (cachedImagesHD[id], picture.image);
            std::swap (cachedPicturesHD[id], picture.dataUrl);
        }
    }

    triggerChange ("picturesHD");
}
