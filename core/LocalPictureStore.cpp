#include "core/KelvoryAudioProcessor.h"
#include "core/ImageHelpers.h"
#include "core/LocalPictureNames.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"
#include "core/QuarterTurns.h"
#include "core/QueuedJobs.h"
#include "core/SavedPictureFile.h"
#include "core/TextHelpers.h"

namespace
{
    constexpr auto savingFailedMessage = "An error occured while saving the picture locally";
    constexpr auto rotatingFailedMessage = "An error occured while rotating the local picture file";

    void notifyHost (KelvoryAudioProcessor& processor)
    {
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    }

    void reportError (KelvoryAudioProcessor& processor, const char* message)
    {
        processor.addToast ({ { "type", "error" }, { "message", message } });
        processor.triggerChange ("toasts");
    }

    // Rotation and deletion touch saved files only while saving is on and a base folder is set.
    bool savedFilesAreKept (const KelvoryAudioProcessor& processor)
    {
        return processor.getSetting ("localSave", "1") == "1" && processor.getSetting ("localSaveFolder").isNotEmpty();
    }

    /** The "description" member of the extra data: absent when the data is no object (the page's
        adds pass null) or the member is missing or null; a member of another type than text throws
        the JSON type error. */
    std::optional<juce::String> descriptionOf (const nlohmann::json& extraData)
    {
        if (! extraData.is_object())
            return std::nullopt;

        const auto member = extraData.find ("description");

        if (member == extraData.end() || member->is_null())
            return std::nullopt;

        return fromUtf8 (member->get<std::string>());
    }

