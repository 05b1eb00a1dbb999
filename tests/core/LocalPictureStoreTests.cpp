/*
 * Tests the processor's local picture store end to end. Adding a picture from a data URL decodes
 * it, turns it upright, may shrink it for display, keeps the received bytes in a file, and stores
 * a record, a cached image and a data URL under the callback lock. Moving, deleting and describing
 * change those records and notify the host. Rotating queues work for a background file writer,
 * which rewrites the file and then replaces the displayed and full-size pictures. The later tests
 * close processors mid-write and reopen saved sessions to check that files, caches and session
 * still agree.
 */
#include "core/ImageHelpers.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"
#include "core/QuarterTurns.h"
#include "tests/support/ProcessorTestAccess.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace testing_support;

namespace
{
    // Names of the direct children, sorted so comparisons and failure messages do not depend on
    // directory order.
    juce::StringArray namesIn (const juce::File& folder, int whatToFind = juce::File::findFilesAndDirectories)
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (whatToFind, false, "*"))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    juce::StringArray filesBelow (const juce::File& folder)
    {
        juce::StringArray names;

        // Recurses and gives paths relative to the folder, so the generated instance folder name
        // shows in each entry.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
            names.add (f.getRelativePathFrom (folder));

        names.sort (false);
        return names;
    }

    class LocalStore : public ProcessorTest
    {
    protected:
        LocalStore()
        {
            // Mode 2 is the local mode; in mode 1 the page JSON is null, as a test below shows.
            processor->setStateProperty ("mode", 2);
        }

        juce::File baseFolder() const      { return juce::File (processor->getSetting ("localSaveFolder")); }
        juce::File instanceFolder() const  { return processor->getLocalPicturesFolder (false); }

        bool add (const juce::String& id, const Bytes& bytes, nlohmann::json extra = nullptr)
        {
            // Wraps the bytes as a data URL, the form the processor receives; extra defaults to
            // JSON null.
            return processor->addLocalPicture (id, dataUrl (bytes), std::move (extra));
        }

        /** Records with the given positions and small displayed pictures, without decoding. */
        void holdRecords (std::initializer_list<std::pair<const char*, int>> records)
        {
            // Writes straight into the maps under the callback lock and skips decoding and files,
            // so the data URL here is never decoded.
            const juce::ScopedLock sl (processor->getCallbackLock());

            for (const auto& [id, position] : records)
            {
                processor->localPictures[id] = LocalPicture { "2024-05-01T13:45:07Z", "picture", std::nullopt, position };
                processor->cachedImages[id] = juce::Image (juce::Image::RGB, 4, 3, true);
                processor->cachedPictures[id] = "data:image/jpeg;base64,AA==";
            }
        }

        std::map<juce::String, int> positions() const
        {
            std::map<juce::String, int> result;
            // Read under the lock because the file writer may replace entries from its own thread.
            const juce::ScopedLock sl (processor->getCallbackLock());

            for (const auto& [id, record] : processor->localPictures)
                result[id] = record.position;

            return result;
        }

        std::vector<std::string> toastMessages()
        {
            std::vector<std::string> messages;

            // takeToasts empties the queue, so each call sees only the toasts raised since the
            // last one.
            for (const auto& toast : processor->takeToasts())
                messages.push_back (toast["type"].get<std::string>() + ": " + toast["message"].get<std::string>());

            return messages;
        }

        // Counts the processor's notifications to the host; tests zero it when their setup already
        // caused some.
        HostNotifications host { *processor };
    };

    // The exact texts of the store's error toasts; tests compare and count against them.
    const std::string savingFailed = "error: An error occured while saving the picture locally";
    const std::string rotatingFailed = "error: An error occured while rotating the local picture file";
}

