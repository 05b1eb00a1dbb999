#include "core/AbandonableCall.h"
#include "core/KelvoryAudioProcessor.h"
#include "core/LocalPictureNames.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"
#include "core/QuarterTurns.h"
#include "core/ImageHelpers.h"
#include "core/SavedPictureFile.h"

namespace
{
    /** What the reload found of a picture's saved files. */
    struct FirstSavedFile
    {
        bool found = false;
        juce::File file;
        SavedFileRead outcome = SavedFileRead::missing;
        size_t size = 0;
    };

    /** Reads the first of the picture's saved files into bytes. */
    FirstSavedFile readFirstSavedFile (const juce::File& folder, const juce::String& id,
                                       const juce::StringArray& heldIds, juce::MemoryBlock& bytes)
    {
        const auto files = findLocalPictureFiles (folder, id, heldIds);
        FirstSavedFile first;

        if (files.isEmpty())
            return first;

        first.found = true;
        first.file = files.getFirst();
        first.outcome = readSavedPictureFile (first.file, largestSavedPictureBytes, bytes, first.size);
        return first;
    }
}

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

std::map<juce::String, HeldImage> KelvoryAudioProcessor::copyDisplayedPictures()
{
    const juce::ScopedLock sl (getCallbackLock());
    return cachedImages;
}

void KelvoryAudioProcessor::loadLocalPicturesHD (const std::map<juce::String, HeldImage>& displayed,
                                                 const std::function<bool()>& shouldStop)
{
    const auto stopped = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    if (getSetting ("localSaveFolder").isEmpty())
        return;

    const auto folder = getLocalPicturesFolder (false);

    // The folder may lie on a share that has stopped answering, where looking at it blocks in the
    // kernel: every look at the disk runs where a stop (a close) need not wait for it.
    const auto diskCall = [&shouldStop, &stopped] (auto work)
    {
        auto result = abandonableCall::callUnlessStopped<decltype (work())> (std::move (work), shouldStop);

        if (! result.has_value() && ! stopped())
            juce::Logger::writeToLog ("Full-size pictures not reloaded: the picture folder does not answer");

        return result;
    };

    if (! diskCall ([folder] { return folder.isDirectory(); }).value_or (false))
        return;

    const auto heldIds = getHeldPictureIds();

    // A picture deleted or added anew since the given thumbnails were taken gets nothing; one
    // turned since has another thumbnail, of another count of quarter turns. A file and its
    // picture may be turned differently (a close came between them): what is read is turned as
    // the picture's record asks, and the file follows on the file writer.
    const auto turnsOf = [] (const HeldImage& held)
    {
        const auto* bytes = held.getFileBytes();
        return bytes != nullptr ? QuarterTurns::read (bytes->getData(), bytes->getSize()) : 0;
    };

    const auto isUnchanged = [this, &turnsOf] (const juce::String& id, const HeldImage& thumbnail)
    {
        const auto entry = cachedImages.find (id);
        return entry != cachedImages.end() && (entry->second == thumbnail || turnsOf (entry->second) != turnsOf (thumbnail));
    };

    const auto askedTurns = [this] (const juce::String& id)
    {
        const auto record = localPictures.find (id);
        const auto picture = cachedPictures.find (id);

        if (record != localPictures.end() && record->second.turns)
            return *record->second.turns;

        return picture != cachedPictures.end() ? QuarterTurns::readDataUrl (picture->second) : 0;
    };

    // The turn each picture's full-size picture was made with, and the pictures whose files are
    // to be turned.
    std::map<juce::String, int> loadedTurns;
    juce::StringArray filesToTurn;

    // The full-size pictures are held all together once every file is read: the page receives
    // the full-size map once, when the reload is done, not part of it with each other event.
    std::map<juce::String, DisplayedPicture> loaded;

    // One file, its pixels and their encoding at a time, each in memory kept from one picture to
    // the next: new memory for a 12-megapixel picture costs more than decoding it.
    auto fileBytes = std::make_shared<juce::MemoryBlock>();
    juce::MemoryBlock encoded;
    juce::Image pixels;

    for (const auto& [id, thumbnail] : displayed)
    {
        if (stopped())
            return;

        int turns = 0;

        {
            const juce::ScopedLock sl (getCallbackLock());

            if (! isUnchanged (id, thumbnail))
                continue;

            turns = askedTurns (id);
        }

        const auto saved = diskCall ([folder, id = id, heldIds, fileBytes]
                                     {
                                         return readFirstSavedFile (folder, id, heldIds, *fileBytes);
                                     });

        if (! saved.has_value())
            return;

        if (! saved->found)
            continue;

        if (saved->outcome != SavedFileRead::read)
        {
            juce::Logger::writeToLog ("Full-size reload skipped " + saved->file.getFullPathName() + ": "
                                      + describeSkippedFile (saved->outcome));
            continue;
        }

        if (! decodeUprightPictureInto (fileBytes->getData(), saved->size, pixels) || stopped())
            continue;

        const auto fileTurns = QuarterTurns::read (fileBytes->getData(), saved->size);
        const auto turned = fileTurns == turns ? pixels : applyOrientation (pixels, QuarterTurns::orientationBetween (fileTurns, turns));

        if (fileTurns != turns)
            filesToTurn.add (id);

        juce::MemoryOutputStream stream (encoded, false);

        if (! writeJpeg (turned, stream))
            continue;

        juce::MemoryBlock marked;

        if (turns != 0)
        {
            marked.replaceAll (stream.getData(), stream.getDataSize());
            QuarterTurns::mark (marked, turns);
        }

        // The full-size map holds the picture by the text of its data URL, not by a second copy of
        // its bytes.
        const auto dataUrl = turns != 0 ? jpegDataUrl (marked.getData(), marked.getSize())
                                        : jpegDataUrl (stream.getData(), stream.getDataSize());
        loaded.insert_or_assign (id, DisplayedPicture { HeldImage (dataUrl, turned.getBounds()), dataUrl });
        loadedTurns[id] = turns;
    }

    if (stopped())
        return;

    {
        // The replaced entries end up in loaded and are freed after the lock.
        const juce::ScopedLock sl (getCallbackLock());

        for (auto& [id, picture] : loaded)
        {
            if (! isUnchanged (id, displayed.at (id)))
                continue;

            std::swap (cachedImagesHD[id], picture.image);
            std::swap (cachedPicturesHD[id], picture.dataUrl);

            // Turned while it was being read: the turn asked meanwhile may have found no full-size
            // picture yet.
            if (askedTurns (id) != loadedTurns[id])
                filesToTurn.addIfNotAlreadyThere (id);
        }

        for (int i = filesToTurn.size(); --i >= 0;)
            if (localPictures.count (filesToTurn[i]) == 0 || ! queuedTurns.insert (filesToTurn[i]).second)
                filesToTurn.remove (i);

        // The turn follows the record; a picture without one asks for its displayed picture's.
        for (const auto& id : filesToTurn)
            if (auto& record = localPictures[id]; ! record.turns)
                record.turns = askedTurns (id);
    }

    loaded.clear();

    for (const auto& id : filesToTurn)
        queueTurn (id);

    triggerChange ("picturesHD");
}
