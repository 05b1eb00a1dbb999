/*
 * Tests how the processor writes its session into a binary blob and reads one back. The blob holds
 * a size-prefixed XML block of the state tree, then a JSON section (the local picture records in
 * mode 2, or the selected cloud project in mode 1), then a count and the picture records of id and
 * JPEG bytes. takeSnapshot captures everything a restore may change, so the malformed-input tests
 * can show that a rejected blob leaves the instance as it was. The fixture's helpers build typical
 * local and cloud state, and a blob around chosen XML and JSON text. Full-size pictures reload
 * after a restore on another thread and arrive with their own "picturesHD" signal.
 */
#include "core/SessionStateBlob.h"
#include "tests/support/SessionBlobs.h"
#include "tests/support/ProcessorFixture.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"
#include "core/LocalPictureNames.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <thread>

using namespace testing_support;
using namespace session_blobs;

namespace
{
    using RecordFields = std::tuple<juce::String, juce::String, std::optional<juce::String>, int>;

    // Copies each local record's insertedAt, type, description and position under the callback
    // lock, so that records can be compared with ==. turns is not copied, so comparisons made
    // through this function ignore it.
    std::map<juce::String, RecordFields> recordsOf (KelvoryAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.getCallbackLock());
        std::map<juce::String, RecordFields> result;

        for (const auto& [id, r] : p.localPictures)
            result[id] = { r.insertedAt, r.type, r.description, r.position };

        return result;
    }

    // The ids come out in std::map order, which is sorted, so every expected list in these tests
    // is written alphabetically.
    juce::StringArray idsOf (const std::map<juce::String, HeldImage>& images)
    {
        juce::StringArray ids;

        for (const auto& entry : images)
            ids.add (entry.first);

        return ids;
    }

    /** Everything a restore may change. */
    struct Snapshot
    {
        // XML text of a copy of the state tree.
        juce::String state;
        std::map<juce::String, juce::String> pictures;
        // Cached images are compared by id only, so a restore that decodes the same ids again
        // counts as unchanged.
        juce::StringArray images;
        std::map<juce::String, RecordFields> records;
        nlohmann::json projects;

        // Compares all five parts at once through tuples of references.
        bool operator== (const Snapshot& other) const
        {
            return std::tie (state, pictures, images, records, projects)
                == std::tie (other.state, other.pictures, other.images, other.records, other.projects);
        }
    };

    // Records are gathered through recordsOf, which takes the lock on its own. The picture maps,
    // image ids and project cache are then read under one hold of the callback lock.
    Snapshot takeSnapshot (KelvoryAudioProcessor& p)
    {
        Snapshot s;
        s.state = p.copyState().toXmlString();
        s.records = recordsOf (p);
        const juce::ScopedLock sl (p.getCallbackLock());
        s.pictures = p.cachedPictures;
        s.images = idsOf (p.cachedImages);
        s.projects = p.projects;
        return s;
    }

    // One project holding one version with one track t1, which holds a single picture item x1. The
    // cloud tests select p1, v1 and t1 to reach it.
    const nlohmann::json albumProject = nlohmann::json::parse (R"({
        "id": "p1", "title": "Album",
        "versions": { "v1": { "id": "v1", "title": "Mix 1", "inserted_at": "2026-01-02T00:00:00Z",
            "tracks": { "t1": { "id": "t1", "title": "Bass",
                "items": { "x1": { "id": "x1", "type": "picture", "position": 0, "description": null,
                                   "inserted_at": "2026-01-03T00:00:00Z",
                                   "url": { "full": "https://example.invalid/x1.jpg" } } } } } } }
    })");

    // The selection properties. The cloud test with no track expects each of them as an empty
    // attribute in the saved XML.
    const juce::Identifier selectionNames[] = { "selectedUserAccountId", "selectedProjectId", "selectedProjectTitle",
                                                "selectedVersionId", "selectedVersionTitle", "selectedTrackId",
                                                "selectedTrackTitle" };
}

class SessionState : public ProcessorTest
{
protected:
    // Solid JPEGs of three different sizes, so a restored image's bounds show which bytes it came
    // from and whether it was turned.
    const juce::MemoryBlock red = makeJpeg (16, 12, juce::Colours::red);
    const juce::MemoryBlock green = makeJpeg (20, 10, juce::Colours::green);
    const juce::MemoryBlock blue = makeJpeg (8, 24, juce::Colours::blue);

    /** Local mode with three pictures, one of them described. */
    void fillLocal (KelvoryAudioProcessor& p)
    {
        p.setStateProperty ("mode", 2);
        p.setStateProperty ("localFolderName", "Session 1");
        p.setStateProperty ("localTrackTitle", "Lead vocal");
        // The pictures are added out of id order, so the sorted order in the blob comes from the
        // writer. Only b-2 has a description.
        addPicture (p, "b-2", green, makeRecord (1, "Mic placement"));
        addPicture (p, "a-1", red, makeRecord (0));
        addPicture (p, "c-3", blue, makeRecord (2));
    }

    /** Cloud mode with project p1, version v1 and track t1 selected and one cloud picture shown. */
    void fillCloud (KelvoryAudioProcessor& p, const juce::String& trackId = "t1")
    {
        p.setStateProperty ("mode", 1);
        p.setStateProperty ("selectedProjectId", "p1");
        p.setStateProperty ("selectedProjectTitle", "Album");
        p.setStateProperty ("selectedVersionId", "v1");
        // trackId defaults to t1, which albumProject holds; tests pass t2 or an empty id to make
        // the lookup fail.
        p.setStateProperty ("selectedTrackId", trackId);
        // The cache keeps p1 under "projects", which is where the writer looks up the selected
        // project.
        p.projects = { { "projects", { { "p1", albumProject } } } };
        addPicture (p, "x1", red);
    }

    /** A blob with the given XML text, JSON text and one picture "new". */
    juce::MemoryBlock blobWith (const std::string& xmlText, const std::string& json = {})
    {
        // The count of 1 matches the single picture record that follows it.
        return BlobBuilder().xml (xmlText).json (json).int32 (1).picture ("new", green).block();
    }
};