TEST_F (LocalStore, AddsATwelveMegapixelPhotoUprightAndDownscaledAndSavesTheBytesAsReceived)
{
    TriggerRecorder recorder (*processor);
    // A 4032 x 3024 picture stored with orientation 6 is 3024 x 4032 when upright.
    const auto received = jpegWithOrientation (cornerImage (4032, 3024, 3), 6);

    ASSERT_TRUE (add ("phone-1", received));

    // Upright 3024 x 4032 scaled by 2268 / 4032 = 0.5625 gives 1701 x 2268.
    const auto displayed = processor->getDecodedPicture ("phone-1", false);
    EXPECT_EQ (displayed.getWidth(), 1701);
    EXPECT_EQ (displayed.getHeight(), 2268);
    EXPECT_EQ (redCornerOf (displayed), 0);   // the stored bottom-left corner is the upright top-left

    const auto& url = processor->cachedPictures.at ("phone-1");
    ASSERT_TRUE (url.startsWith ("data:image/jpeg;base64,"));
    const auto fromUrl = decodeDataUrl (url);
    EXPECT_EQ (fromUrl.getWidth(), 1701);
    EXPECT_EQ (redCornerOf (fromUrl), 0);

    const auto& record = processor->localPictures.at ("phone-1");
    EXPECT_TRUE (std::regex_match (record.insertedAt.toStdString(), std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ (record.type, "picture");
    EXPECT_FALSE (record.description.has_value());
    EXPECT_EQ (record.position, 0);
    // Adding fills only the displayed caches; full-size pictures come from the reload from files.
    EXPECT_TRUE (processor->cachedImagesHD.empty());

    const auto folderName = processor->getStateProperty ("localFolderName").toString();
    // The default title is "Track", and the last part is generated for each instance.
    EXPECT_TRUE (std::regex_match (folderName.toStdString(), std::regex (R"(\d{4}-\d\d-\d\d_Track_[12][0-9a-z]{12})"))) << folderName;

    const auto saved = instanceFolder().findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_EQ (saved.size(), 1);
    EXPECT_TRUE (std::regex_match (saved[0].getFileName().toStdString(),
                                   std::regex (R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_Track_phone-1\.jpeg)"))) << saved[0].getFileName();
    // The file holds the received bytes, orientation tag included, not the turned and shrunk
    // picture.
    EXPECT_EQ (readFile (saved[0]), received);

    EXPECT_EQ (host.count, 1);
    // Lets any asynchronous signal arrive before checking that none was raised.
    pumpMessages (20);
    EXPECT_TRUE (recorder.signals().empty());
    EXPECT_TRUE (processor->takeToasts().empty());
}

TEST_F (LocalStore, DownscalesOnlyWhenResizeIsExactlyOne)
{
    processor->setSetting ("resizeMaxDimensionLocal", "100");
    const auto received = jpegWithOrientation (cornerImage (400, 300, 3), 6);

    // Only the exact text "1" turns shrinking on, so "true" and " 1" count as off. 400 x 300 with
    // orientation 6 is 300 x 400 upright, and 75 x 100 once shrunk to the limit of 100.
    const std::pair<const char*, int> cases[] = { { "1", 100 }, { "0", 400 }, { "true", 400 }, { " 1", 400 } };

    for (const auto& [resize, height] : cases)
    {
        processor->setSetting ("resize", resize);
        // Adding "p" again in each round replaces the picture held under that id.
        ASSERT_TRUE (add ("p", received)) << resize;
        const auto displayed = processor->getDecodedPicture ("p", false);
        EXPECT_EQ (displayed.getHeight(), height) << resize;
        EXPECT_EQ (displayed.getWidth(), height * 3 / 4) << resize;
        EXPECT_EQ (redCornerOf (displayed), 0) << resize;
        EXPECT_EQ (decodeDataUrl (processor->cachedPictures.at ("p")).getHeight(), height) << resize;
    }
}

TEST_F (LocalStore, AMissingOrZeroLimitKeepsTheWholePicture)
{
    processor->setSetting ("resize", "1");

    // None of these is a positive limit, and each one keeps the full 64-pixel width.
    for (auto* limit : { "0", "", "-20", "px" })
    {
        processor->setSetting ("resizeMaxDimensionLocal", limit);
        ASSERT_TRUE (add ("p", jpegBytes (cornerImage (64, 48, 1)))) << limit;
        EXPECT_EQ (processor->cachedImages.at ("p").getWidth(), 64) << limit;
        EXPECT_EQ (decodeDataUrl (processor->cachedPictures.at ("p")).getWidth(), 64) << limit;
    }
}

TEST_F (LocalStore, SavesFilesOnlyWhenLocalSaveIsExactlyOne)
{
    // As with resize, only the exact text "1" turns saving on; the adds still succeed while saving
    // is off.
    for (auto* localSave : { "0", "true", " 1" })
    {
        processor->setSetting ("localSave", localSave);
        EXPECT_TRUE (add (juce::String ("p") + localSave, pngBytes (cornerImage (8, 8, 0)))) << localSave;
    }

    EXPECT_FALSE (baseFolder().exists());
    // With saving off, not even a folder name is chosen.
    EXPECT_FALSE (processor->getState().hasProperty ("localFolderName"));

    processor->setSetting ("localSave", "1");
    processor->setStateProperty ("localTrackTitle", "Bass");
    const auto png = pngBytes (cornerImage (8, 8, 0));
    ASSERT_TRUE (add ("q", png));

    const auto saved = instanceFolder().findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_EQ (saved.size(), 1);
    EXPECT_TRUE (saved[0].getFileName().endsWith ("_Bass_q.png")) << saved[0].getFileName();
    EXPECT_EQ (readFile (saved[0]), png);
    // The title in effect when the folder is first chosen goes into the folder's name as well as
    // the file's.
    EXPECT_TRUE (instanceFolder().getFileName().contains ("_Bass_"));
}

TEST_F (LocalStore, DescriptionComesFromTheExtraData)
{
    const auto bytes = jpegBytes (cornerImage (8, 8, 0));

    // A string description is kept, even an empty one; this differs from editLocalDescription,
    // where empty text removes it.
    ASSERT_TRUE (add ("a", bytes, { { "description", "Kick mic" }, { "other", 1 } }));
    ASSERT_TRUE (add ("b", bytes, { { "description", "" } }));
    ASSERT_TRUE (add ("c", bytes, { { "description", nullptr } }));
    // Null, a non-object and a plain string each give no description, without an error.
    ASSERT_TRUE (add ("d", bytes, nlohmann::json::array ({ 1, 2 })));
    ASSERT_TRUE (add ("e", bytes, "description"));

    EXPECT_EQ (processor->localPictures.at ("a").description, std::optional<juce::String> ("Kick mic"));
    EXPECT_EQ (processor->localPictures.at ("b").description, std::optional<juce::String> (""));

    for (auto* id : { "c", "d", "e" })
        EXPECT_FALSE (processor->localPictures.at (id).description.has_value()) << id;
}

TEST_F (LocalStore, ADescriptionThatIsNoTextThrowsAndLeavesNothingBehind)
{
    // A description that is neither a string nor null makes the JSON library throw a type_error
    // out of addLocalPicture. The checks below show that this happens before anything is stored,
    // saved or notified.
    EXPECT_THROW (add ("x", jpegBytes (cornerImage (8, 8, 0)), { { "description", 5 } }), nlohmann::json::type_error);
    EXPECT_THROW (add ("x", jpegBytes (cornerImage (8, 8, 0)), { { "description", { { "a", 1 } } } }), nlohmann::json::type_error);

    EXPECT_TRUE (processor->cachedImages.empty());
    EXPECT_TRUE (processor->cachedPictures.empty());
    EXPECT_TRUE (processor->localPictures.empty());
    EXPECT_TRUE (filesBelow (baseFolder()).isEmpty());
    EXPECT_EQ (host.count, 0);
}

TEST_F (LocalStore, AddingAHeldIdReplacesItsPictureAndAppendsIt)
{
    for (auto* id : { "a", "b", "c" })
        ASSERT_TRUE (add (id, jpegBytes (cornerImage (8, 8, 0))));

    processor->cachedImagesHD["a"] = juce::Image (juce::Image::RGB, 2, 2, true);
    const auto hd = processor->cachedImagesHD["a"];
    // Re-adding a held id gives it the next position, 3, while b and c keep theirs, so the
    // numbering is not compacted.
    ASSERT_TRUE (add ("a", jpegBytes (cornerImage (20, 10, 0))));

    EXPECT_EQ (processor->cachedImages.at ("a").getWidth(), 20);
    EXPECT_EQ (decodeDataUrl (processor->cachedPictures.at ("a")).getWidth(), 20);
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "a", 3 }, { "b", 1 }, { "c", 2 } }));
    // A re-add does not clear the full-size image; == shows it is the very same image.
    EXPECT_TRUE (processor->cachedImagesHD.at ("a") == hd);
}

TEST_F (LocalStore, RefusesDataThatIsNoPicture)
{
    auto bomb = jpegBytes (cornerImage (16, 16, 0));

    // Finds the baseline start-of-frame marker, whose two-byte height and width fields lie 5 to 8
    // bytes after the marker's first byte. Stopping at i + 9 < size keeps i + 8 inside the buffer.
    for (size_t i = 2; i + 9 < bomb.size(); ++i)
        if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0)
            bomb[i + 5] = 0xEA, bomb[i + 6] = 0x60, bomb[i + 7] = 0xEA, bomb[i + 8] = 0x60;   // 60000 x 60000

    const std::pair<const char*, juce::String> cases[] = {
        { "empty", "" },
        { "no comma", "data:image/jpeg;base64" },
        { "not Base64", "data:image/jpeg;base64,!!!!" },
        { "Base64 of text", "data:text/plain;base64," + juce::Base64::toBase64 ("hello there", 11) },
        { "nothing after the comma", "data:image/jpeg;base64," },
        { "decompression bomb", dataUrl (bomb) },
    };

    // Every case is refused before anything is stored or any folder is made, and quietly, with no
    // toast and no notification.
    for (const auto& [name, url] : cases)
        EXPECT_FALSE (processor->addLocalPicture ("x", url, nullptr)) << name;

    EXPECT_TRUE (processor->cachedImages.empty());
    EXPECT_TRUE (processor->localPictures.empty());
    EXPECT_FALSE (baseFolder().exists());
    EXPECT_TRUE (processor->takeToasts().empty());
    EXPECT_EQ (host.count, 0);
}

TEST_F (LocalStore, KeepsTinyAndTruncatedPicturesAsTheyDecode)
{
    // A 1 x 1 picture is below any limit and is kept as it is.
    ASSERT_TRUE (add ("tiny", jpegBytes (cornerImage (1, 1, 0))));
    EXPECT_EQ (processor->cachedImages.at ("tiny").getWidth(), 1);
    EXPECT_EQ (decodeDataUrl (processor->cachedPictures.at ("tiny")).getHeight(), 1);

    auto truncated = jpegBytes (cornerImage (200, 100, 0));
    // Half a JPEG still decodes at its declared size, and the saved file holds the cut bytes as
    // received.
    truncated.resize (truncated.size() / 2);
    ASSERT_TRUE (add ("cut", truncated));
    EXPECT_EQ (processor->cachedImages.at ("cut").getWidth(), 200);
    EXPECT_EQ (readFile (instanceFolder().findChildFiles (juce::File::findFiles, false, "*cut*")[0]), truncated);
}

