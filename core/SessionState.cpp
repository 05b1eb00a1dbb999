#include "core/KelvoryAudioProcessor.h"
#include "core/FullSizeReloadJob.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"
#include "core/QuarterTurns.h"
#include "core/SessionStateBlob.h"
#include "core/TextHelpers.h"

#include <boost/beast/core/detail/base64.hpp>

namespace
{
    namespace base64 = boost::beast::detail::base64;

    constexpr int savedPluginVersion = 8;

    // Sessions hold tens of megabytes of pictures: Beast's Base64 is several times faster than
    // the framework's, which goes through its stream and text classes byte by byte.

    /** Decodes padded Base64 text; false when the text is anything else. */
    bool decodeBase64 (const char* text, size_t length, juce::MemoryBlock& bytes)
    {
        if (length % 4 != 0)
            return false;

        bytes.setSize (base64::decoded_size (length));
        const auto [written, read] = base64::decode (bytes.getData(), text, length);

        // Decoding stops at the padding, which may only fill the last group.
        if (length - read > 2 || std::any_of (text + read, text + length, [] (char c) { return c != '='; }))
            return false;

        bytes.setSize (written);
        return true;
    }

    /** The selected project of the projects cache when it holds the selected version and track. */
    const nlohmann::json* findSelectedProject (const nlohmann::json& cache, const juce::String& projectId,
                                               const juce::String& versionId, const juce::String& trackId)
    {
        const auto child = [] (const nlohmann::json* parent, const char* key) -> const nlohmann::json*
        {
            if (parent == nullptr || ! parent->is_object())
                return nullptr;

            const auto found = parent->find (key);
            return found != parent->end() ? &*found : nullptr;
        };

        const auto* project = child (child (&cache, "projects"), projectId.toRawUTF8());
        const auto* version = child (child (project, "versions"), versionId.toRawUTF8());
        return child (child (version, "tracks"), trackId.toRawUTF8()) != nullptr ? project : nullptr;
    }

    /** The bytes saved for a displayed picture: its thumbnail's own JPEG bytes, or a fresh JPEG
        encoding when it has no usable thumbnail data URL; empty when the image is not valid either. */
    void getPictureBytes (const HeldImage& held, const juce::String& dataUrl, juce::MemoryBlock& bytes)
    {
        const auto payload = dataUrlPayload (dataUrl.toStdString());

        if (decodeBase64 (payload.data(), payload.size(), bytes) && bytes.getSize() > 0)
            return;

        bytes.reset();
        const auto image = held.decode();

        if (image.isValid())
        {
            juce::MemoryOutputStream encoded (bytes, false);
            juce::JPEGImageFormat().writeImageToStream (image, encoded);
        }
    }
}

void KelvoryAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Text typed on the page whose delayed edit has not arrived yet belongs in this save.
    applyDraftsForSave();

    auto saved = copyState();
    const auto mode = (int) getStateProperty ("mode", 1);
    bool local = false;
    bool savePictures = true;
    std::optional<nlohmann::json> project;

    if (mode == 1)
    {
        const auto trackId = saved.getProperty ("selectedTrackId").toString();

        if (trackId.isNotEmpty())
        {
            const auto projectId = getStateProperty ("selectedProjectId").toString();
            const auto versionId = getStateProperty ("selectedVersionId").toString();

            const juce::ScopedLock sl (getCallbackLock());

            if (const auto* found = findSelectedProject (projects, projectId, versionId, trackId))
                project = *found;
        }
        else
        {
            clearSelection (saved);
            clearPictures();
            savePictures = false;
        }
    }
    else if ((int) getStateProperty ("mode", 1) == 2)
    {
        // The copy keeps the selection the tree had; the next blob shows the cleared one.
        local = true;
        clearSelection();
    }

    // Images and data URLs are shared, so these copies are cheap; the encoding happens outside the lock.
    std::map<juce::String, HeldImage> images;
    std::map<juce::String, juce::String> dataUrls;
    std::map<juce::String, LocalPicture> records;

    {
        const juce::ScopedLock sl (getCallbackLock());

        if (savePictures)
        {
            images = cachedImages;
            dataUrls = cachedPictures;
        }

        if (local && ! images.empty())
            records = localPictures;
    }

    if (images.empty())
        resetPictureProperties();

    std::string json;

    if (project.has_value())
        json = project->dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    else if (local && ! images.empty())
        json = SessionStateBlob::localPicturesToJson (records);

    saved.setProperty ("pluginVersion", savedPluginVersion, nullptr);
    saved.removeProperty ("dummy", nullptr);
    saved.removeProperty ("trigger", nullptr);

    SessionStateBlob::Writer writer (destData, saved, json, (int) images.size());
    juce::MemoryBlock bytes;

    for (const auto& [id, image] : images)
    {
        const auto dataUrl = dataUrls.find (id);
        getPictureBytes (image, dataUrl != dataUrls.end() ? dataUrl->second : juce::String(), bytes);
        writer.addPicture (id, bytes.getData(), bytes.getSize());
    }
}

void KelvoryAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto contents = SessionStateBlob::read (data, (size_t) sizeInBytes);

    if (! contents.has_value())
        return;

    // A reload of an earlier restore stops at its next step; it no longer stores anything.
    reloadPool.removeAllJobs (true, 0);

    if (contents->xml != nullptr && contents->xml->hasTagName ("savedParams"))
    {
        bool local = false;

        {
            const juce::ScopedLock sl (getStateLock());
            parameters.replaceState (juce::ValueTree::fromXml (*contents->xml));
            local = (int) parameters.state.getProperty ("mode", 1) == 2;
            parameters.state.setProperty ("mode", local ? 2 : 1, nullptr);
        }

        if (local)
        {
            queueEnableLocal();
        }
        else
        {
            disableLocal();
            updateFromAnotherAccount();
        }
    }

    const auto mode = (int) getStateProperty ("mode", 1);
    std::optional<nlohmann::json> value;
    std::optional<std::map<juce::String, LocalPicture>> records;
    juce::String projectId;

    if (mode == 1)
    {
        const juce::ScopedLock sl (getStateLock());
        const auto& state = parameters.state;

        if (state.getProperty ("selectedProjectId").toString().isNotEmpty()
            && state.getProperty ("selectedVersionId").toString().isNotEmpty()
            && state.getProperty ("selectedTrackId").toString().isNotEmpty())
            projectId = state.getProperty ("selectedProjectId").toString();
    }

    if (projectId.isNotEmpty())
        value = SessionStateBlob::parseJson (contents->json);
    else if (mode == 2)
        if (const auto parsed = SessionStateBlob::parseJson (contents->json))
            records = SessionStateBlob::localPicturesFromJson (*parsed);

    // What the maps held before is released after the lock, so that the lock is held only briefly.
    std::map<juce::String, HeldImage> previousImages;
    std::map<juce::String, juce::String> previousPictures;

    {
        const juce::ScopedLock sl (getCallbackLock());

        if (value.has_value())
        {
            if (! projects.is_object())
                projects = nlohmann::json::object();

            auto& list = projects["projects"];

            if (! list.is_object())
                list = nlohmann::json::object();

            std::swap (list[projectId.toStdString()], *value);
        }

        if (records.has_value())
            std::swap (localPictures, *records);

        std::swap (cachedImages, previousImages);
        std::swap (cachedPictures, previousPictures);
    }

    previousImages.clear();
    previousPictures.clear();

    for (const auto& picture : contents->pictures)
    {
        // A record is the JPEG that will be shown: it is kept as it is, once its data is known to
        // decode (a record that would not decode is dropped).
        const auto size = checkPictureDecodes (picture.bytes, picture.size);

        if (! size.has_value())
            continue;

        HeldImage image (juce::MemoryBlock (picture.bytes, picture.size), *size);
        auto dataUrl = jpegDataUrl (picture.bytes, picture.size);

        const juce::ScopedLock sl (getCallbackLock());
        cachedImages.insert_or_assign (picture.id, std::move (image));
        cachedPictures.insert_or_assign (picture.id, std::move (dataUrl));
    }

    // A session saved while a turn was on its way holds the displayed picture unturned and the
    // orientation asked for in its record: the turn is made now. (The files follow the record
    // when the full-size pictures are read.)
    juce::StringArray toTurn;

    {
        const juce::ScopedLock sl (getCallbackLock());

        for (const auto& [id, record] : localPictures)
            if (const auto picture = cachedPictures.find (id); record.turns && picture != cachedPictures.end()
                    && QuarterTurns::readDataUrl (picture->second) != *record.turns && queuedTurns.insert (id).second)
                toTurn.add (id);
    }

    for (const auto& id : toTurn)
        queueTurn (id);

    if (const auto id = uniqueId.load(); id != 0)
        setStateProperty ("uniqueId", id);

    triggerChange();
    triggerChange ("pictures");

    // Reading, decoding and encoding the full-size files takes long: the host's call returns first.
    if ((int) getStateProperty ("mode", 1) == 2 && getSetting ("localSaveFolder").isNotEmpty())
        reloadPool.addJob (new FullSizeReloadJob (*this), true);
}