//==============================================================================
TEST_F (SessionState, LocalRoundTripKeepsThumbnailsRecordsAndFolder)
{
    fillLocal (*processor);
    // Set before saving, so the blob holds it even though writing the blob clears the live
    // selection.
    processor->setStateProperty ("selectedTrackId", "t-old");
    const auto blob = save (*processor);

    // A second instance, with a recorder and host notifications attached, restores the blob, so
    // the test can also check what it signals.
    KelvoryAudioProcessor restored;
    TriggerRecorder recorder (restored);
    HostNotifications notifications (restored);
    restore (restored, blob);

    // The thumbnail data URLs come back equal, and the images decode to their original sizes: b-2
    // was green at 20 by 10.
    EXPECT_EQ (restored.cachedPictures, processor->cachedPictures);
    EXPECT_EQ (idsOf (restored.cachedImages), juce::StringArray ({ "a-1", "b-2", "c-3" }));
    EXPECT_EQ (restored.cachedImages["b-2"].getBounds(), juce::Rectangle<int> (0, 0, 20, 10));
    EXPECT_EQ (recordsOf (restored), recordsOf (*processor));
    EXPECT_FALSE (restored.localPictures["a-1"].description.has_value());
    EXPECT_EQ (restored.localPictures["b-2"].description, juce::String ("Mic placement"));

    EXPECT_EQ (restored.getStateProperty ("localFolderName").toString(), "Session 1");
    EXPECT_EQ (restored.getStateProperty ("localTrackTitle").toString(), "Lead vocal");
    EXPECT_TRUE (restored.getStateProperty ("mode").isInt());
    EXPECT_EQ ((int) restored.getStateProperty ("mode"), 2);
    // The version attribute in the blob is "8", and the restored tree takes it.
    EXPECT_EQ (restored.getStateProperty ("pluginVersion").toString(), "8");

    // The blob carries the selection the tree had; writing it cleared the live one.
    EXPECT_EQ (restored.getStateProperty ("selectedTrackId").toString(), "t-old");
    EXPECT_EQ (processor->getStateProperty ("selectedTrackId").toString(), "");

    // A restore raises the generic signal and "pictures" and nothing else, and tells the host
    // nothing.
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "pictures" }));
    EXPECT_EQ (notifications.count, 0);
}

// addLocalPicture scales the thumbnail down so that neither side is over resizeMaxDimensionLocal:
// with 32, the 40 by 80 picture becomes 16 by 32. A restored instance finds the full-size pictures
// again through the folder name saved in the blob.
TEST_F (SessionState, PicturesAddedToTheStoreComeBackWithTheirFullSizeFiles)
{
    processor->setStateProperty ("mode", 2);
    processor->setSetting ("resizeMaxDimensionLocal", "32");
    // The record fields are given as a JSON object. The second picture passes null and so has no
    // description.
    ASSERT_TRUE (processor->addLocalPicture ("a-1", toDataUrl (makeJpeg (64, 48, juce::Colours::red)), { { "description", "Kick" } }));
    ASSERT_TRUE (processor->addLocalPicture ("b-2", toDataUrl (makeJpeg (40, 80, juce::Colours::blue)), nullptr));
    const auto blob = save (*processor);

    // A new instance in the same session: same settings, so the same picture folder.
    KelvoryAudioProcessor restored;
    TriggerRecorder recorder (restored);
    restore (restored, blob);

    EXPECT_EQ (restored.cachedPictures, processor->cachedPictures);
    EXPECT_EQ (recordsOf (restored), recordsOf (*processor));
    EXPECT_EQ (restored.getStateProperty ("localFolderName").toString(),
               processor->getStateProperty ("localFolderName").toString());
    EXPECT_EQ (restored.cachedImages.at ("b-2").getBounds(), juce::Rectangle<int> (0, 0, 16, 32));

    // The host's call returns before the full-size pictures are read back from the instance's
    // folder; they follow with their own signal.
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "pictures" }));
    ASSERT_TRUE (pumpUntil ([&] { return recorder.namedSignals().contains ("picturesHD"); }));

    const juce::ScopedLock sl (restored.getCallbackLock());
    EXPECT_EQ (idsOf (restored.cachedImagesHD), juce::StringArray ({ "a-1", "b-2" }));
    EXPECT_EQ (restored.cachedImagesHD.at ("b-2").getBounds(), juce::Rectangle<int> (0, 0, 40, 80));
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "pictures", "picturesHD" }));
}

// In the folder name, the slash in the title becomes an underscore while the colon, spaces and
// question mark stay, and the title sits between underscores. A picture whose id holds a slash
// must still be found after the restore.
TEST_F (SessionState, AnOriginalSavedUnderATitleWithSeparatorsIsFoundAgainAfterARestore)
{
    processor->setStateProperty ("mode", 2);
    processor->setStateProperty ("localTrackTitle", "AC/DC: Live?");
    processor->setSetting ("resizeMaxDimensionLocal", "16");
    ASSERT_TRUE (processor->addLocalPicture ("1/2", toDataUrl (makeJpeg (48, 32, juce::Colours::red)), nullptr));
    // No toast means the save went through despite the slashes in the id and the title.
    EXPECT_TRUE (processor->takeToasts().empty());
    const auto blob = save (*processor);

    KelvoryAudioProcessor restored;
    TriggerRecorder recorder (restored);
    restore (restored, blob);

    const auto folderName = restored.getStateProperty ("localFolderName").toString();
    EXPECT_TRUE (folderName.contains ("_AC_DC: Live?_")) << folderName;
    // The pictures folder sits directly inside the folder named by the localSaveFolder setting.
    EXPECT_EQ (restored.getLocalPicturesFolder (false).getParentDirectory().getFullPathName(), restored.getSetting ("localSaveFolder"));
    ASSERT_TRUE (pumpUntil ([&] { return recorder.namedSignals().contains ("picturesHD"); }));

    const juce::ScopedLock sl (restored.getCallbackLock());
    ASSERT_EQ (idsOf (restored.cachedImagesHD), juce::StringArray ({ "1/2" }));
    EXPECT_EQ (restored.cachedImagesHD.at ("1/2").getBounds(), juce::Rectangle<int> (0, 0, 48, 32));
}

// Three large pictures are restored, and while their full-size files are still being read, one is
// rotated and one deleted. The reload must not bring the deleted picture back, and must not leave
// an unturned copy of the rotated one.
TEST_F (SessionState, APictureRotatedOrDeletedWhileTheFullSizePicturesLoadGetsNothingStale)
{
    processor->setStateProperty ("mode", 2);
    processor->setSetting ("resizeMaxDimensionLocal", "64");

    // Large enough that reading each back takes a while.
    const auto landscape = makeJpeg (2400, 1600, juce::Colours::orange);

    for (const auto* id : { "a-rotated", "b-deleted", "c-kept" })
        ASSERT_TRUE (processor->addLocalPicture (id, toDataUrl (landscape), nullptr));

    const auto blob = save (*processor);
    processor->setSetting ("localSave", "0");

    KelvoryAudioProcessor restored;
    TriggerRecorder recorder (restored);
    restore (restored, blob);
    restored.rotateLocalPicture ("a-rotated", true);
    restored.deleteLocalPicture ("b-deleted");

    // One "picturesHD" from the rotation, one from the reload, which decodes three photographs
    // (slowly under the sanitizers on a busy machine).
    ASSERT_TRUE (pumpUntil ([&]
    {
        const auto signals = recorder.namedSignals();
        // Counting occurrences rather than calling contains makes the wait go on past the first
        // signal.
        return std::count (signals.begin(), signals.end(), juce::String ("picturesHD")) >= 2;
    }, 60000));

    // A picture turned while its file was read gets its full-size picture, turned.
    ASSERT_TRUE (restored.waitForFileWrites (30000));
    const juce::ScopedLock sl (restored.getCallbackLock());
    EXPECT_EQ (restored.cachedImagesHD.count ("b-deleted"), 0u);
    ASSERT_EQ (restored.cachedImagesHD.count ("a-rotated"), 1u);
    // The 2400 by 1600 landscape, turned a quarter, is taller than it is wide.
    EXPECT_GT (restored.cachedImagesHD.at ("a-rotated").getHeight(), restored.cachedImagesHD.at ("a-rotated").getWidth());

    // The others come back as they always did: upright, as JPEG 0.9 data URLs.
    EXPECT_EQ (restored.cachedPicturesHD.at ("c-kept"),
               encodeDisplayedPicture (decodeUprightPicture (landscape.getData(), landscape.getSize())).dataUrl);
}