TEST_F (LocalStore, APageAddReportsItsOutcome)
{
    TriggerRecorder recorder (*processor);

    // An add from the page raises a toast and notifies twice when it succeeds.
    EXPECT_TRUE (processor->addLocalPictureFromUi ("a", dataUrl (jpegBytes (cornerImage (8, 8, 0)))));
    EXPECT_EQ (toastMessages(), std::vector<std::string> { "success: A new picture has been added" });
    EXPECT_EQ (host.count, 2);

    // A failed page add toasts an error and does not notify.
    EXPECT_FALSE (processor->addLocalPictureFromUi ("b", "data:image/png;base64,AAAA"));
    EXPECT_EQ (toastMessages(), std::vector<std::string> { "error: An error occured" });
    EXPECT_EQ (host.count, 2);

    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "toasts", "<generic>", "toasts" }));
}

TEST_F (LocalStore, AFailedSaveIsReportedAndThePictureKept)
{
    const auto blocker = home.getHome().getChildFile ("not-a-folder");
    // A file where the base folder should be makes the folder creation, and so the save, fail.
    blocker.replaceWithText ("a file where the pictures folder should be");
    processor->setSetting ("localSaveFolder", blocker.getFullPathName());
    TriggerRecorder recorder (*processor);

    // The add still succeeds, because the picture is held even though its file was not written.
    ASSERT_TRUE (add ("p", jpegBytes (cornerImage (8, 8, 0))));

    EXPECT_EQ (processor->cachedImages.count ("p"), 1u);
    EXPECT_EQ (toastMessages(), std::vector<std::string> { savingFailed });
    // The failure raises only the toasts signal.
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "toasts" }));
    EXPECT_EQ (host.count, 1);
}

TEST_F (LocalStore, MovingRenumbersTheOthers)
{
    holdRecords ({ { "A", 0 }, { "B", 1 }, { "C", 2 }, { "D", 3 } });
    // Moving takes the picture out and puts it in at the target, and those in between shift one
    // step toward its old place. Moving D to 1 moves B and C from 1 and 2 to 2 and 3.
    processor->moveLocalPictureToPosition ("D", 1);
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "A", 0 }, { "D", 1 }, { "B", 2 }, { "C", 3 } }));
    // Moving A from 0 to 2 moves D and B, at 1 and 2, down to 0 and 1.
    processor->moveLocalPictureToPosition ("A", 2);
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "D", 0 }, { "B", 1 }, { "A", 2 }, { "C", 3 } }));
}

TEST_F (LocalStore, MovingUsesTheTargetWithoutClamping)
{
    holdRecords ({ { "A", 0 }, { "B", 1 }, { "C", 2 } });
    // No record sits at 3, so C simply takes 3 and leaves a gap at 2.
    processor->moveLocalPictureToPosition ("C", 3);
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "A", 0 }, { "B", 1 }, { "C", 3 } }));
    processor->moveLocalPictureToPosition ("A", 5);
    // Moving A from 0 to 5 shifts down only the records at 1 to 5, here B from 1 and C from 3.
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "B", 0 }, { "C", 2 }, { "A", 5 } }));

    processor->clearPictures();
    holdRecords ({ { "A", 0 }, { "B", 1 }, { "C", 2 } });
    processor->moveLocalPictureToPosition ("C", -1);
    // Negative targets are kept too; A and B, between -1 and C's old 2, each move up by one.
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "C", -1 }, { "A", 1 }, { "B", 2 } }));

    processor->clearPictures();
    holdRecords ({ { "A", 0 }, { "B", 1 }, { "C", 2 } });
    processor->moveLocalPictureToPosition ("C", 3);
    // A new picture takes the number of records as its position, 3 here, which C already holds.
    ASSERT_TRUE (add ("D", jpegBytes (cornerImage (8, 8, 0))));
    EXPECT_EQ (positions().at ("D"), 3);
    EXPECT_EQ (positions().at ("C"), 3);
}

TEST_F (LocalStore, MovingSignalsOnlyWhenSomethingMoves)
{
    holdRecords ({ { "A", 0 }, { "B", 1 } });
    TriggerRecorder recorder (*processor);

    // Moving to its own position or moving an unknown id changes nothing and raises nothing.
    processor->moveLocalPictureToPosition ("A", 0);
    processor->moveLocalPictureToPosition ("unknown", 1);
    EXPECT_EQ (host.count, 0);
    EXPECT_TRUE (recorder.signals().empty());

    processor->moveLocalPictureToPosition ("A", 1);
    EXPECT_EQ (host.count, 1);
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "pictures" }));
}

TEST_F (LocalStore, DeletingRemovesThePictureEverywhereAndRenumbers)
{
    for (auto* id : { "A", "B", "C" })
        ASSERT_TRUE (add (id, jpegBytes (cornerImage (8, 8, 0))));

    processor->cachedImagesHD["B"] = juce::Image (juce::Image::RGB, 2, 2, true);
    processor->cachedPicturesHD["B"] = "data:image/jpeg;base64,AA==";
    TriggerRecorder recorder (*processor);
    // The setup adds notified the host, so the count is zeroed to measure the delete alone.
    host.count = 0;

    processor->deleteLocalPicture ("B");

    // Positions above the deleted one move down, so C goes from 2 to 1.
    EXPECT_EQ (positions(), (std::map<juce::String, int> { { "A", 0 }, { "C", 1 } }));

    EXPECT_EQ (processor->cachedImages.count ("B"), 0u);
    EXPECT_EQ (processor->cachedImagesHD.count ("B"), 0u);
    EXPECT_EQ (processor->cachedPictures.count ("B"), 0u);
    EXPECT_EQ (processor->cachedPicturesHD.count ("B"), 0u);

    const auto files = namesIn (instanceFolder());
    EXPECT_EQ (files.size(), 2);
    EXPECT_FALSE (files.joinIntoString (" ").contains ("_B."));
    EXPECT_EQ (host.count, 1);
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "pictures" }));

    processor->deleteLocalPicture ("unknown");
    EXPECT_EQ (host.count, 1);
}

TEST_F (LocalStore, DeletingTheLastFileRemovesTheFolder)
{
    ASSERT_TRUE (add ("A", jpegBytes (cornerImage (8, 8, 0))));
    ASSERT_TRUE (add ("B", pngBytes (cornerImage (8, 8, 0))));
    const auto folder = instanceFolder();

    processor->deleteLocalPicture ("A");
    // The folder stays while any file remains in it.
    EXPECT_TRUE (folder.isDirectory());
    processor->deleteLocalPicture ("B");
    EXPECT_FALSE (folder.exists());
    // Only the instance folder is removed, never the base.
    EXPECT_TRUE (baseFolder().isDirectory());
}

TEST_F (LocalStore, DeletingLeavesTheFilesOfOtherPicturesAndOtherFilesAlone)
{
    // "1" occurs in every saved file's date; "x_1" ends like a file of "1".
    for (auto* id : { "1", "x_1", "12", "01" })
        ASSERT_TRUE (add (id, jpegBytes (cornerImage (8, 8, 0))));

    const auto folder = instanceFolder();
    folder.getChildFile ("notes.txt").replaceWithText ("mine");

    // Only the file whose last part is exactly "1" goes; the files of the other ids and notes.txt
    // remain.
    processor->deleteLocalPicture ("1");

    const auto left = namesIn (folder).joinIntoString (" ");
    // Four remain: three pictures and notes.txt.
    EXPECT_EQ (namesIn (folder).size(), 4) << left;
    EXPECT_FALSE (left.contains ("_Track_1.")) << left;

    for (auto* id : { "x_1", "12", "01" })
        EXPECT_TRUE (left.contains (juce::String ("_Track_") + id + ".jpeg")) << id;
}

TEST_F (LocalStore, DeletingWithSavingOffTouchesNoFile)
{
    ASSERT_TRUE (add ("A", jpegBytes (cornerImage (8, 8, 0))));
    processor->setSetting ("localSave", "0");
    // With saving off, deletion drops the record and the caches but keeps the file.
    processor->deleteLocalPicture ("A");

    EXPECT_EQ (namesIn (instanceFolder()).size(), 1);
    EXPECT_TRUE (processor->localPictures.empty());
}