    /** Writes the received bytes, unchanged, as a picture file in the instance folder; false when
        the file could not be written or would lie outside the base folder. */
    bool saveReceivedPicture (KelvoryAudioProcessor& processor, const juce::String& id, const void* bytes, size_t size)
    {
        try
        {
            const auto folder = processor.getLocalPicturesFolder (true);
            const auto title = processor.getStateProperty ("localTrackTitle", "Track").toString();
            const auto name = localPictureFileName (juce::Time::getCurrentTime(), title, id,
                                                    pictureFileExtension (bytes, size));
            const auto file = pictureFileInside (folder, name);

            if (file == juce::File())
                return false;

            folder.createDirectory();
            return file.replaceWithData (bytes, size);
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    /** Turns one held picture to the given count of quarter turns and makes its data URL anew,
        unless it already has that count or was replaced or removed while it was being turned;
        true when the turned picture was stored. The full-size picture is held by its data URL
        alone, as the reload holds it. Either is decoded here rather than through the decoded
        picture cache, which would keep the old pixels that nothing asks for again. Decodes and
        encodes: runs on the file writer's thread. */
    bool turnHeldPicture (KelvoryAudioProcessor& processor, std::map<juce::String, HeldImage>& images,
                          std::map<juce::String, juce::String>& dataUrls, const juce::String& id, int turns,
                          bool fullSize, juce::Image turnedPixels = {})
    {
        const auto& lock = processor.getCallbackLock();
        HeldImage held;
        int heldTurns = 0;

        {
            const juce::ScopedLock sl (lock);
            const auto entry = images.find (id);

            if (entry == images.end())
                return false;

            held = entry->second;

            if (const auto dataUrl = dataUrls.find (id); dataUrl != dataUrls.end())
                heldTurns = QuarterTurns::readDataUrl (dataUrl->second);
        }

        if (heldTurns == turns || ! held.isValid())
            return false;

        // Pixels turned from the saved file serve only when they are this very picture's size.
        const auto quarter = QuarterTurns::add (turns, -heldTurns) % 2 == 1;
        const auto turnedBounds = quarter ? juce::Rectangle<int> (held.getHeight(), held.getWidth()) : held.getBounds();

        if (turnedPixels.isValid() && turnedPixels.getBounds() != turnedBounds)
            turnedPixels = {};

        if (turnedPixels.isNull())
        {
            const auto pixels = held.decode();

            if (pixels.isNull())
                return false;

            turnedPixels = applyOrientation (pixels, QuarterTurns::orientationBetween (heldTurns, turns));
        }

        auto rotated = encodeDisplayedPicture (turnedPixels, turns);

        if (fullSize)
            rotated.image = HeldImage (rotated.dataUrl, turnedPixels.getBounds());

        {
            // The picture and its data URL change together, so a saved session never holds one
            // turned and the other not. What the swaps take out is freed after the lock.
            const juce::ScopedLock sl (lock);
            const auto entry = images.find (id);

            if (entry == images.end() || entry->second != held)
                return false;

            std::swap (entry->second, rotated.image);
            std::swap (dataUrls[id], rotated.dataUrl);
        }

        return true;
    }

    /** Rewrites each file that is not turned as asked; runs on the file writer's thread. A
        failure is reported while the processor lives. Returns the pixels of the first file as
        written, or a null image when no file was rewritten. */
    juce::Image turnSavedFiles (const juce::WeakReference<KelvoryAudioProcessor>& processor,
                                const juce::Array<juce::File>& files, int turns)
    {
        const auto reportFailure = [&processor]
        {
            if (auto* owner = processor.get())
                reportError (*owner, rotatingFailedMessage);
        };

        juce::Image first;

        try
        {
            for (const auto& file : files)
            {
                juce::MemoryBlock bytes;
                size_t size = 0;

                // A fifo or a device in the file's place would hold the writer, and the close after it.
                if (readSavedPictureFile (file, largestSavedPictureBytes, bytes, size) != SavedFileRead::read)
                    continue;

                const auto fileTurns = QuarterTurns::read (bytes.getData(), size);

                if (fileTurns == turns)
                    continue;

                // The file holds the bytes as received or as turned here before: turned upright first.
                const auto upright = decodeUprightPicture (bytes.getData(), size);

                if (! upright.isValid())
                    continue;

                const auto image = applyOrientation (upright, QuarterTurns::orientationBetween (fileTurns, turns));

                juce::MemoryBlock encoded;
                bool written = false;

                {
                    juce::MemoryOutputStream stream (encoded, false);
                    written = file.getFileExtension().toLowerCase() == ".png"
                                  ? juce::PNGImageFormat().writeImageToStream (image, stream)
                                  : writeJpeg (image, stream);
                }

                if (! written)
                    encoded.reset();

                QuarterTurns::mark (encoded, turns);

                if (encoded.isEmpty() || ! file.replaceWithData (encoded.getData(), encoded.getSize()))
                    reportFailure();
                else if (first.isNull())
                    first = image;
            }
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("Error rotating local picture file: " + juce::String (e.what()));
            reportFailure();
        }

        return first;
    }

    void deleteSavedFiles (const juce::File& folder, const juce::Array<juce::File>& files)
    {
        for (const auto& file : files)
            file.deleteFile();

        // Deleting a folder succeeds only while it is empty.
        if (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            folder.deleteFile();
    }
}

void KelvoryAudioProcessor::queueFileWrite (const juce::String& id, std::function<void()> write)
{
    {
        const juce::ScopedLock sl (getCallbackLock());
        ++pendingFileWrites[id];
    }

    fileWriterPool.addJob ([weak = juce::WeakReference<KelvoryAudioProcessor> (this), id, write = std::move (write)]
    {
        write();

        if (auto* processor = weak.get())
        {
            const juce::ScopedLock sl (processor->getCallbackLock());

            if (const auto entry = processor->pendingFileWrites.find (id); entry != processor->pendingFileWrites.end() && --entry->second <= 0)
                processor->pendingFileWrites.erase (entry);
        }
    });
}

bool KelvoryAudioProcessor::hasPendingFileWrite (const juce::String& id) const
{
    return pendingFileWrites.count (id) != 0;
}

bool KelvoryAudioProcessor::waitForFileWrites (int timeoutMilliseconds)
{
    return waitForQueuedJobs (fileWriterPool, timeoutMilliseconds);
}

bool KelvoryAudioProcessor::addLocalPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json extraData)
{
    if (dataUrl.isEmpty())
        return false;

    // The payload is read in place: a phone photo is megabytes of text.
    const auto* text = dataUrl.toRawUTF8();
    const auto* comma = std::strchr (text, ',');
    juce::MemoryBlock decoded;

    if (comma == nullptr || ! decodeBase64Text (comma + 1, std::strlen (comma + 1), decoded))
        return false;

    const auto maxDimension = getSetting ("resize", "1") == "1"
                                  ? leadingInteger (getSetting ("resizeMaxDimensionLocal", "2268"))
                                  : 0;
    const auto image = decodeUprightThumbnail (decoded.getData(), decoded.getSize(), maxDimension);

    if (! image.isValid())
        return false;

    // Read before the file is saved, so that refused extra data leaves no file behind.
    auto description = descriptionOf (extraData);

    if (getSetting ("localSave", "1") == "1" && ! saveReceivedPicture (*this, id, decoded.getData(), decoded.getSize()))
        reportError (*this, savingFailedMessage);

    auto picture = encodeDisplayedPicture (image);
    LocalPicture record { juce::String (utcTimestamp()), "picture", std::move (description), 0 };

    {
        // What the swaps take out of the maps is freed after the lock.
        const juce::ScopedLock sl (getCallbackLock());
        std::swap (cachedPictures[id], picture.dataUrl);
        std::swap (cachedImages[id], picture.image);
        record.position = (int) localPictures.size();
        std::swap (localPictures[id], record);
    }

    notifyHost (*this);
    return true;
}

bool KelvoryAudioProcessor::addLocalPictureFromUi (const juce::String& id, const juce::String& dataUrl)
{
    const auto added = addLocalPicture (id, dataUrl, nullptr);

    if (added)
    {
        addToast ({ { "type", "success" }, { "message", "A new picture has been added" } });
        notifyHost (*this);
    }
    else
    {
        addToast ({ { "type", "error" }, { "message", "An error occured" } });
    }

    triggerChange();
    triggerChange ("toasts");
    return added;
}

void KelvoryAudioProcessor::moveLocalPictureToPosition (const juce::String& id, int targetPosition)
{
    {
        const juce::ScopedLock sl (getCallbackLock());
        const auto moved = localPictures.find (id);

        if (moved == localPictures.end() || moved->second.position == targetPosition)
            return;

        const auto from = moved->second.position;

        for (auto entry = localPictures.begin(); entry != localPictures.end(); ++entry)
        {
            if (entry == moved)
                continue;

            auto& position = entry->second.position;

            if (targetPosition > from && position > from && position <= targetPosition)
                --position;
            else if (targetPosition < from && position >= targetPosition && position < from)
                ++position;
        }

        moved->second.position = targetPosition;
    }

    notifyHost (*this);
    triggerChange ("pictures");
}

void KelvoryAudioProcessor::rotateLocalPicture (const juce::String& id, bool clockwise)
{
    bool queue = false;

    {
        // Quarter turns add up: each click changes the orientation asked for, and one turn to it
        // at a time is queued per picture, however many clicks come before it runs.
        const juce::ScopedLock sl (getCallbackLock());
        const auto record = localPictures.find (id);

        if (record == localPictures.end())
            return;

        const auto picture = cachedPictures.find (id);
        const auto shown = picture != cachedPictures.end() ? QuarterTurns::readDataUrl (picture->second) : 0;
        const auto asked = record->second.turns.value_or (shown);
        record->second.turns = QuarterTurns::add (asked, clockwise ? 1 : -1);
        queue = queuedTurns.insert (id).second;
    }

    // The saved session holds the orientation asked for from now on.
    notifyHost (*this);

    if (queue)
        queueTurn (id);
}

void KelvoryAudioProcessor::queueTurn (const juce::String& id)
{
    // Turning a picture means decoding and encoding it: the file writer does it, after the work
    // queued on the picture before and before a deletion asked later.
    queueFileWrite (id, [weak = juce::WeakReference<KelvoryAudioProcessor> (this), id]
                    {
                        if (auto* processor = weak.get())
                            processor->turnAsAsked (id);
                    });
}

void KelvoryAudioProcessor::turnAsAsked (const juce::String& id)
{
    int turns = 0;

    {
        // Clicks from here on queue the next turn.
        const juce::ScopedLock sl (getCallbackLock());
        queuedTurns.erase (id);
        const auto record = localPictures.find (id);

        if (record == localPictures.end() || ! record->second.turns)
            return;

        turns = *record->second.turns;
    }

    // The displayed picture comes first, so that the page gets it without waiting for the files.
    const auto changed = turnHeldPicture (*this, cachedImages, cachedPictures, id, turns, false);

    juce::Image filePixels;
    const juce::WeakReference<KelvoryAudioProcessor> weak (this);

    if (savedFilesAreKept (*this))
    {
        try
        {
            const auto folder = getLocalPicturesFolder (true);

            if (folder.isDirectory())
                filePixels = turnSavedFiles (weak, findLocalPictureFiles (folder, id, getHeldPictureIds()), turns);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("Error rotating local picture file: " + juce::String (e.what()));
            reportError (*this, rotatingFailedMessage);
        }
    }

    if (changed || filePixels.isValid())
    {
        notifyHost (*this);
        triggerChange ("pictures");
    }

    // The full-size picture lives in memory only: a closing instance leaves it.
    if (closing.load())
        return;

    turnHeldPicture (*this, cachedImagesHD, cachedPicturesHD, id, turns, true, filePixels);
    triggerChange ("picturesHD");
}

void KelvoryAudioProcessor::deleteLocalPicture (const juce::String& id)
{
    // The entries taken out are freed after the lock, when these go out of scope.
    decltype (localPictures)::node_type record;
    decltype (cachedImages)::node_type image, imageHD;
    decltype (cachedPictures)::node_type picture, pictureHD;

    {
        const juce::ScopedLock sl (getCallbackLock());
        record = localPictures.extract (id);

        if (record.empty())
            return;

        picture = cachedPictures.extract (id);
        image = cachedImages.extract (id);
        imageHD = cachedImagesHD.extract (id);
        pictureHD = cachedPicturesHD.extract (id);

        for (auto& entry : localPictures)
            if (entry.second.position > record.mapped().position)
                --entry.second.position;
    }

    if (savedFilesAreKept (*this))
    {
        try
        {
            const auto folder = getLocalPicturesFolder (true);

            if (folder.isDirectory())
            {
                auto files = findLocalPictureFiles (folder, id, getHeldPictureIds());
                bool rewritePending = false;

                {
                    const juce::ScopedLock sl (getCallbackLock());
                    rewritePending = hasPendingFileWrite (id);
                }

                // After a rewrite still queued, so that the rewrite cannot bring the file back.
                if (rewritePending)
                    queueFileWrite (id, [folder, files] { deleteSavedFiles (folder, files); });
                else
                    deleteSavedFiles (folder, files);
            }
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("Error deleting local picture file: " + juce::String (e.what()));
        }
    }

    notifyHost (*this);
    triggerChange ("pictures");
}

void KelvoryAudioProcessor::editLocalDescription (const juce::String& id, const juce::String& text)
{
    {
        const juce::ScopedLock sl (getCallbackLock());
        const auto record = localPictures.find (id);

        if (record == localPictures.end())
            return;

        if (text.isNotEmpty())
            record->second.description = text;
        else
            record->second.description.reset();
    }

    triggerChange ("pictures");
    notifyHost (*this);
}

nlohmann::json KelvoryAudioProcessor::getLocalPicturesJson()
{
    nlohmann::json result;

    if ((int) getStateProperty ("mode", 1) == 1)
        return result;

    std::vector<std::pair<juce::String, LocalPicture>> records;

    {
        // A displayed picture without a record gets a default one, so the page can handle it.
        const juce::ScopedLock sl (getCallbackLock());

        for (const auto& entry : cachedPictures)
            records.emplace_back (entry.first, localPictures[entry.first]);
    }

    if (records.empty())
        return result;

    const auto folder = getLocalPicturesFolder (true);
    const auto folderFiles = folder.isDirectory() ? folder.findChildFiles (juce::File::findFiles, false, "*")
                                                  : juce::Array<juce::File>();
    auto ids = getHeldPictureIds();

    for (const auto& record : records)
        ids.add (record.first);

    const auto savedFiles = findLocalPictureFilesOfEach (folderFiles, ids);

    for (const auto& [id, record] : records)
    {
        nlohmann::json member { { "id", id.toStdString() },
                                { "inserted_at", record.insertedAt.toStdString() },
                                { "type", record.type.toStdString() },
                                { "position", record.position } };

        if (record.description)
            member["description"] = record.description->toStdString();

        if (const auto files = savedFiles.find (id); files != savedFiles.end())
            member["local_path"] = files->second.getFirst().getFullPathName().toStdString();

        result[id.toStdString()] = std::move (member);
    }

    return result;
}