// After two rotations and their file writes, the last blob this host saved must restore a-1 and
// b-2 turned (16 by 12 to 12 by 16, and 20 by 10 to 10 by 20) and c-3 unchanged.
TEST_F (SessionState, AHostThatSavesWhenToldOfARotationSavesThePicturesTurned)
{
    fillLocal (*processor);
    processor->setSetting ("localSave", "0");

    // A host that saves the session whenever it is told the session changed, on whichever thread
    // tells it.
    struct SavingHost : juce::AudioProcessorListener
    {
        explicit SavingHost (KelvoryAudioProcessor& p) : processor (p)  { processor.addListener (this); }
        ~SavingHost() override                                          { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Changes to parameters alone are skipped; only changes to other state, such as a
            // rotation, lead to a save.
            if (! details.nonParameterStateChanged)
                return;

            auto blob = save (processor);
            // The notifying thread writes saved, and the mutex guards it against the read further
            // down.
            const std::lock_guard lock (mutex);
            saved = std::move (blob);
        }

        KelvoryAudioProcessor& processor;
        std::mutex mutex;
        juce::MemoryBlock saved;
    } host (*processor);

    processor->rotateLocalPicture ("a-1", true);
    processor->rotateLocalPicture ("b-2", false);
    ASSERT_TRUE (processor->waitForFileWrites (10000));

    KelvoryAudioProcessor restored;

    {
        // Held for the whole restore, so a late notification cannot replace saved while it is
        // being read.
        const std::lock_guard lock (host.mutex);
        restore (restored, host.saved);
    }

    const juce::ScopedLock sl (restored.getCallbackLock());
    EXPECT_EQ (restored.cachedImages.at ("a-1").getBounds(), juce::Rectangle<int> (12, 16));
    EXPECT_EQ (restored.cachedImages.at ("b-2").getBounds(), juce::Rectangle<int> (10, 20));
    EXPECT_EQ (restored.cachedImages.at ("c-3").getBounds(), juce::Rectangle<int> (8, 24));
    EXPECT_EQ (restored.cachedPictures, processor->cachedPictures);
}

// Each round restores a blob of eight large pictures twice and destroys the instance at once, so
// the destruction meets a full-size reload that is still running. Passing means the test neither
// crashed nor hung.
TEST_F (SessionState, AnInstanceEndingDuringTheFullSizeReloadStopsIt)
{
    processor->setStateProperty ("mode", 2);
    const auto large = makeJpeg (2400, 1600, juce::Colours::orange);

    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (processor->addLocalPicture ("p" + juce::String (i), toDataUrl (large), nullptr));

    const auto blob = save (*processor);

    for (int round = 0; round < 3; ++round)
    {
        auto restored = std::make_unique<KelvoryAudioProcessor>();
        restore (*restored, blob);
        restore (*restored, blob);
        restored.reset();
    }

    // Delivers anything the destroyed instances posted while the test is still running.
    pumpMessages (50);
}

TEST_F (SessionState, TheFullSizeReloadSkipsFifosAndHugeFilesAndTheInstanceStillCloses)
{
    processor->setStateProperty ("mode", 2);
    processor->setSetting ("resizeMaxDimensionLocal", "16");

    // Five pictures, each saved with its own file in the instance's folder.
    for (const auto* id : { "a-kept", "b-fifo", "c-link-to-fifo", "d-huge", "e-link-to-file" })
        ASSERT_TRUE (processor->addLocalPicture (id, toDataUrl (makeJpeg (40, 30, juce::Colours::red)), nullptr));

    const auto blob = save (*processor);
    const auto folder = processor->getLocalPicturesFolder (false);
    const auto outside = home.getHome().getChildFile ("elsewhere");
    ASSERT_TRUE (outside.createDirectory());

    // Each saved file but the first is replaced by what a hostile or unlucky folder may hold in
    // its place: a fifo nobody writes to, a link to one, a sparse file of 2 GB; a link to a
    // moved picture is still a picture.
    const auto savedFileOf = [&] (const juce::String& id) { return findLocalPictureFiles (folder, id, {}).getFirst(); };
    const auto fifo = outside.getChildFile ("pipe");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto fifoInPlace = savedFileOf ("b-fifo");
    ASSERT_TRUE (fifoInPlace.deleteFile());
    // The file is deleted first, because mkfifo fails if the name already exists.
    ASSERT_EQ (mkfifo (fifoInPlace.getFullPathName().toRawUTF8(), 0600), 0);

    const auto linkToFifo = savedFileOf ("c-link-to-fifo");
    ASSERT_TRUE (linkToFifo.deleteFile());
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, false));

    const auto huge = savedFileOf ("d-huge");
    // Grows the saved JPEG to 2,000,000,000 bytes in place, so only its size marks it as unusable.
    ASSERT_EQ (truncate (huge.getFullPathName().toRawUTF8(), 2000000000), 0);

    const auto moved = outside.getChildFile ("moved.jpeg");
    const auto linkToFile = savedFileOf ("e-link-to-file");
    ASSERT_TRUE (linkToFile.moveFileTo (moved));
    // The link keeps the original name but points outside the folder, and it is still expected to
    // load.
    ASSERT_TRUE (moved.createSymbolicLink (linkToFile, false));

    // Puts a 120 s bound on the restore and the close, so a read stuck on a fifo is reported
    // rather than leaving the run hanging.
    const Watchdog watchdog (std::chrono::seconds (120), "a restore beside a fifo, and the instance's close");
    auto restored = std::make_unique<KelvoryAudioProcessor>();

    {
        TriggerRecorder recorder (*restored);
        restore (*restored, blob);
        ASSERT_TRUE (pumpUntil ([&] { return recorder.namedSignals().contains ("picturesHD"); }, 60000));

        const juce::ScopedLock sl (restored->getCallbackLock());
        // Only the regular file and the link to a regular file load; the fifo, the link to it and
        // the oversized file are skipped.
        EXPECT_EQ (idsOf (restored->cachedImagesHD), juce::StringArray ({ "a-kept", "e-link-to-file" }));
    }

    // A second restore meets the fifo again while the instance closes.
    restore (*restored, blob);
    restored.reset();
}