TEST_F (LocalStore, RotatingTurnsTheSavedFilesAndTheHeldPictures)
{
    // Shrinking is off, so the held pictures keep their full 40 x 30.
    processor->setSetting ("resize", "0");
    ASSERT_TRUE (add ("png", pngBytes (cornerImage (40, 30, 0))));
    // Stored with orientation 6 in big-endian order, so it is 30 x 40 when upright.
    ASSERT_TRUE (add ("jpeg", jpegWithOrientation (cornerImage (40, 30, 3), 6, true)));   // stored sideways
    processor->cachedImagesHD["png"] = cornerImage (80, 60, 0);
    processor->cachedPicturesHD["png"] = "data:image/jpeg;base64,AA==";
    const auto folder = instanceFolder();
    TriggerRecorder recorder (*processor);
    host.count = 0;

    processor->rotateLocalPicture ("png", true);
    processor->rotateLocalPicture ("jpeg", false);
    // Rotations run on the file writer's thread; this waits until its queue is empty.
    ASSERT_TRUE (processor->waitForFileWrites (10000));

    const auto pngFile = folder.findChildFiles (juce::File::findFiles, false, "*_png.png")[0];
    const auto pngBytesNow = readFile (pngFile);
    // The second byte of the PNG signature is 'P', so the PNG was rewritten as a PNG.
    ASSERT_EQ (pngBytesNow[1], 'P');
    const auto pngNow = juce::ImageFileFormat::loadFrom (pngBytesNow.data(), pngBytesNow.size());
    EXPECT_EQ (pngNow.getWidth(), 30);
    // redCornerOf numbers the corners clockwise from the top-left: 0 top-left, 1 top-right, 2
    // bottom-right and 3 bottom-left. A clockwise turn moves the red block from 0 to 1.
    EXPECT_EQ (redCornerOf (pngNow), 1);

    // Upright (red top-left, 30 x 40), then a quarter turn counter-clockwise: red bottom-left.
    const auto jpegFile = folder.findChildFiles (juce::File::findFiles, false, "*_jpeg.jpeg")[0];
    const auto jpegBytesNow = readFile (jpegFile);
    // The rewritten JPEG carries the turn in its pixels, so its orientation tag reads 1.
    EXPECT_EQ (readJpegOrientation (jpegBytesNow.data(), jpegBytesNow.size()), 1);
    const auto jpegNow = juce::ImageFileFormat::loadFrom (jpegBytesNow.data(), jpegBytesNow.size());
    EXPECT_EQ (jpegNow.getWidth(), 40);
    EXPECT_EQ (redCornerOf (jpegNow), 3);

    EXPECT_EQ (processor->cachedImages.at ("png").getWidth(), 30);
    EXPECT_EQ (redCornerOf (processor->getDecodedPicture ("png", false)), 1);
    EXPECT_EQ (redCornerOf (decodeDataUrl (processor->cachedPictures.at ("png"))), 1);
    // The 80 x 60 full-size image turns to 60 x 80 as well.
    EXPECT_EQ (processor->cachedImagesHD.at ("png").getWidth(), 60);
    EXPECT_EQ (redCornerOf (decodeDataUrl (processor->cachedPicturesHD.at ("png"))), 1);
    EXPECT_EQ (redCornerOf (processor->getDecodedPicture ("jpeg", false)), 3);
    // Turning leaves the position as it was.
    EXPECT_EQ (processor->localPictures.at ("png").position, 0);

    // Told when each turn is asked for, and again when its turned pictures are stored.
    EXPECT_EQ (host.count, 4);

    // The file writer turns each displayed picture, then its full-size one, and raises a signal
    // for each when it is stored.
    ASSERT_TRUE (pumpUntil ([&] { return recorder.namedSignals().size() >= 4; }));
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "pictures", "picturesHD", "pictures", "picturesHD" }));
    EXPECT_TRUE (processor->takeToasts().empty());
}

TEST_F (LocalStore, FileWorkOnAPictureRunsInTheOrderAsked)
{
    // At 400 x 300, an odd number of net turns would show as a width of 300.
    ASSERT_TRUE (add ("kept", jpegBytes (cornerImage (400, 300, 0))));
    ASSERT_TRUE (add ("gone", jpegBytes (cornerImage (400, 300, 0))));
    const auto folder = instanceFolder();
    const auto keptFile = folder.findChildFiles (juce::File::findFiles, false, "*_kept.jpeg")[0];

    // Four quarter turns bring the picture back; each rewrite reads what the one before wrote.
    for (const auto clockwise : { true, true, false, true, true, true })
        processor->rotateLocalPicture ("kept", clockwise);

    // A deletion after a queued rewrite: the rewrite must not bring the file back.
    processor->rotateLocalPicture ("gone", true);
    // The delete queues behind the rewrite, so the rewrite runs first and the file is removed
    // after it.
    processor->deleteLocalPicture ("gone");

    ASSERT_TRUE (processor->waitForFileWrites (10000));
    const auto bytes = readFile (keptFile);
    const auto now = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
    // The net turn is +1 +1 -1 +1 +1 +1 = 4, a full turn. Width 400 and red at the top-left show
    // that each rewrite read the previous one's result.
    EXPECT_EQ (now.getWidth(), 400);
    EXPECT_EQ (redCornerOf (now), 0);
    // Only the kept file remains, so the queued rewrite did not bring "gone" back.
    EXPECT_EQ (namesIn (folder).size(), 1);
    EXPECT_TRUE (processor->takeToasts().empty());

    // The displayed picture took every turn too, and the deleted one's queued turn stored nothing.
    EXPECT_EQ (processor->cachedImages.at ("kept").getWidth(), 400);
    EXPECT_EQ (redCornerOf (processor->getDecodedPicture ("kept", false)), 0);
    EXPECT_EQ (processor->cachedImages.count ("gone"), 0u);
    EXPECT_EQ (processor->cachedPictures.count ("gone"), 0u);
}

TEST (LocalStoreClosing, AClosingInstanceDropsRewritesNotBegunAndLeavesEveryFileWhole)
{
    ScopedTemporaryHome home;
    // The fixture is not used, because the test must destroy the processor itself to time the
    // close.
    auto processor = std::make_unique<KelvoryAudioProcessor>();
    processor->setStateProperty ("mode", 2);
    // Shrinking is off, so each rewrite works on the whole 2000 x 1500 picture.
    processor->setSetting ("resize", "0");
    const juce::StringArray ids { "a", "b", "c" };

    for (int i = 0; i < ids.size(); ++i)
        ASSERT_TRUE (processor->addLocalPicture (ids[i], dataUrl (jpegBytes (cornerImage (2000, 1500, i))), nullptr));

    const auto folder = processor->getLocalPicturesFolder (false);

    // Far more rewrites queued than a close may wait for (each decodes, turns and encodes a
    // 3-megapixel picture).
    for (int round = 0; round < 30; ++round)
        for (const auto& id : ids)
            processor->rotateLocalPicture (id, true);

    const auto started = juce::Time::getMillisecondCounter();
    // Destroying the processor closes the store with 90 rewrites queued, and the bound below
    // requires it to stop within 8 seconds.
    processor.reset();
    // The millisecond counters are unsigned, so the difference is compared as unsigned.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 8000u);

    // Each file was rewritten whole or not at all; no temporary file is left beside them.
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
    // Only the three pictures remain: an interrupted rewrite left no extra file beside them.
    ASSERT_EQ (files.size(), ids.size()) << namesIn (folder).joinIntoString (", ");

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto bytes = readFile (file);
        const auto image = juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size());
        ASSERT_TRUE (image.isValid());
        // Width times height holds in either orientation, so the check does not depend on how many
        // turns finished.
        EXPECT_EQ (image.getWidth() * image.getHeight(), 2000 * 1500);
        EXPECT_NE (redCornerOf (image), -1);

        const auto lastPixel = image.getPixelAt (image.getWidth() - 1, image.getHeight() - 1);
        // Checks that the far corner, the end of the picture data, still holds picture colour.
        EXPECT_TRUE (lastPixel.getBlue() > 200 || lastPixel.getRed() > 200) << lastPixel.toDisplayString (false);
    }
}

TEST_F (LocalStore, RotatingASavedGifWritesJpegUnderItsName)
{
    const Bytes gif { 'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255,
                      ',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0, ';' };
    ASSERT_TRUE (add ("g", gif));
    const auto file = instanceFolder().findChildFiles (juce::File::findFiles, false, "*_g.gif")[0];

    // The GIF is rewritten in JPEG form but keeps its .gif name, the name by which its id finds
    // it.
    processor->rotateLocalPicture ("g", true);
    ASSERT_TRUE (processor->waitForFileWrites (10000));

    const auto now = readFile (file);
    ASSERT_GE (now.size(), 2u);
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    EXPECT_EQ (now[0], 0xFF);
    EXPECT_EQ (now[1], 0xD8);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (now.data(), now.size()).getHeight(), 2);
}

TEST_F (LocalStore, RotatingSkipsUnreadableFilesAndUnknownIds)
{
    ASSERT_TRUE (add ("p", jpegBytes (cornerImage (40, 30, 0))));
    const auto folder = instanceFolder();
    // It carries the id "p" in its name, so rotation considers it; it is no picture and must be
    // left untouched.
    const auto garbage = folder.getChildFile ("2024-05-01_13-45-07_Track_p.jpeg");
    garbage.replaceWithText ("not a picture");
    // Nobody writes into it: reading it would wait for ever.
    const auto fifo = folder.getChildFile ("2024-05-01_13-45-08_Track_p.jpeg");
    // mkfifo returns 0 on success.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    TriggerRecorder recorder (*processor);
    host.count = 0;

    // An unknown id queues nothing and notifies nothing.
    processor->rotateLocalPicture ("unknown", true);
    EXPECT_EQ (host.count, 0);
    EXPECT_TRUE (recorder.signals().empty());

    processor->rotateLocalPicture ("p", true);
    // Finishing within the wait shows that the fifo was skipped rather than read.
    ASSERT_TRUE (processor->waitForFileWrites (10000));
    EXPECT_EQ (garbage.loadFileAsString(), "not a picture");
    EXPECT_TRUE (processor->takeToasts().empty());
    // The held picture still turns, to 30 wide, although no file could be rewritten.
    EXPECT_EQ (processor->cachedImages.at ("p").getWidth(), 30);
}

TEST_F (LocalStore, DescribingSetsAndRemovesTheDescription)
{
    holdRecords ({ { "A", 0 } });
    TriggerRecorder recorder (*processor);

    processor->editLocalDescription ("A", "Room mic");
    EXPECT_EQ (processor->localPictures.at ("A").description, std::optional<juce::String> ("Room mic"));
    EXPECT_EQ (processor->getLocalPicturesJson()["A"]["description"], "Room mic");

    // Empty text removes the description, and its key disappears from the page JSON.
    processor->editLocalDescription ("A", "");
    EXPECT_FALSE (processor->localPictures.at ("A").description.has_value());
    EXPECT_FALSE (processor->getLocalPicturesJson()["A"].contains ("description"));

    // An unknown id notifies nothing, so the two notifications and signals come from the two
    // edits.
    processor->editLocalDescription ("unknown", "x");
    EXPECT_EQ (host.count, 2);
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "pictures", "pictures" }));
}

TEST_F (LocalStore, PageJsonIsNullInCloudModeAndWithoutPictures)
{
    // With no pictures held, the page JSON is null even in local mode.
    EXPECT_TRUE (processor->getLocalPicturesJson().is_null());
    holdRecords ({ { "A", 0 } });
    // Mode 1 gives null even while pictures are held.
    processor->setStateProperty ("mode", 1);
    EXPECT_TRUE (processor->getLocalPicturesJson().is_null());
    EXPECT_EQ (processor->getLocalPicturesJson().dump(), "null");
}

TEST_F (LocalStore, PageJsonListsEveryDisplayedPicture)
{
    ASSERT_TRUE (add ("b", jpegBytes (cornerImage (8, 8, 0)), { { "description", "Snare" } }));
    ASSERT_TRUE (add ("a", pngBytes (cornerImage (8, 8, 0))));

    const auto json = processor->getLocalPicturesJson();
    ASSERT_TRUE (json.is_object());
    EXPECT_EQ (json.size(), 2u);

    const auto& b = json["b"];
    EXPECT_EQ (b["id"], "b");
    EXPECT_EQ (b["type"], "picture");
    EXPECT_EQ (b["position"], 0);
    EXPECT_TRUE (b["position"].is_number_integer());
    EXPECT_EQ (b["description"], "Snare");
    EXPECT_EQ (b["inserted_at"], processor->localPictures.at ("b").insertedAt.toStdString());

    // local_path is the file's full path inside the instance folder.
    const auto path = juce::File (juce::String (b["local_path"].get<std::string>()));
    EXPECT_TRUE (path.existsAsFile());
    EXPECT_EQ (path.getParentDirectory(), instanceFolder());
    EXPECT_TRUE (path.getFileName().endsWith ("_b.jpeg"));

    std::vector<std::string> keys;

    for (const auto& [key, value] : json["a"].items())
        keys.push_back (key);

    // A picture without a description has no description key at all; nlohmann::json keeps object
    // keys sorted, hence this order.
    EXPECT_EQ (keys, (std::vector<std::string> { "id", "inserted_at", "local_path", "position", "type" }));
    // Sorted keys put "a" right after the opening brace, at index 1.
    EXPECT_EQ (json.dump().find ("\"a\""), 1u);   // ids in sorted order
}

TEST_F (LocalStore, APictureWithoutRecordGetsADefaultOne)
{
    processor->cachedImages["restored"] = juce::Image (juce::Image::RGB, 4, 3, true);
    processor->cachedPictures["restored"] = "data:image/jpeg;base64,AA==";

    // A cached picture with no record gets a default one with empty texts and position 0. That
    // record is created in localPictures, so editing and deleting work afterwards.
    const auto json = processor->getLocalPicturesJson();
    EXPECT_EQ (json["restored"], (nlohmann::json { { "id", "restored" }, { "inserted_at", "" }, { "type", "" }, { "position", 0 } }));
    ASSERT_EQ (processor->localPictures.count ("restored"), 1u);

    processor->editLocalDescription ("restored", "now describable");
    EXPECT_EQ (processor->getLocalPicturesJson()["restored"]["description"], "now describable");
    processor->deleteLocalPicture ("restored");
    EXPECT_TRUE (processor->cachedImages.empty());
}