// The saved blob is parsed to its last byte and carries the expected magic. Its XML sits on one
// line, opens with the declaration and a savedParams root, and carries the version. Neither the
// "dummy" property nor the trigger left by triggerChange is written.
TEST_F (SessionState, WriterLaysOutTheBlobAndSavesThumbnailBytesUnchanged)
{
    fillLocal (*processor);
    processor->setStateProperty ("dummy", 1);
    processor->triggerChange ("pictures");
    const auto blob = save (*processor);
    const auto parsed = parseBlob (blob);

    EXPECT_EQ (parsed.end, blob.getSize());
    // The magic value the reader checks; the XML-block test below shows that a different value is
    // refused.
    EXPECT_EQ (parsed.magic, 0x21324356u);
    EXPECT_EQ (parsed.textLength, (uint32_t) parsed.xmlBlockSize - 9);
    EXPECT_EQ (parsed.xmlText.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <savedParams ", 0), 0u) << parsed.xmlText;
    EXPECT_EQ (parsed.xmlText.find ('\n'), std::string::npos);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (parsed.xmlText.data(), (int) parsed.xmlText.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("pluginVersion"), "8");
    EXPECT_EQ (xml->getStringAttribute ("mode"), "2");
    EXPECT_EQ (xml->getStringAttribute ("localFolderName"), "Session 1");
    EXPECT_FALSE (xml->hasAttribute ("dummy"));
    EXPECT_FALSE (xml->hasAttribute ("trigger"));

    // The records are sorted by id, with keys sorted inside each one, and a missing description is
    // written as null.
    EXPECT_EQ (parsed.json,
               R"({"a-1":{"description":null,"inserted_at":"2026-03-01T10:00:00Z","position":0,"type":"picture"},)"
               R"("b-2":{"description":"Mic placement","inserted_at":"2026-03-02T10:00:00Z","position":1,"type":"picture"},)"
               R"("c-3":{"description":null,"inserted_at":"2026-03-03T10:00:00Z","position":2,"type":"picture"}})");

    ASSERT_EQ (parsed.pictures.size(), 3u);
    // The thumbnail bytes are saved exactly as given, not encoded again, so they equal the JPEGs
    // passed to addPicture.
    EXPECT_EQ (parsed.pictures[0], std::make_pair (std::string ("a-1"), toString (red)));
    EXPECT_EQ (parsed.pictures[1], std::make_pair (std::string ("b-2"), toString (green)));
    EXPECT_EQ (parsed.pictures[2], std::make_pair (std::string ("c-3"), toString (blue)));

    // Writing cleared the live selection; the next blob carries the cleared properties.
    EXPECT_EQ (parsed.xmlText.find ("selectedTrackId"), std::string::npos);
    // A second save now finds the selection properties present, with empty values.
    EXPECT_NE (parseBlob (save (*processor)).xmlText.find ("selectedTrackId=\"\""), std::string::npos);
}

// Cached images whose data URL is missing, malformed or has an empty payload are encoded afresh
// from the image. An invalid image with no URL is saved as zero bytes, and an invalid image with a
// usable URL saves that URL's bytes.
TEST_F (SessionState, PicturesWithoutUsableThumbnailAreEncodedAfreshOrSavedEmpty)
{
    processor->setStateProperty ("mode", 2);
    const auto image = juce::ImageFileFormat::loadFrom (red.getData(), red.getSize());

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->cachedImages["no-url"] = image;
        processor->cachedImages["bad-payload"] = image;
        processor->cachedImages["empty-payload"] = image;
        processor->cachedImages["no-comma"] = image;
        processor->cachedImages["padding-inside"] = image;
        processor->cachedImages["unpadded"] = image;
        processor->cachedImages["invalid"] = juce::Image();
        processor->cachedImages["invalid-with-url"] = juce::Image();
        processor->cachedPictures["bad-payload"] = "data:image/jpeg;base64,@@@@";
        processor->cachedPictures["empty-payload"] = "data:image/jpeg;base64,";
        processor->cachedPictures["no-comma"] = "data:image/jpeg";
        // The first payload has padding in the middle and the second has none at the end; both
        // count as unusable.
        processor->cachedPictures["padding-inside"] = "data:image/jpeg;base64,QQ==QQ==";
        processor->cachedPictures["unpadded"] = "data:image/jpeg;base64,QUJDRA";
        processor->cachedPictures["invalid-with-url"] = toDataUrl (blue);
    }

    std::map<std::string, std::string> saved;

    for (const auto& [id, bytes] : parseBlob (save (*processor)).pictures)
        saved[id] = bytes;

    // All eight ids are saved, including those with nothing usable.
    ASSERT_EQ (saved.size(), 8u);
    EXPECT_EQ (saved["invalid"], "");
    EXPECT_EQ (saved["invalid-with-url"], toString (blue));

    for (auto* id : { "no-url", "bad-payload", "empty-payload", "no-comma", "padding-inside", "unpadded" })
    {
        const auto& bytes = saved[id];
        ASSERT_GT (bytes.size(), 2u) << id;
        // FF D8 opens every JPEG, and each fresh encoding must also decode to the cached image's
        // size.
        EXPECT_EQ (bytes.substr (0, 2), "\xFF\xD8") << id;
        const auto decoded = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
        EXPECT_EQ (decoded.getBounds(), image.getBounds()) << id;
    }
}

//==============================================================================
TEST_F (SessionState, CloudRoundTripPutsTheSelectedProjectBackUnderItsId)
{
    fillCloud (*processor);
    const auto blob = save (*processor);
    // Exactly the compact dump of albumProject.
    EXPECT_EQ (parseBlob (blob).json, albumProject.dump());

    KelvoryAudioProcessor restored;
    restored.projects = { { "projects", { { "p1", { { "id", "p1" }, { "title", "stale" } } },
                                          { "p9", { { "id", "p9" } } } } } };
    // The picture already present must be gone afterwards, because the restored pictures equal the
    // source's.
    addPicture (restored, "old", blue);
    restore (restored, blob);

    EXPECT_EQ (restored.projects["projects"]["p1"], albumProject);
    EXPECT_EQ (restored.projects["projects"]["p9"], nlohmann::json ({ { "id", "p9" } }));
    EXPECT_EQ (restored.cachedPictures, processor->cachedPictures);
    EXPECT_TRUE (restored.getStateProperty ("mode").isInt());
    EXPECT_EQ ((int) restored.getStateProperty ("mode"), 1);
    EXPECT_EQ (restored.getStateProperty ("selectedTrackId").toString(), "t1");
}

TEST_F (SessionState, CloudTrackMissingFromTheCacheSavesSelectionAndPicturesWithoutJson)
{
    // The caches run from null, through wrong shapes and a version with an empty tracks object, to
    // the full album, which holds t1 but not the selected t2. None of them yields the selected
    // track, so no JSON is saved, but the selection and the displayed picture still are.
    const std::vector<nlohmann::json> caches = {
        nullptr,
        nlohmann::json::array ({ 1 }),
        { { "projects", nlohmann::json::array() } },
        { { "projects", { { "p1", "text" } } } },
        { { "projects", { { "p1", { { "versions", { { "v1", { { "tracks", nlohmann::json::object() } } } } } } } } } },
        { { "projects", { { "p1", albumProject } } } },   // holds t1, not the selected t2
    };

    for (const auto& cache : caches)
    {
        SCOPED_TRACE (cache.dump());
        // Refilled each round because a save clears the live selection.
        fillCloud (*processor, "t2");
        processor->projects = cache;
        const auto parsed = parseBlob (save (*processor));

        EXPECT_EQ (parsed.json, "");
        ASSERT_EQ (parsed.pictures.size(), 1u);
        EXPECT_EQ (parsed.pictures[0].second, toString (red));
        EXPECT_NE (parsed.xmlText.find ("selectedTrackId=\"t2\""), std::string::npos);
        EXPECT_EQ (processor->cachedImages.size(), 1u);
    }
}

// With no track selected in mode 1, the blob has no JSON and no picture records, and every
// selection attribute is written empty. The live pictures, records and displayed-picture
// properties are reset with one "pictures" signal, while the live selection stays.
TEST_F (SessionState, CloudWithoutTrackSavesEmptySelectionAndEmptiesThePictures)
{
    fillCloud (*processor, "");
    // A leftover local record must be removed too.
    processor->localPictures["left-over"] = makeRecord (0);
    processor->setStateProperty ("positions", "[\"x1\"]");
    processor->setStateProperty ("imageIndex", 3);
    TriggerRecorder recorder (*processor);

    const auto blob = save (*processor);
    const auto parsed = parseBlob (blob);

    EXPECT_EQ (parsed.json, "");
    EXPECT_TRUE (parsed.pictures.empty());
    EXPECT_EQ (parsed.end, blob.getSize());

    const auto xml = juce::parseXML (juce::String::fromUTF8 (parsed.xmlText.data(), (int) parsed.xmlText.size()));
    ASSERT_NE (xml, nullptr);

    for (const auto& name : selectionNames)
    {
        EXPECT_TRUE (xml->hasAttribute (name.toString())) << name.toString();
        EXPECT_EQ (xml->getStringAttribute (name.toString()), "") << name.toString();
    }

    EXPECT_TRUE (processor->cachedImages.empty());
    EXPECT_TRUE (processor->cachedPictures.empty());
    EXPECT_TRUE (processor->localPictures.empty());
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "pictures" }));

    // Only the saved copy lost the selection; the live tree had its picture properties reset.
    EXPECT_EQ (processor->getStateProperty ("selectedProjectId").toString(), "p1");
    EXPECT_FALSE (processor->getState().hasProperty ("positions"));
    EXPECT_EQ (processor->getStateProperty ("imageIndex"), juce::var (0));
}

// When nothing is displayed, the saved copy keeps positions and imageIndex as they were, while the
// live tree drops positions and sets imageIndex to 0. Once pictures are shown, positions survives
// a save.
TEST_F (SessionState, WriterResetsPicturePropertiesOnlyWhenNothingIsDisplayed)
{
    processor->setStateProperty ("positions", "[]");
    processor->setStateProperty ("imageIndex", 2);
    const auto parsed = parseBlob (save (*processor));

    // The saved copy still holds what the tree had; the live tree is reset for the next blob.
    EXPECT_NE (parsed.xmlText.find ("positions=\"[]\""), std::string::npos);
    EXPECT_EQ (parsed.json, "");
    EXPECT_FALSE (processor->getState().hasProperty ("positions"));
    EXPECT_EQ (processor->getStateProperty ("imageIndex"), juce::var (0));

    fillLocal (*processor);
    processor->setStateProperty ("positions", "[\"a-1\"]");
    save (*processor);
    EXPECT_EQ (processor->getStateProperty ("positions").toString(), "[\"a-1\"]");
}

//==============================================================================
TEST_F (SessionState, TheRunningInstanceKeepsItsId)
{
    const auto blob = BlobBuilder().xml (stateXml ("mode=\"1\" uniqueId=\"12345\"")).block();

    restore (*processor, blob);
    EXPECT_EQ (processor->getStateProperty ("uniqueId").toString(), "12345");   // no id yet: the saved text stays

    processor->prepareToPlay (48000.0, 512);
    const auto id = processor->uniqueId.load();
    ASSERT_NE (id, 0);
    // The same blob again, but now that prepare has assigned an id, the tree takes the instance's
    // own id as an int in place of the saved 12345.
    restore (*processor, blob);

    EXPECT_TRUE (processor->getStateProperty ("uniqueId").isInt());
    EXPECT_EQ ((int) processor->getStateProperty ("uniqueId"), id);
}

//==============================================================================
TEST_F (SessionState, TooShortBlobsAndXmlBlockSizesOutOfRangeChangeNothing)
{
    const auto xmlText = stateXml ("mode=\"1\" marker=\"new\"");
    // This size makes the block end exactly at the end of the blob, which is the one accepted case
    // at the end.
    const auto blockSize = (int32_t) xmlText.size() + 9;
    const auto block = [&] (int32_t size) { return BlobBuilder().int32 (size).xmlBlock (0x21324356, (uint32_t) xmlText.size() + 1, xmlText).block(); };

    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        { "empty", {} },
        { "three bytes", BlobBuilder().raw (std::string ("\x05\x00\x00", 3)).block() },
        { "size 0", block (0) },
        { "size -1", block (-1) },
        { "size past the end", block (blockSize + 1) },
        { "size INT_MAX", block (INT_MAX) },
        { "size INT_MIN", block (INT_MIN) },
    };

    fillLocal (*processor);
    const auto before = takeSnapshot (*processor);
    TriggerRecorder recorder (*processor);

    for (const auto& [name, blob] : cases)
    {
        SCOPED_TRACE (name);
        // An empty block passes a non-null empty string, so only the later call checks a null
        // pointer.
        processor->setStateInformation (blob.getSize() > 0 ? blob.getData() : "", (int) blob.getSize());
        EXPECT_TRUE (takeSnapshot (*processor) == before);
    }

    // Null data claiming 100 bytes must be refused without being read.
    processor->setStateInformation (nullptr, 100);
    EXPECT_TRUE (takeSnapshot (*processor) == before);
    EXPECT_TRUE (recorder.values.empty());

    // A block that fills the rest exactly is read: the tree is replaced and the pictures emptied.
    restore (*processor, block (blockSize));
    EXPECT_EQ (processor->getStateProperty ("marker").toString(), "new");
    EXPECT_TRUE (processor->cachedImages.empty());
    // The records stay as they were, because this blob has nothing after its XML block; the
    // pictures are emptied all the same.
    EXPECT_EQ (recordsOf (*processor), before.records);
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "pictures" }));
}