TEST_F (LocalStore, NoIdOrTitleReachesOutsideTheBaseFolder)
{
    const auto documents = baseFolder().getParentDirectory();
    const auto bytes = jpegBytes (cornerImage (8, 8, 0));
    // Taken before any add, so a new file outside the store's folder shows up below.
    const auto homeBefore = filesBelow (home.getHome());

    for (auto* id : { "../escape", "../../../escape", "/tmp/abs-escape", "a/b", "..", "sub/../../escape" })
        EXPECT_TRUE (add (id, bytes)) << id;

    for (auto* title : { "..", "../../..", "/tmp", "x/../../.." })
    {
        processor->setStateProperty ("localTrackTitle", title);
        // Each title gets a distinct id from its hash, and with it its own file.
        EXPECT_TRUE (add ("t" + juce::String (juce::String (title).hashCode()), bytes)) << title;
    }

    // A restored session may carry any folder name.
    for (auto* folderName : { "../outside", "/tmp/abs-folder", "a/../../outside", ".." })
    {
        processor->setStateProperty ("localFolderName", folderName);
        processor->setStateProperty ("localTrackTitle", "Track");
        EXPECT_TRUE (add ("f", bytes)) << folderName;
        // Rotation and deletion also go through the stored folder name and must refuse one that
        // leads outside.
        processor->rotateLocalPicture ("f", true);
        processor->deleteLocalPicture ("f");
    }

    ASSERT_TRUE (processor->waitForFileWrites (10000));

    // The Documents folder holds only the base folder, so nothing was written at its level.
    EXPECT_EQ (namesIn (documents), juce::StringArray ({ "Kelvory" }));
    EXPECT_FALSE (juce::File ("/tmp/abs-escape").exists());
    EXPECT_FALSE (juce::File ("/tmp/abs-folder").exists());

    for (const auto& file : filesBelow (home.getHome()))
        EXPECT_TRUE (homeBefore.contains (file) || file.startsWith ("Documents/Kelvory/")) << file;

    // Ids and titles name one file or folder inside the base and are saved; only the stored
    // folder names that would lead out of it are refused, with the saving error.
    const auto toasts = toastMessages();
    // Four folder names give four save failures; the ids and titles gave none.
    EXPECT_EQ (std::count (toasts.begin(), toasts.end(), savingFailed), 4);
}

TEST_F (LocalStore, ATitleOrIdWithSeparatorsSavesTheOriginalUnderSafeNames)
{
    processor->setStateProperty ("localTrackTitle", "AC/DC: Live?");
    // The id holds a slash, a backslash and control character 1, which the safe form turns into
    // "shot_1_2_".
    const auto id = juce::String ("shot/1\\2") + juce::String::charToString (1);
    ASSERT_TRUE (add (id, jpegBytes (cornerImage (8, 6, 0))));
    EXPECT_TRUE (toastMessages().empty());

    auto files = filesBelow (baseFolder());
    ASSERT_EQ (files.size(), 1);
    const std::regex savedName (R"(\d{4}-\d\d-\d\d_AC_DC: Live\?_\w+/\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_AC_DC: Live\?_shot_1_2_\.jpeg)");
    EXPECT_TRUE (std::regex_match (files[0].toStdString(), savedName)) << files[0];
    // local_path is the real saved path, built from the safe names.
    EXPECT_EQ (processor->getLocalPicturesJson()[id.toStdString()]["local_path"],
               baseFolder().getChildFile (files[0]).getFullPathName().toStdString());

    // Rotation and deletion find the file by the picture's id.
    processor->rotateLocalPicture (id, true);
    ASSERT_TRUE (processor->waitForFileWrites (10000));
    // The 8 x 6 picture turned a quarter is 6 wide.
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (baseFolder().getChildFile (files[0])).getWidth(), 6);
    processor->deleteLocalPicture (id);
    // Deleting the only file removed the instance folder too, leaving the base empty.
    EXPECT_TRUE (namesIn (baseFolder()).isEmpty());
    EXPECT_TRUE (toastMessages().empty());
}

TEST_F (LocalStore, AStoredFolderNameIsUsedAsStored)
{
    // Sessions saved before names were made safe may carry a separator: their folder stays where it is.
    processor->setStateProperty ("localFolderName", "2024-05-01_Bass/DI_1abc");
    processor->setStateProperty ("localTrackTitle", "Bass/DI");
    ASSERT_TRUE (add ("q", jpegBytes (cornerImage (8, 8, 0))));

    const auto files = filesBelow (baseFolder());
    ASSERT_EQ (files.size(), 1);
    // The separator in the stored name makes a nested folder, while the title inside the file name
    // is made safe.
    EXPECT_TRUE (std::regex_match (files[0].toStdString(), std::regex (R"(2024-05-01_Bass/DI_1abc/.*_Bass_DI_q\.jpeg)"))) << files[0];
    EXPECT_TRUE (toastMessages().empty());
}

TEST_F (LocalStore, NeitherDiskNorDecodingWaitsForTheAudioCallbackLock)
{
    const auto bytes = jpegBytes (cornerImage (64, 48, 0));
    std::atomic<bool> added { false };
    std::thread lanThread;

    {
        // Holds the lock the audio callback takes, as the audio thread would.
        const juce::ScopedLock audio (processor->getCallbackLock());
        // The add runs on its own thread and may block only where it stores into the shared maps.
        lanThread = std::thread ([&] { added = add ("p", bytes); });

        // The received file is written while the audio callback still holds the lock.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (filesBelow (baseFolder()).isEmpty() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);

        // The file was written while the lock was held, so the disk work does not wait for it.
        EXPECT_EQ (filesBelow (baseFolder()).size(), 1);
        // The add has not returned yet; it is still waiting for the lock to store its results.
        EXPECT_FALSE (added);
    }

    lanThread.join();
    EXPECT_TRUE (added);
}

TEST_F (LocalStore, ReloadsFullSizePicturesFromTheSavedFiles)
{
    processor->setSetting ("resizeMaxDimensionLocal", "100");
    // 400 x 300 with orientation 6 is 300 x 400 upright, and 75 x 100 displayed under the limit of
    // 100.
    ASSERT_TRUE (add ("p", jpegWithOrientation (cornerImage (400, 300, 3), 6)));
    ASSERT_TRUE (add ("q", jpegBytes (cornerImage (8, 8, 0))));
    processor->deleteLocalPicture ("q");
    // "q" is displayed but its file was deleted, so the reload finds nothing for it.
    processor->cachedImages["q"] = juce::Image (juce::Image::RGB, 4, 3, true);   // displayed, no file
    // Turning saving off does not stop the reload from reading files.
    processor->setSetting ("localSave", "0");
    TriggerRecorder recorder (*processor);

    ProcessorTestAccess::loadLocalPicturesHD (*processor);

    const auto hd = processor->getDecodedPicture ("p", true);
    // The full-size picture comes back from the file at 300 x 400, upright.
    EXPECT_EQ (hd.getWidth(), 300);
    EXPECT_EQ (hd.getHeight(), 400);
    EXPECT_EQ (redCornerOf (hd), 0);
    EXPECT_EQ (decodeDataUrl (processor->cachedPicturesHD.at ("p")).getHeight(), 400);
    EXPECT_EQ (processor->cachedImagesHD.count ("q"), 0u);
    // The displayed picture keeps its shrunk size.
    EXPECT_EQ (processor->cachedImages.at ("p").getHeight(), 100);
    // The whole reload raises a single signal.
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "picturesHD" }));
}