// The XML is applied only with the right magic, a text length from 1 to INT_MAX and a savedParams
// root in any letter case that parses. A length reaching past the block is still applied. When the
// XML is refused, the old tree stays, but the picture section is still read: in every case "new"
// replaces "old".
TEST_F (SessionState, XmlBlockIsAppliedOnlyWhenValidAndRootedInSavedParams)
{
    const auto valid = stateXml ("mode=\"2\" marker=\"new\"");
    const auto withLength = [this] (const std::string& text, uint32_t magic, uint32_t length)
    {
        return BlobBuilder().int32 ((int32_t) text.size() + 9).xmlBlock (magic, length, text)
                            .json ({}).int32 (1).picture ("new", green).block();
    };

    // 200000 nested elements that are never closed. The root's attributes still apply, and the
    // check of getNumChildren shows that no child is kept.
    std::string nested = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <savedParams mode=\"2\" marker=\"new\">";

    for (int i = 0; i < 200000; ++i)
        nested += "<a>";

    const std::vector<std::tuple<const char*, std::string, bool>> xmlCases = {
        { "valid", valid, true },
        { "root in capitals", stateXml ("mode=\"2\" marker=\"new\"", "SAVEDPARAMS"), true },
        { "root in mixed case", stateXml ("mode=\"2\" marker=\"new\"", "SavedParams"), true },
        { "another root", stateXml ("mode=\"2\" marker=\"new\"", "otherRoot"), false },
        { "not XML", "hello", false },
        { "declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", false },
        { "cut inside a value", valid.substr (0, valid.size() - 5), false },
        { "self-referencing entity",
          "<!DOCTYPE savedParams [<!ENTITY a \"&&a;\">]><savedParams marker=\"&a;\"/>", false },
        { "deeply nested children", nested, true },
        { "malformed UTF-8 at the end of a value", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <savedParams marker=\"new\xF0", false },
    };

    std::vector<std::tuple<std::string, juce::MemoryBlock, bool>> cases;

    for (const auto& [name, text, applied] : xmlCases)
        cases.emplace_back (name, blobWith (text), applied);

    cases.emplace_back ("wrong magic", withLength (valid, 0x21324357, (uint32_t) valid.size() + 1), false);
    cases.emplace_back ("text length 0", withLength (valid, 0x21324356, 0), false);
    cases.emplace_back ("text length above INT_MAX", withLength (valid, 0x21324356, 0x80000000u), false);
    cases.emplace_back ("text length past the block", withLength (valid, 0x21324356, 100000), true);
    // Eight bytes hold only the magic and the length, leaving no room for any text.
    cases.emplace_back ("block of 8 bytes",
                        BlobBuilder().int32 (8).int32 (0x21324356).int32 (5).json ({}).int32 (1).picture ("new", green).block(), false);

    for (const auto& [name, blob, applied] : cases)
    {
        SCOPED_TRACE (name);
        // Each case starts from mode 1, marker "old" and picture "old", so whether the XML was
        // applied shows in both values.
        processor->replaceState (juce::ValueTree ("savedParams").setProperty ("mode", 1, nullptr)
                                                                 .setProperty ("marker", "old", nullptr));
        addPicture (*processor, "old", red);
        TriggerRecorder recorder (*processor);

        restore (*processor, blob);

        EXPECT_EQ (processor->getStateProperty ("marker").toString(), applied ? "new" : "old");
        EXPECT_EQ ((int) processor->getStateProperty ("mode"), applied ? 2 : 1);
        EXPECT_EQ (processor->getState().getNumChildren(), 0);
        EXPECT_EQ (idsOf (processor->cachedImages), juce::StringArray ({ "new" }));
        EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "pictures" }));
    }
}

// Every property of the tree is copied into the next blob one by one through lists; a crafted
// blob's thousands of attributes would make each later save take seconds.
TEST_F (SessionState, ARestoreKeepsOnlyTheFirstAttributesOfACrowdedRoot)
{
    std::string attributes = "mode=\"2\" localTrackTitle=\"Bass\"";

    for (int i = 0; i < 20000; ++i)
        attributes += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";

    restore (*processor, blobWith (stateXml (attributes)));

    const auto state = processor->getState();
    EXPECT_EQ ((int) state.getProperty ("mode"), 2);
    EXPECT_EQ (state.getProperty ("localTrackTitle").toString(), "Bass");
    EXPECT_EQ (state.getProperty ("a253").toString(), "253");
    EXPECT_FALSE (state.hasProperty ("a254"));
    EXPECT_FALSE (state.hasProperty ("a19999"));
    EXPECT_LE (state.getNumProperties(), 260);

    const auto saved = juce::parseXML (juce::String (parseBlob (save (*processor)).xmlText));
    ASSERT_NE (saved, nullptr);
    EXPECT_LE (saved->getNumAttributes(), 260);
    EXPECT_EQ (saved->getStringAttribute ("localTrackTitle"), "Bass");
}

//==============================================================================
TEST_F (SessionState, LocalJsonSectionReplacesRecordsOnlyWhenItParsesAsAnObject)
{
    const std::string good = R"({"inserted_at":"t","type":"picture","position":4})";
    const std::vector<std::tuple<const char*, std::string, std::vector<juce::String>>> cases = {
        { "empty", "", { "a-1", "b-2", "c-3" } },
        { "not JSON", "{\"a\":", { "a-1", "b-2", "c-3" } },
        { "an array", "[1,2]", { "a-1", "b-2", "c-3" } },
        { "nested too deep", "{\"ok\":" + std::string (70, '[') + std::string (70, ']') + "}", { "a-1", "b-2", "c-3" } },
        { "empty object", "{}", {} },
        { "malformed records left out",
          "{\"ok\":" + good + ",\"not-object\":5,\"no-type\":{\"inserted_at\":\"t\",\"position\":1},"
          "\"type-not-text\":{\"inserted_at\":\"t\",\"type\":1,\"position\":1},"
          "\"position-text\":{\"inserted_at\":\"t\",\"type\":\"picture\",\"position\":\"1\"},"
          "\"no-position\":{\"inserted_at\":\"t\",\"type\":\"picture\"},"
          "\"description-number\":{\"inserted_at\":\"t\",\"type\":\"picture\",\"position\":1,\"description\":2}}",
          { "ok" } },
        { "text ends at a zero byte", "{\"ok\":" + good + "}" + std::string (1, '\0') + "garbage", { "ok" } },
        { "id holding a NUL left out", "{\"ok\":" + good + ",\"nul\\u0000/../x\":" + good + "}", { "ok" } },
    };

    for (const auto& [name, json, expected] : cases)
    {
        SCOPED_TRACE (name);
        // Cleared and refilled so that each case starts from the same three records.
        processor->localPictures.clear();
        fillLocal (*processor);
        restore (*processor, blobWith (stateXml ("mode=\"2\""), json));

        juce::StringArray ids;

        for (const auto& entry : recordsOf (*processor))
            ids.add (entry.first);

        EXPECT_EQ (ids, juce::StringArray (expected.data(), (int) expected.size()));
        EXPECT_EQ (idsOf (processor->cachedImages), juce::StringArray ({ "new" }));
    }
}

TEST_F (SessionState, ASessionOfAHundredThousandPictureRecordsRestoresThemAll)
{
    std::map<juce::String, LocalPicture> records;

    // Positions cycle from 0 to 8 through i % 9, so p99999 gets 99999 % 9 = 0.
    for (int i = 0; i < 100000; ++i)
        records.emplace ("p" + juce::String (i), makeRecord (i % 9, "Take " + juce::String (i)));

    // All hundred thousand records must come back: unlike the root's attributes, the records are
    // not cut off at this count.
    restore (*processor, blobWith (stateXml ("mode=\"2\""), SessionStateBlob::localPicturesToJson (records)));

    const juce::ScopedLock sl (processor->getCallbackLock());
    ASSERT_EQ (processor->localPictures.size(), records.size());
    EXPECT_EQ (processor->localPictures["p99999"].description, juce::String ("Take 99999"));
    EXPECT_EQ (processor->localPictures["p99999"].position, 99999 % 9);
}