TEST_F (LocalStore, EachReloadedPictureIsItsOwnFileUprightAndHeldOnlyAsItsDataUrl)
{
    // Photos of one size one after another share the reload's pixel memory; each must still come
    // back as its own file turned by its own orientation, whatever came before it.
    using photo_fixtures::makePhoto;
    using photo_fixtures::Content;
    processor->setSetting ("resizeMaxDimensionLocal", "40");

    struct Case { const char* id; Bytes file; };
    const Case cases[] = {
        { "a-upright", jpegBytes (makePhoto (Content::edges, 96, 64, 1)) },
        { "b-quarter", jpegWithOrientation (makePhoto (Content::noise, 96, 64, 2), 6) },
        { "c-half", jpegWithOrientation (makePhoto (Content::text, 96, 64, 3), 3) },
        { "d-other-quarter", jpegWithOrientation (makePhoto (Content::edges, 96, 64, 4), 8) },
        { "e-png", pngBytes (makePhoto (Content::noise, 96, 64, 5)) },
        { "f-smaller", jpegWithOrientation (makePhoto (Content::text, 50, 30, 6), 6) },
        { "g-quarter-again", jpegWithOrientation (makePhoto (Content::text, 96, 64, 7), 6) },
    };

    for (const auto& c : cases)
        ASSERT_TRUE (add (c.id, c.file)) << c.id;

    // Compares colours through getPixelAt, so images held in different formats compare by what
    // they show.
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        if (a.isNull() || a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    };

    ProcessorTestAccess::loadLocalPicturesHD (*processor);

    for (const auto& c : cases)
    {
        const auto upright = applyOrientation (decodePicture (c.file.data(), c.file.size()),
                                               readJpegOrientation (c.file.data(), c.file.size()));
        // The expected result is the file decoded, turned by its own orientation tag, and encoded
        // as a JPEG data URL.
        const auto expected = jpegDataUrl (upright);
        ASSERT_EQ (processor->cachedPicturesHD.count (c.id), 1u) << c.id;
        EXPECT_TRUE (processor->cachedPicturesHD.at (c.id) == expected) << c.id;

        // The full-size picture's bytes are held once, as the text of its data URL.
        const auto& held = processor->cachedImagesHD.at (c.id);
        // No file bytes are kept; the image is decoded from its data URL when needed.
        EXPECT_EQ (held.getFileBytes(), nullptr) << c.id;
        EXPECT_EQ (held.getBounds(), upright.getBounds()) << c.id;
        EXPECT_TRUE (samePixels (held.decode(), decodeDataUrl (expected))) << c.id;
        EXPECT_TRUE (samePixels (processor->getDecodedPicture (c.id, true), decodeDataUrl (expected))) << c.id;
    }

    // A reloaded picture turns like any other.
    processor->rotateLocalPicture ("b-quarter", true);
    // Polled under the callback lock because the writer replaces the entry from its own thread; a
    // full-size turn can take long.
    ASSERT_TRUE (pumpUntil ([&]
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        return processor->cachedImagesHD.at ("b-quarter").getWidth() == 64;
    }, 30000));
    EXPECT_EQ (decodeDataUrl (processor->cachedPicturesHD.at ("b-quarter")).getBounds(), juce::Rectangle<int> (64, 96));
}

TEST_F (LocalStore, ReloadDoesNothingWithoutAFolder)
{
    processor->cachedImages["p"] = juce::Image (juce::Image::RGB, 4, 3, true);
    TriggerRecorder recorder (*processor);

    // Nothing has been saved, so no folder holds a file to reload.
    ProcessorTestAccess::loadLocalPicturesHD (*processor);
    processor->setSetting ("localSaveFolder", "");
    // An empty base setting loads nothing either, and neither call chooses a folder name.
    ProcessorTestAccess::loadLocalPicturesHD (*processor);

    EXPECT_TRUE (processor->cachedImagesHD.empty());
    EXPECT_TRUE (recorder.signals().empty());
    EXPECT_FALSE (processor->getState().hasProperty ("localFolderName"));
}

TEST_F (LocalStore, ReloadWithoutAFolderNameLooksInTheBaseFolder)
{
    // A restored session from before any picture was saved carries no folder name.
    const auto photo = jpegWithOrientation (cornerImage (60, 40, 3), 6);
    baseFolder().createDirectory();
    // The file lies directly in the base folder, where a session without a folder name looks.
    baseFolder().getChildFile ("2024-05-01_13-45-07_Track_p.jpeg").replaceWithData (photo.data(), photo.size());
    processor->cachedImages["p"] = juce::Image (juce::Image::RGB, 4, 3, true);

    ProcessorTestAccess::loadLocalPicturesHD (*processor);

    // 60 x 40 with orientation 6 is 60 high upright.
    EXPECT_EQ (processor->cachedImagesHD.at ("p").getHeight(), 60);
    EXPECT_EQ (redCornerOf (processor->getDecodedPicture ("p", true)), 0);
    // Reading from the base does not choose a folder name.
    EXPECT_FALSE (processor->getState().hasProperty ("localFolderName"));
}

TEST_F (LocalStore, AnEmptyBaseFolderSettingGetsTheDefault)
{
    processor->setSetting ("localSaveFolder", "");
    const auto folder = processor->getLocalPicturesFolder (true);
    const auto expectedBase = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Kelvory");

    // The empty setting is replaced by the Documents default and written back.
    EXPECT_EQ (processor->getSetting ("localSaveFolder"), expectedBase.getFullPathName());
    EXPECT_EQ (folder.getParentDirectory(), expectedBase);
    // The instance folder takes its name from the stored folder name.
    EXPECT_EQ (folder.getFileName(), processor->getStateProperty ("localFolderName").toString());
    // A second call gives the same folder, so the name is chosen only once.
    EXPECT_EQ (processor->getLocalPicturesFolder (true), folder);
    // Choosing the folder does not create it.
    EXPECT_FALSE (folder.exists());
}

namespace
{
    /** A picture's orientation in each place that keeps it, as the corner its red block shows in
        (-1 when the place has no picture). */
    struct Orientations
    {
        int displayed = -1, file = -1, fullSize = -1;
    };

    // Copies the data URLs under the callback lock and decodes them after releasing it, so the
    // lock is held only for the copies. The file is found by its "_id." ending and judged only
    // when exactly one file matches. decodeUprightPicture applies the file's orientation tag
    // first, so a tagged file and a file with turned pixels compare alike.
    Orientations orientationsOf (KelvoryAudioProcessor& processor, const juce::String& id)
    {
        Orientations result;
        juce::String displayed, fullSize;

        {
            const juce::ScopedLock sl (processor.getCallbackLock());

            if (const auto entry = processor.cachedPictures.find (id); entry != processor.cachedPictures.end())
                displayed = entry->second;

            if (const auto entry = processor.cachedPicturesHD.find (id); entry != processor.cachedPicturesHD.end())
                fullSize = entry->second;
        }

        result.displayed = displayed.isEmpty() ? -1 : redCornerOf (decodeDataUrl (displayed));
        result.fullSize = fullSize.isEmpty() ? -1 : redCornerOf (decodeDataUrl (fullSize));

        const auto files = processor.getLocalPicturesFolder (false).findChildFiles (juce::File::findFiles, false, "*_" + id + ".*");

        if (files.size() == 1)
        {
            const auto bytes = readFile (files[0]);
            result.file = redCornerOf (decodeUprightPicture (bytes.data(), bytes.size()));
        }

        return result;
    }

    juce::MemoryBlock saveSession (KelvoryAudioProcessor& processor)
    {
        // getStateInformation writes the session as a host would save it.
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }
}

TEST (LocalStoreTurnsAcrossCloses, EveryPictureHasOneOrientationAfterReopeningWhateverTheMomentOfTheSaveAndTheClose)
{
    using Processor = std::unique_ptr<KelvoryAudioProcessor>;

    struct Moment
    {
        const char* name;
        // Saves the session into the blob and destroys the processor, at the moments the name
        // describes.
        std::function<void (Processor&, juce::MemoryBlock&)> saveAndClose;
    };

    // Polls until the displayed picture shows the given corner, for up to 30 seconds.
    const auto waitForDisplayedTurn = [] (KelvoryAudioProcessor& processor, const juce::String& id, int corner)
    {
        return pumpUntil ([&] { return orientationsOf (processor, id).displayed == corner; }, 30000);
    };

    // The turns asked below: "a" a quarter clockwise, "b" a half, "c" a quarter counter-clockwise.
    const Moment moments[] = {
        { "saved and closed at once", [] (Processor& p, juce::MemoryBlock& blob) { blob = saveSession (*p); p.reset(); } },
        { "saved at once, closed after every write", [] (Processor& p, juce::MemoryBlock& blob)
          {
              blob = saveSession (*p);
              ASSERT_TRUE (p->waitForFileWrites (30000));
              p.reset();
          } },
        { "saved after every write, closed at once", [] (Processor& p, juce::MemoryBlock& blob)
          {
              ASSERT_TRUE (p->waitForFileWrites (30000));
              blob = saveSession (*p);
              p.reset();
          } },
        { "saved once the first displayed picture turned, closed at once", [&] (Processor& p, juce::MemoryBlock& blob)
          {
              ASSERT_TRUE (waitForDisplayedTurn (*p, "a", 1));
              blob = saveSession (*p);
              p.reset();
          } },
        { "saved at once, turned again, closed at once", [] (Processor& p, juce::MemoryBlock& blob)
          {
              // These turns come after the save, so after reopening "a" must still show 1 and "c"
              // still show 3.
              blob = saveSession (*p);
              p->rotateLocalPicture ("a", true);
              p->rotateLocalPicture ("c", true);
              p.reset();
          } },
        { "saved twice around more turns, closed after every write", [] (Processor& p, juce::MemoryBlock& blob)
          {
              blob = saveSession (*p);
              p->rotateLocalPicture ("b", false);
              // The second save is discarded, so "b"'s extra turn must be undone on reopening even
              // though its file was rewritten.
              saveSession (*p);
              ASSERT_TRUE (p->waitForFileWrites (30000));
              p.reset();
          } },
    };

    for (const auto& moment : moments)
    {
        SCOPED_TRACE (moment.name);
        ScopedTemporaryHome home;
        juce::MemoryBlock blob;

        {
            auto processor = std::make_unique<KelvoryAudioProcessor>();
            processor->setStateProperty ("mode", 2);
            // Displayed pictures shrink to 400, while the files keep the full 3200 x 2400.
            processor->setSetting ("resizeMaxDimensionLocal", "400");

            // Large enough that a close comes before the writer is done with them.
            for (const auto* id : { "a", "b", "c" })
                ASSERT_TRUE (processor->addLocalPicture (id, dataUrl (jpegBytes (cornerImage (3200, 2400, 0))), nullptr));

            // The expected corners are 1 for "a" (one clockwise turn), 2 for "b" (two) and 3 for
            // "c" (one counter-clockwise).
            processor->rotateLocalPicture ("a", true);
            processor->rotateLocalPicture ("b", true);
            processor->rotateLocalPicture ("c", false);
            processor->rotateLocalPicture ("b", true);

            moment.saveAndClose (processor, blob);
            // An ASSERT inside a moment leaves only the lambda, so this checks that the processor
            // really was closed.
            ASSERT_EQ (processor, nullptr);
        }

        KelvoryAudioProcessor reopened;
        // Reopens from the saved session alone, whose turn counts may differ from what the files
        // hold.
        reopened.setStateInformation (blob.getData(), (int) blob.getSize());

        // The reload reads the files, and the writer finishes what a close left undone.
        ASSERT_TRUE (ProcessorTestAccess::waitForFullSizeReload (reopened, 60000));
        ASSERT_TRUE (reopened.waitForFileWrites (60000));

        for (const auto* id : { "a", "b", "c" })
        {
            SCOPED_TRACE (id);
            const auto seen = orientationsOf (reopened, id);
            EXPECT_NE (seen.displayed, -1);
            // All three places must agree with each other.
            EXPECT_EQ (seen.file, seen.displayed);
            EXPECT_EQ (seen.fullSize, seen.displayed);
        }

        // Every turn asked before the save is in the session.
        EXPECT_EQ (orientationsOf (reopened, "a").displayed, 1);
        EXPECT_EQ (orientationsOf (reopened, "b").displayed, 2);
        EXPECT_EQ (orientationsOf (reopened, "c").displayed, 3);
    }
}

TEST_F (LocalStore, TenQuickTurnsCostAboutOneAndEndAsTheNetTurn)
{
    // Shrinking is off, so each turn of the 2400 x 1800 picture is costly and later clicks pile up
    // behind the first.
    processor->setSetting ("resize", "0");
    ASSERT_TRUE (add ("p", jpegBytes (cornerImage (2400, 1800, 0))));
    const auto file = instanceFolder().findChildFiles (juce::File::findFiles, false, "*_p.jpeg")[0];
    TriggerRecorder recorder (*processor);

    // Ten clicks: six clockwise, four counter-clockwise, a net half turn.
    for (const auto clockwise : { true, true, false, true, true, false, true, false, true, false })
        processor->rotateLocalPicture ("p", clockwise);

    ASSERT_TRUE (processor->waitForFileWrites (30000));

    const auto seen = orientationsOf (*processor, "p");
    EXPECT_EQ (seen.displayed, 2);
    EXPECT_EQ (seen.file, 2);
    // A net half turn keeps the sides as they were, 2400 x 1800.
    EXPECT_EQ (processor->cachedImages.at ("p").getBounds(), juce::Rectangle<int> (2400, 1800));

    // The first click's turn may run before the others arrive; the rest make one more at most.
    const auto signals = recorder.namedSignals();
    // One "pictures" signal is raised per stored displayed turn, so at most two means the queued
    // clicks were merged into one turn.
    EXPECT_LE (std::count (signals.begin(), signals.end(), juce::String ("pictures")), 2) << signals.joinIntoString (", ");

    const auto bytes = readFile (file);
    // The file carries its quarter-turn count, 2.
    EXPECT_EQ (QuarterTurns::read (bytes.data(), bytes.size()), 2);
}

TEST (PictureQuarterTurns, TurnedJpegAndPngBytesCarryTheirCountAndStillDecode)
{
    for (const auto& [name, bytes] : { std::pair { "jpeg", jpegBytes (cornerImage (40, 30, 0)) },
                                       std::pair { "png", pngBytes (cornerImage (40, 30, 0)) } })
    {
        SCOPED_TRACE (name);
        // Unmarked bytes read as zero turns.
        EXPECT_EQ (QuarterTurns::read (bytes.data(), bytes.size()), 0);

        for (int turns = 0; turns < 4; ++turns)
        {
            juce::MemoryBlock marked (bytes.data(), bytes.size());
            // Writes the count into the bytes without touching the pixels, so they still decode to
            // the same 40 x 30 picture.
            QuarterTurns::mark (marked, turns);
            EXPECT_EQ (QuarterTurns::read (marked.getData(), marked.getSize()), turns);

            const auto image = decodePicture (marked.getData(), marked.getSize());
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (40, 30));
            EXPECT_EQ (redCornerOf (image), 0);

            // Cut short inside the count: no count, and nothing read past the end.
            EXPECT_EQ (QuarterTurns::read (marked.getData(), std::min<size_t> (marked.getSize(), 20)), 0);
        }
    }

    // A displayed picture encoded with 3 turns carries that count in its data URL.
    const auto picture = encodeDisplayedPicture (cornerImage (40, 30, 0), 3);
    EXPECT_EQ (QuarterTurns::readDataUrl (picture.dataUrl), 3);
    // A data URL without a count, and text that is no data URL, both read as 0.
    EXPECT_EQ (QuarterTurns::readDataUrl ("data:image/jpeg;base64,AA=="), 0);
    EXPECT_EQ (QuarterTurns::readDataUrl ("no data URL"), 0);
    // orientationBetween gives the EXIF value that turns a picture from the first count to the
    // second. From 3 to 1 the difference mod 4 is 2, giving 3, a half turn. From 0 to 3 it is 3,
    // giving 8. From 2 to 3 it is 1, giving 6.
    EXPECT_EQ (QuarterTurns::orientationBetween (3, 1), 3);
    EXPECT_EQ (QuarterTurns::orientationBetween (0, 3), 8);
    EXPECT_EQ (QuarterTurns::orientationBetween (2, 3), 6);
}