TEST_F (SessionState, LocalRecordFieldsAreConvertedAsTheSectionDefines)
{
    const auto record = [] (const std::string& position, const std::string& description)
    {
        return "{\"inserted_at\":\"2026\",\"type\":\"picture\",\"position\":" + position
             + (description.empty() ? std::string() : ",\"description\":" + description) + "}";
    };

    // The orientation asked for: a whole count of quarter turns from 0 to 3, anything else left out.
    const auto turned = [&record] (const std::string& turns)
    {
        const auto text = record ("0", "");
        // Drops the record's closing brace so that a turns field can be appended.
        return text.substr (0, text.size() - 1) + ",\"turns\":" + turns + "}";
    };

    // Positions from true and false become 1 and 0. Fractions are cut toward zero (2.9 to 2, -2.9
    // to -2), and values outside int clamp, so 5000000000 and 1e300 become INT_MAX and -1e300
    // becomes INT_MIN. A null description means none.
    const auto json = "{\"true\":" + record ("true", "") + ",\"false\":" + record ("false", "null")
                    + ",\"fraction\":" + record ("2.9", "\"Drums\"") + ",\"negative\":" + record ("-2.9", "")
                    + ",\"huge\":" + record ("1e300", "") + ",\"tiny\":" + record ("-1e300", "")
                    + ",\"big\":" + record ("5000000000", "")
                    + ",\"turned\":" + turned ("3") + ",\"four\":" + turned ("4") + ",\"minus\":" + turned ("-1")
                    + ",\"half\":" + turned ("1.5") + ",\"text\":" + turned ("\"2\"") + "}";

    processor->setStateProperty ("mode", 2);
    restore (*processor, blobWith (stateXml ("mode=\"2\""), json));
    auto& records = processor->localPictures;

    EXPECT_EQ (records["true"].position, 1);
    EXPECT_EQ (records["false"].position, 0);
    EXPECT_EQ (records["fraction"].position, 2);
    EXPECT_EQ (records["negative"].position, -2);
    EXPECT_EQ (records["huge"].position, INT_MAX);
    EXPECT_EQ (records["tiny"].position, INT_MIN);
    EXPECT_EQ (records["big"].position, INT_MAX);
    EXPECT_FALSE (records["true"].description.has_value());
    EXPECT_FALSE (records["false"].description.has_value());
    EXPECT_EQ (records["fraction"].description, juce::String ("Drums"));
    EXPECT_EQ (records["fraction"].insertedAt, "2026");
    EXPECT_EQ (records["fraction"].type, "picture");
    EXPECT_EQ (records["turned"].turns, 3);
    EXPECT_EQ (records["true"].turns, std::nullopt);

    for (const auto* id : { "four", "minus", "half", "text" })
        EXPECT_EQ (records[id].turns, std::nullopt) << id;
}

// In mode 1, with project, version and track all selected, the JSON is stored under "projects" by
// the selected project id. A cache or "projects" entry that is not an object is rebuilt, while
// other keys and projects are kept. A missing selection, unparsable or too-deep JSON, or mode 2
// leaves a null cache null.
TEST_F (SessionState, CloudJsonSectionIsStoredOnlyWithAFullSelection)
{
    const auto projectText = albumProject.dump();
    const auto selected = "mode=\"1\" selectedProjectId=\"p1\" selectedVersionId=\"v1\" selectedTrackId=\"t1\"";

    struct Case { const char* name; nlohmann::json cacheBefore; std::string attributes; std::string json; nlohmann::json cacheAfter; };
    const std::vector<Case> cases = {
        { "stored into a null cache", nullptr, selected, projectText, { { "projects", { { "p1", albumProject } } } } },
        { "cache not an object", nlohmann::json::array ({ 1 }), selected, projectText, { { "projects", { { "p1", albumProject } } } } },
        { "projects not an object", { { "projects", 5 }, { "other", 1 } }, selected, projectText,
          { { "projects", { { "p1", albumProject } } }, { "other", 1 } } },
        { "replaces only its id", { { "projects", { { "p1", 1 }, { "p2", 2 } } } }, selected, projectText,
          { { "projects", { { "p1", albumProject }, { "p2", 2 } } } } },
        { "no track selected", nullptr, "mode=\"1\" selectedProjectId=\"p1\" selectedVersionId=\"v1\"", projectText, nullptr },
        { "no version selected", nullptr, "mode=\"1\" selectedProjectId=\"p1\" selectedTrackId=\"t1\"", projectText, nullptr },
        { "not JSON", nullptr, selected, "{\"id\":", nullptr },
        { "nested too deep", nullptr, selected, std::string (100, '[') + std::string (100, ']'), nullptr },
        { "local mode ignores projects", nullptr, "mode=\"2\" selectedProjectId=\"p1\" selectedVersionId=\"v1\" selectedTrackId=\"t1\"",
          projectText, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->projects = c.cacheBefore;
        restore (*processor, blobWith (stateXml (c.attributes), c.json));
        EXPECT_EQ (processor->projects, c.cacheAfter);
    }
}

//==============================================================================
TEST_F (SessionState, PictureRecordsAreRestoredOneByOneAndBadOnesSkipped)
{
    const auto xmlText = stateXml ("mode=\"1\"");
    const juce::MemoryBlock notAPicture ("not a picture", 13);

    struct Case { const char* name; juce::MemoryBlock blob; juce::StringArray ids; };
    const std::vector<Case> cases = {
        { "size 0 skipped", BlobBuilder().xml (xmlText).json ({}).int32 (2).picture ("empty", {}).picture ("a", red).block(), { "a" } },
        { "undecodable skipped", BlobBuilder().xml (xmlText).json ({}).int32 (2).picture ("bad", notAPicture).picture ("a", red).block(), { "a" } },
        { "negative size skipped", BlobBuilder().xml (xmlText).json ({}).int32 (2).raw (std::string ("neg\0", 4)).int32 (-5)
                                                .picture ("a", red).block(), { "a" } },
        { "negative count", BlobBuilder().xml (xmlText).json ({}).int32 (-1).picture ("a", red).block(), {} },
        { "count below the records", BlobBuilder().xml (xmlText).json ({}).int32 (1).picture ("a", red).picture ("b", green).block(), { "a" } },
        { "count above the records", BlobBuilder().xml (xmlText).json ({}).int32 (9).picture ("a", red).picture ("b", green).block(), { "a", "b" } },
        { "size past the end dropped", BlobBuilder().xml (xmlText).json ({}).int32 (2).picture ("a", red)
                                                    .raw (std::string ("b\0", 2)).int32 ((int32_t) green.getSize() + 1).raw (green).block(), { "a" } },
        { "id not UTF-8 skipped", BlobBuilder().xml (xmlText).json ({}).int32 (2).picture ("\xC3\x28", red).picture ("b", green).block(), { "b" } },
        { "later duplicate wins", BlobBuilder().xml (xmlText).json ({}).int32 (2).picture ("a", red).picture ("a", green).block(), { "a" } },
        { "undecodable duplicate keeps the first", BlobBuilder().xml (xmlText).json ({}).int32 (2).picture ("a", red)
                                                                .picture ("a", notAPicture).block(), { "a" } },
        { "count cut short", BlobBuilder().xml (xmlText).json ({}).raw (std::string ("\x01\x00", 2)).block(), {} },
        { "no pictures block", BlobBuilder().xml (xmlText).json ({}).block(), {} },
        { "id running to the end", BlobBuilder().xml (xmlText).json ({}).int32 (1).raw ("abc").block(), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // "old" is added before each case and must not survive any restore.
        addPicture (*processor, "old", blue);
        restore (*processor, c.blob);
        EXPECT_EQ (idsOf (processor->cachedImages), c.ids);

        for (const auto& [id, url] : processor->cachedPictures)
            EXPECT_TRUE (url.startsWith ("data:image/jpeg;base64,"));
    }

    // Checks which bytes won, not just the id: green from the later duplicate, and red kept when
    // the later one cannot be decoded.
    restore (*processor, BlobBuilder().xml (xmlText).json ({}).int32 (2).picture ("a", red).picture ("a", green).block());
    EXPECT_EQ (processor->cachedPictures["a"], toDataUrl (green));
    restore (*processor, BlobBuilder().xml (xmlText).json ({}).int32 (2).picture ("a", red).picture ("a", notAPicture).block());
    EXPECT_EQ (processor->cachedPictures["a"], toDataUrl (red));
}

TEST_F (SessionState, DamagedJpegRecordsAreSkippedWithoutCrashing)
{
    // Found by the fuzzer: the framework's own JPEG decoder carries on after the library reports
    // either of these as damaged, and divides by zero or reads through a null pointer. Overwritten
    // table values still make a readable picture; a broken marker does not.
    auto damagedTables = toString (makeJpeg (8, 8, juce::Colours::red));
    auto damagedMarker = damagedTables;
    // Finds the second quantization-table marker, searching from two bytes past the first.
    const auto secondTable = damagedTables.find ("\xFF\xDB", damagedTables.find ("\xFF\xDB") + 2);
    ASSERT_NE (secondTable, std::string::npos);
    // Six bytes past the marker lands inside the table values, which are overwritten with 40 bytes
    // of 'c'.
    damagedTables.replace (secondTable + 6, 40, std::string (40, 'c'));
    // Swapping the two bytes breaks the marker itself.
    std::swap (damagedMarker[secondTable], damagedMarker[secondTable + 1]);

    restore (*processor, BlobBuilder().xml (stateXml ("mode=\"1\"")).json ({}).int32 (3)
                                      .picture ("tables", juce::MemoryBlock (damagedTables.data(), damagedTables.size()))
                                      .picture ("marker", juce::MemoryBlock (damagedMarker.data(), damagedMarker.size()))
                                      .picture ("fine", red).block());

    // The sorted ids show that the readable damaged copy loads and the one with the broken marker
    // is skipped.
    EXPECT_EQ (idsOf (processor->cachedImages), juce::StringArray ({ "fine", "tables" }));
}

// A restore replaces the thumbnails but leaves both full-size maps as they were, including an
// entry whose id the blob does not hold.
TEST_F (SessionState, FullSizePicturesAreNotEmptiedByARestore)
{
    fillLocal (*processor);
    const auto blob = save (*processor);
    const auto big = juce::ImageFileFormat::loadFrom (blue.getData(), blue.getSize());

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->cachedImagesHD = { { "a-1", big }, { "gone", big } };
        processor->cachedPicturesHD = { { "a-1", "hd-a" }, { "gone", "hd-gone" } };
    }

    restore (*processor, blob);

    EXPECT_EQ (idsOf (processor->cachedImagesHD), juce::StringArray ({ "a-1", "gone" }));
    EXPECT_EQ (processor->cachedPicturesHD["gone"], "hd-gone");
}

// Feeds every prefix of a valid blob, from 0 bytes to all of it. A prefix shorter than the XML
// block changes nothing, the records come back once the JSON section is whole, and only picture
// records that lie wholly inside the prefix load.
TEST_F (SessionState, EveryTruncationOfAValidBlobRestoresOnlyWhatIsWhole)
{
    fillLocal (*processor);
    const auto blob = save (*processor);
    const auto parsed = parseBlob (blob);
    const auto savedRecords = recordsOf (*processor);

    // Each section ends after 4 bytes of size or count plus its contents. Each record then adds
    // its id, a terminator, a 4-byte size and its bytes: for example, a-1 with N bytes adds 3 + 1
    // + 4 + N.
    const auto xmlEnd = 4 + (size_t) parsed.xmlBlockSize;
    const auto jsonEnd = xmlEnd + 4 + parsed.json.size();
    std::vector<std::pair<size_t, juce::String>> recordEnds;
    auto at = jsonEnd + 4;

    for (const auto& [id, bytes] : parsed.pictures)
    {
        at += id.size() + 1 + 4 + bytes.size();
        recordEnds.emplace_back (at, juce::String (id));
    }

    const auto baseline = juce::ValueTree ("savedParams").setProperty ("mode", 2, nullptr).setProperty ("marker", "old", nullptr);
    const auto oldPicture = makeJpeg (4, 4, juce::Colours::white);

    for (size_t size = 0; size <= blob.getSize(); ++size)
    {
        SCOPED_TRACE (size);
        // Each prefix starts from the same baseline tree, one old picture and record position 7,
        // so that takeSnapshot can show when nothing changed.
        processor->replaceState (baseline.createCopy());

        {
            const juce::ScopedLock sl (processor->getCallbackLock());
            processor->cachedImages.clear();
            processor->cachedPictures.clear();
            processor->localPictures.clear();
        }

        addPicture (*processor, "old", oldPicture, makeRecord (7));
        const auto before = takeSnapshot (*processor);
        TriggerRecorder recorder (*processor);

        restore (*processor, blob, size);

        if (size < xmlEnd)
        {
            EXPECT_TRUE (takeSnapshot (*processor) == before);
            EXPECT_TRUE (recorder.values.empty());
            continue;
        }

        // Any prefix that holds the whole XML block applies it, whatever follows.
        EXPECT_EQ (processor->getStateProperty ("localFolderName").toString(), "Session 1");
        // Until the JSON section is whole, the old records stay.
        EXPECT_EQ (recordsOf (*processor), size >= jsonEnd ? savedRecords : before.records);

        juce::StringArray whole;

        for (const auto& [end, id] : recordEnds)
            if (end <= size)
                whole.add (id);

        EXPECT_EQ (idsOf (processor->cachedImages), whole);
        EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "pictures" }));
    }
}

//==============================================================================
TEST_F (SessionState, SaveAndRestoreOnHostThreadsBesideTheAudioAndMessageThreads)
{
    // A host thread runs a hundred restores and saves while another thread keeps taking the
    // callback lock, as the audio side does, and the main thread pumps messages. Afterwards the
    // session must still hold its three records and pictures.
    fillLocal (*processor);
    const auto blob = save (*processor);
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        while (! done)
        {
            // Takes and releases the lock in a tight loop to compete with restore and save.
            const juce::ScopedLock sl (processor->getCallbackLock());
            (void) processor->cachedImages.size();
        }
    });

    std::thread host ([&]
    {
        for (int i = 0; i < 100; ++i)
        {
            restore (*processor, blob);
            save (*processor);
        }

        done = true;
    });

    // The main thread keeps delivering messages while the host thread runs, so anything posted
    // during the restores gets handled.
    while (! done)
        pumpMessages (1);

    host.join();
    audio.join();
    pumpMessages (50);

    EXPECT_EQ (recordsOf (*processor).size(), 3u);
    EXPECT_EQ (idsOf (processor->cachedImages), juce::StringArray ({ "a-1", "b-2", "c-3" }));
}
