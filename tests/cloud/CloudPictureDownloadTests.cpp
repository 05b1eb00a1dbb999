/*
 * Checks how the processor downloads the picture items of the selected cloud track into four maps:
 * the full-size bytes as a data URL, the decoded full image, a JPEG thumbnail data URL and the
 * decoded thumbnail. Pictures are served from the fake service's /files/ paths, and downloads run
 * as jobs on a pool that these tests treat as two threads. Each finished job fires pictures and
 * picturesHD signals. The helpers either wait until given ids appear in all four maps, or download
 * a final marker picture whose arrival shows that the jobs queued before it have been taken. The
 * tests cover de-duplication, item filtering, orientation, resizing, track switches, malformed
 * caches and answers, and shutdown while a request hangs.
 */
#include "tests/cloud/CloudPictureFixture.h"

using namespace testing_support;
using namespace cloud_picture_testing;
using fake_cloud::Reply;

namespace
{
    // Full-size data URLs carry this prefix even when the bytes are PNG, as the PNG test checks.
    const juce::String jpegPrefix ("data:image/jpeg;base64,");

    class CloudPictureDownloads : public CloudPictureTest
    {
    protected:
        /** Waits until the pictures are in all four maps. */
        bool waitForPictures (const juce::StringArray& ids, int timeoutMilliseconds = 10000)
        {
            return pumpUntil ([&]
            {
                // Each poll takes a fresh copyPictureMaps snapshot, and an id counts only once
                // complete() reports it.
                const auto held = copyPictureMaps (*processor).complete();

                for (const auto& id : ids)
                    if (! held.contains (id))
                        return false;

                return true;
            }, timeoutMilliseconds);
        }

        /** Downloads one more picture, served at once, and waits for it: the jobs queued before
            it have been taken by the pool's two threads by then. */
        void downloadMarkerPicture()
        {
            auto cache = projectsOf (*processor);
            // The marker joins track t1 of the current cache, so it downloads under the same
            // selection as the pictures under test.
            cache["projects"]["p1"]["versions"]["v1"]["tracks"]["t1"]["items"]["zz-marker"] =
                pictureItem ("zz-marker", serve ("zz-marker", jpegPicture (8, 8)));
            setCache (cache);
            processor->downloadPicture ("zz-marker");
            ASSERT_TRUE (waitForPictures ({ "zz-marker" }));
            // After the marker is held, 200 ms of pumping lets the pending signals go out before
            // the caller inspects the maps.
            pumpMessages (200);
        }

        size_t fileRequests() const
        {
            size_t count = 0;

            for (const auto& request : cloud.requests())
                if (request.path().rfind ("/files/", 0) == 0)
                    ++count;

            return count;
        }
    };
}

TEST_F (CloudPictureDownloads, ASyncedTrackOfThreePicturesFillsAllFourMapsWithOneSignalPairPerPicture)
{
    nlohmann::json items;
    std::map<std::string, std::string> bytes;

    for (const auto* id : { "a1", "b2", "c3" })
    {
        bytes[id] = jpegPicture (64, 48);
        items[id] = pictureItem (id, serve (id, bytes[id]), 3);
        // The first two answer slowly: the third can only start once one of them is done.
        if (std::string (id) != "c3")
            cloud.answer ("GET", "/files/" + std::string (id), Reply { Reply::Action::answer, 200, bytes[id], { { "Content-Type", "image/jpeg" } }, std::chrono::milliseconds (300) });
    }

    TriggerRecorder recorder (*processor);
    // setProjects with the selected track starts the downloads by itself, with no downloadPicture
    // call.
    processor->setProjects (cacheWithTrack (items));
    ASSERT_TRUE (waitForPictures ({ "a1", "b2", "c3" }));

    const auto requests = cloud.requests();
    ASSERT_EQ (fileRequests(), 3u);
    EXPECT_EQ (requests.back().path(), "/files/c3");

    const auto maps = copyPictureMaps (*processor);

    for (const auto& [id, original] : bytes)
    {
        // The full-size string is the served bytes in base64 behind the JPEG prefix; the decoded
        // full image and the thumbnail both stay 64 by 48.
        EXPECT_EQ (maps.picturesHD.at (id), jpegPrefix + base64Of (original));
        EXPECT_EQ (maps.imagesHD.at (id).getWidth(), 64);
        EXPECT_TRUE (decodeJpegDataUrl (maps.pictures.at (id)).isValid());
        EXPECT_EQ (maps.images.at (id).getBounds(), juce::Rectangle<int> (64, 48));
    }

    // Waits for picturesHD and at least eight named signals, then pumps 100 ms more so that no
    // late signal is missed in the count.
    ASSERT_TRUE (pumpUntil ([&] { return recorder.namedSignals().indexOf ("picturesHD") >= 0
                                         && recorder.namedSignals().size() >= 8; }));
    pumpMessages (100);
    const auto signals = recorder.namedSignals();
    int pictures = 0, picturesHD = 0;

    for (const auto& s : signals)
    {
        pictures += s == "pictures" ? 1 : 0;
        picturesHD += s == "picturesHD" ? 1 : 0;
    }

    // One "pictures" from the loading itself, then one of each per job.
    EXPECT_EQ (pictures, 4) << signals.joinIntoString (",");
    EXPECT_EQ (picturesHD, 3) << signals.joinIntoString (",");
    EXPECT_EQ (host->count.load(), 3);
}

TEST_F (CloudPictureDownloads, AnIdQueuedOrRunningIsNotQueuedAgainButIsOnceItsJobHasEnded)
{
    nlohmann::json items;

    for (const auto* id : { "a1", "b2", "c3" })
    {
        const auto picture = jpegPicture (16, 16);
        items[id] = pictureItem (id, serve (id, picture));
        cloud.answer ("GET", "/files/" + std::string (id), Reply { Reply::Action::answer, 200, picture, { { "Content-Type", "image/jpeg" } }, std::chrono::milliseconds (400) });
    }

    setCache (cacheWithTrack (items));

    // a1 and b2 occupy both threads; c3 waits in the queue.
    for (const auto* id : { "a1", "b2", "c3", "c3", "a1", "c3" })
        processor->downloadPicture (id);

    ASSERT_TRUE (waitForPictures ({ "a1", "b2", "c3" }));
    pumpMessages (100);
    EXPECT_EQ (fileRequests(), 3u);

    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        // Removing a1's full image under the callback lock makes it incomplete again. Its job has
        // already ended, so a new downloadPicture must fetch it a second time.
        processor->cachedImagesHD.erase ("a1");
    }

    processor->downloadPicture ("a1");
    EXPECT_TRUE (cloud.waitForRequests ("GET", "/files/a1", 2));
}

TEST_F (CloudPictureDownloads, OtherItemTypesAreNeitherDownloadedNorKept)
{
    nlohmann::json items;
    items["p1"] = pictureItem ("p1", serve ("p1", jpegPicture (8, 8)));
    items["n1"] = pictureItem ("n1", serve ("n1", jpegPicture (8, 8)));
    items["n1"]["type"] = "video";
    items["n2"] = pictureItem ("n2", serve ("n2", jpegPicture (8, 8)));
    items["n2"].erase ("type");
    // n1 has type video and n2 has no type. Both are held beforehand, n2 without its full size;
    // after setProjects they are in no map and are never requested.
    holdPicture (*processor, "n1");
    holdPicture (*processor, "n2", false);

    processor->setProjects (cacheWithTrack (items));
    ASSERT_TRUE (waitForPictures ({ "p1" }));
    pumpMessages (200);

    const auto maps = copyPictureMaps (*processor);
    EXPECT_FALSE (maps.holdsAnywhere ("n1"));
    EXPECT_FALSE (maps.holdsAnywhere ("n2"));
    EXPECT_EQ (cloud.requests ("GET", "/files/n1").size(), 0u);
    EXPECT_EQ (cloud.requests ("GET", "/files/n2").size(), 0u);
}

TEST_F (CloudPictureDownloads, PicturesOfAnEarlierTrackAreDroppedAndHeldOnesAreNotFetchedAgain)
{
    holdPicture (*processor, "old");
    holdPicture (*processor, "kept");
    setCache (cacheWithTrack ({ { "kept", pictureItem ("kept", serve ("kept", jpegPicture (8, 8))) } }));

    TriggerRecorder recorder (*processor);
    // old is not in the track and is dropped. kept is already held in full, so loading sends no
    // request and fires a single pictures signal.
    processor->loadSelectedTrackPictures();

    const auto maps = copyPictureMaps (*processor);
    EXPECT_FALSE (maps.holdsAnywhere ("old"));
    EXPECT_EQ (maps.complete(), juce::StringArray ("kept"));
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ("pictures"));
    pumpMessages (200);
    EXPECT_EQ (fileRequests(), 0u);
}

TEST_F (CloudPictureDownloads, APngKeepsItsBytesBehindTheJpegPrefixAndGetsAJpegThumbnail)
{
    const auto png = pngPicture (40, 30);
    setCache (cacheWithTrack ({ { "p1", pictureItem ("p1", serve ("p1", png, "image/png")) } }));

    processor->downloadPicture ("p1");
    ASSERT_TRUE (waitForPictures ({ "p1" }));

    const auto maps = copyPictureMaps (*processor);
    // The PNG bytes stay unchanged behind the JPEG prefix, while the thumbnail is re-encoded as a
    // 40 by 30 JPEG.
    EXPECT_EQ (maps.picturesHD.at ("p1"), jpegPrefix + base64Of (png));
    const auto thumbnail = decodeJpegDataUrl (maps.pictures.at ("p1"));
    ASSERT_TRUE (thumbnail.isValid());
    EXPECT_EQ (thumbnail.getBounds(), juce::Rectangle<int> (40, 30));
}

TEST_F (CloudPictureDownloads, AnExifOrientationSixPictureIsStoredUprightWithItsBytesUnchanged)
{
    // Stored sideways with the red block top left: upright, it is top right.
    const auto jpeg = asText (jpegWithOrientation (cornerImage (60, 40, 0), 6));
    setCache (cacheWithTrack ({ { "p1", pictureItem ("p1", serve ("p1", jpeg)) } }));

    processor->downloadPicture ("p1");
    ASSERT_TRUE (waitForPictures ({ "p1" }));

    const auto maps = copyPictureMaps (*processor);
    EXPECT_EQ (maps.picturesHD.at ("p1"), jpegPrefix + base64Of (jpeg));

    // The 60 by 40 stored image with orientation 6 becomes 40 by 60 in the full image, the
    // thumbnail image and the thumbnail data URL, and redCornerOf gives 1 for each of them; only
    // the full-size data URL keeps the original bytes.
    for (const auto& image : { processor->getDecodedPicture ("p1", true), processor->getDecodedPicture ("p1", false),
                                decodeJpegDataUrl (maps.pictures.at ("p1")) })
    {
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (40, 60));
        EXPECT_EQ (redCornerOf (image), 1);
    }
}

TEST_F (CloudPictureDownloads, ThumbnailSizeFollowsTheCloudLimit)
{
    struct Case { const char* limit; int width, height; int thumbnailWidth, thumbnailHeight; };
    // With a limit of 1134, a 4000 by 3000 picture has its long side cut to 1134 and its height to
    // 3000×1134/4000 = 850.5, kept as 850. An 800 by 600 picture already fits, and a limit that is
    // not a number leaves 300 by 200 as it is. The full image always keeps its original size.
    const Case cases[] = { { "1134", 4000, 3000, 1134, 850 },
                           { "1134", 800, 600, 800, 600 },
                           { "no number", 300, 200, 300, 200 } };
    int index = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.limit + std::string (" ") + std::to_string (c.width));
        // A new id per case, so no earlier picture counts as already held.
        const auto id = "p" + std::to_string (index++);
        processor->setSetting ("resizeMaxDimensionCloud", c.limit);
        setCache (cacheWithTrack ({ { id, pictureItem (id, serve (id, jpegPicture (c.width, c.height))) } }));

        processor->downloadPicture (id);
        // The 4000 by 3000 decode and resize get up to 30 seconds.
        ASSERT_TRUE (waitForPictures ({ id }, 30000));

        const auto maps = copyPictureMaps (*processor);
        EXPECT_EQ (maps.imagesHD.at (id).getBounds(), juce::Rectangle<int> (c.width, c.height));
        EXPECT_EQ (maps.images.at (id).getBounds(), juce::Rectangle<int> (c.thumbnailWidth, c.thumbnailHeight));
        EXPECT_EQ (decodeJpegDataUrl (maps.pictures.at (id)).getBounds(), juce::Rectangle<int> (c.thumbnailWidth, c.thumbnailHeight));
    }
}

TEST_F (CloudPictureDownloads, APictureRestoredWithItsThumbnailKeepsItAndGainsItsFullSize)
{
    // holdPicture with false holds p1's thumbnail maps only, its image being 4 by 4. The download
    // leaves both untouched, adds the 30 by 20 full image and fires only picturesHD.
    holdPicture (*processor, "p1", false);
    const auto before = copyPictureMaps (*processor);
    setCache (cacheWithTrack ({ { "p1", pictureItem ("p1", serve ("p1", jpegPicture (30, 20))) } }));

    TriggerRecorder recorder (*processor);
    processor->downloadPicture ("p1");
    ASSERT_TRUE (waitForPictures ({ "p1" }));
    ASSERT_TRUE (pumpUntil ([&] { return recorder.namedSignals().contains ("picturesHD"); }));

    const auto maps = copyPictureMaps (*processor);
    EXPECT_EQ (maps.pictures.at ("p1"), before.pictures.at ("p1"));
    EXPECT_EQ (maps.images.at ("p1").getBounds(), juce::Rectangle<int> (4, 4));
    EXPECT_EQ (maps.imagesHD.at ("p1").getBounds(), juce::Rectangle<int> (30, 20));
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ("picturesHD"));
}

TEST_F (CloudPictureDownloads, LocalModeIgnoresTheCloudSelection)
{
    // With mode at 2, loading the cloud track's pictures changes nothing: the held local picture
    // stays, no signal fires and no file is requested.
    processor->setStateProperty ("mode", 2);
    holdPicture (*processor, "local");
    setCache (cacheWithTrack ({ { "p1", pictureItem ("p1", serve ("p1", jpegPicture (8, 8))) } }));

    TriggerRecorder recorder (*processor);
    processor->loadSelectedTrackPictures();
    pumpMessages (200);

    EXPECT_EQ (copyPictureMaps (*processor).complete(), juce::StringArray ("local"));
    EXPECT_TRUE (recorder.values.empty());
    EXPECT_EQ (fileRequests(), 0u);
}

TEST_F (CloudPictureDownloads, AnIncompleteSelectionOrAMissingTrackClearsEveryPicture)
{
    const std::function<void()> breakages[] = {
        [this] { processor->setStateProperty ("selectedVersionId", ""); },
        [this] { processor->setStateProperty ("selectedTrackId", "gone"); },
        [this] { setCache (nullptr); },
    };

    for (const auto& breakIt : breakages)
    {
        // Each pass restores the selection, the cache and a held picture before one breakage, so
        // each breakage alone must clear the images.
        processor->setStateProperty ("selectedVersionId", "v1");
        processor->setStateProperty ("selectedTrackId", "t1");
        setCache (cacheWithTrack ({ { "p1", pictureItem ("p1", "http://127.0.0.1:1/p1") } }));
        holdPicture (*processor, "p1");
        breakIt();

        processor->loadSelectedTrackPictures();
        EXPECT_TRUE (copyPictureMaps (*processor).images.empty());
    }
}

TEST_F (CloudPictureDownloads, AnAnswerOfTheServiceCannotMakeThePluginReadLocalFiles)
{
    const auto localFile = home.getHome().getChildFile ("private.png");
    const auto png = pngPicture (8, 8);
    ASSERT_TRUE (localFile.replaceWithData (png.data(), png.size()));

    const juce::String addresses[] = { localFile.getFullPathName(),
                                       juce::URL (localFile).toString (false),
                                       "file://" + localFile.getFullPathName(),
                                       "ftp://127.0.0.1:" + juce::String (cloud.port()) + "/files/x" };
    nlohmann::json items;

    for (int i = 0; i < (int) std::size (addresses); ++i)
        items["f" + std::to_string (i)] = pictureItem ("f" + std::to_string (i), addresses[i].toStdString());

    setCache (cacheWithTrack (items));

    for (int i = 0; i < (int) std::size (addresses); ++i)
        processor->downloadPicture ("f" + juce::String (i));

    downloadMarkerPicture();

    const auto maps = copyPictureMaps (*processor);
    // Once the marker is held, none of the four addresses has produced a stored picture.
    EXPECT_EQ (maps.complete(), juce::StringArray ("zz-marker"));
}

TEST_F (CloudPictureDownloads, APictureArrivingAfterItsTrackWasLeftIsNotStored)
{
    const auto jpeg = jpegPicture (16, 16);
    auto cache = cacheWithTrack ({ { "p1", pictureItem ("p1", serve ("p1", jpeg)) } });
    auto& tracks = cache["projects"]["p1"]["versions"]["v1"]["tracks"];
    // A second track t2 with its own picture p2 sits in the same version.
    tracks["t2"] = { { "id", "t2" }, { "items", { { "p2", pictureItem ("p2", serve ("p2", jpeg)) } } } };
    setCache (cache);
    cloud.answer ("GET", "/files/p1", Reply { Reply::Action::answer, 200, jpeg, { { "Content-Type", "image/jpeg" } }, std::chrono::milliseconds (300) });
    // Answered after p1, so that p1's job has come to its end once p2 is held.
    cloud.answer ("GET", "/files/p2", Reply { Reply::Action::answer, 200, jpeg, { { "Content-Type", "image/jpeg" } }, std::chrono::milliseconds (800) });

    processor->downloadPicture ("p1");
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/files/p1", 1));
    // The switch happens while p1's answer is still pending, so p1's bytes arrive after its track
    // was left and must not be stored.
    processor->setSelectedTrackId ("t2");

    ASSERT_TRUE (waitForPictures ({ "p2" }));
    pumpMessages (100);
    EXPECT_EQ (copyPictureMaps (*processor).complete(), juce::StringArray ("p2"));
    EXPECT_FALSE (copyPictureMaps (*processor).holdsAnywhere ("p1"));
}

TEST_F (CloudPictureDownloads, CacheEntriesOfUnexpectedTypesAreSkipped)
{
    const auto address = serve ("ok", jpegPicture (8, 8));
    const nlohmann::json items {
        { "ok", pictureItem ("ok", address) },
        { "id-number", { { "id", 7 }, { "type", "picture" }, { "url", { { "full", address } } } } },
        { "url-text", { { "id", "url-text" }, { "type", "picture" }, { "url", address } } },
        { "full-number", { { "id", "full-number" }, { "type", "picture" }, { "url", { { "full", 12 } } } } },
        { "full-object", { { "id", "full-object" }, { "type", "picture" }, { "url", { { "full", { { "x", 1 } } } } } } },
        { "type-array", { { "id", "type-array" }, { "type", { "picture" } }, { "url", { { "full", address } } } } },
        { "not-an-object", "picture" },
        { "null", nullptr },
    };

    processor->setProjects (cacheWithTrack (items));
    ASSERT_TRUE (waitForPictures ({ "ok" }));

    // Each of these entries has one member of the wrong type, or is no object at all, so
    // downloading it stores nothing; only ok and the marker end up complete.
    for (const auto* id : { "id-number", "url-text", "full-number", "full-object", "type-array", "not-an-object", "null" })
        processor->downloadPicture (id);

    downloadMarkerPicture();
    EXPECT_EQ (copyPictureMaps (*processor).complete(), juce::StringArray ({ "ok", "zz-marker" }));

    // Levels of the wrong type on the way to the items.
    for (const auto& cache : { nlohmann::json { { "projects", { { "p1", "text" } } } },
                               nlohmann::json { { "projects", { { "p1", { { "versions", { 1, 2 } } } } } } },
                               nlohmann::json::array(), nlohmann::json (5),
                               cacheWithTrack ({ 1, 2, 3 }) })
    {
        // For each malformed cache (p1 as text, versions as an array, a root that is an array or a
        // number, items as an array), setProjects followed by a download of ok leaves no image.
        processor->setProjects (cache);
        processor->downloadPicture ("ok");
        EXPECT_TRUE (copyPictureMaps (*processor).images.empty());
    }
}

TEST_F (CloudPictureDownloads, AnswersThatAreNoPictureOrTooLargeStoreNothing)
{
    // huge is one byte over 64 MiB, (64 << 20) + 1 = 67,108,865 bytes; truncated keeps only the
    // first 200 bytes of a JPEG; closed drops the connection.
    const std::pair<const char*, Reply> answers[] = {
        { "text", Reply::bytes (200, "not a picture", "text/plain") },
        { "error", Reply::bytes (404, "Not Found", "text/plain") },
        { "truncated", Reply::bytes (200, jpegPicture (64, 64).substr (0, 200), "image/jpeg") },
        { "huge", Reply::bytes (200, std::string ((64u << 20) + 1, 'x'), "image/jpeg") },
        { "closed", Reply::hangUp() },
    };
    nlohmann::json items;

    for (const auto& [id, reply] : answers)
    {
        // cloud.url only builds the address; the answer itself comes from the cloud.answer call
        // below.
        items[id] = pictureItem (id, cloud.url (std::string ("/files/") + id));
        cloud.answer ("GET", std::string ("/files/") + id, reply);
    }

    setCache (cacheWithTrack (items));

    for (const auto& answer : answers)
        processor->downloadPicture (answer.first);

    // The downloads go one after another, and reading the 64 MiB answer takes a while on a busy
    // machine.
    for (const auto& answer : answers)
        ASSERT_TRUE (cloud.waitForRequests ("GET", std::string ("/files/") + answer.first, 1, std::chrono::seconds (240)));

    // Only the marker ends up complete, so none of the five answers stored anything.
    downloadMarkerPicture();
    EXPECT_EQ (copyPictureMaps (*processor).complete(), juce::StringArray ("zz-marker"));
}

TEST_F (CloudPictureDownloads, AProcessorDestroyedDuringAnUnansweredDownloadDoesNotWaitForIt)
{
    setCache (cacheWithTrack ({ { "p1", pictureItem ("p1", cloud.url ("/files/p1")) } }));
    cloud.answer ("GET", "/files/p1", Reply::hang());

    processor->downloadPicture ("p1");
    ASSERT_TRUE (cloud.waitForRequests ("GET", "/files/p1", 1));

    // The pool asks its jobs to end and waits up to 5 s before it gives up on them.
    const auto start = juce::Time::getMillisecondCounter();
    host.reset();
    processor.reset();
    // Finishing in under 4 s, below the 5 s the pool would wait, shows that the hanging job ended
    // without waiting for its answer.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 4000u);
    // A new processor and host take the places the fixture had them in.
    processor = std::make_unique<KelvoryAudioProcessor>();
    host.emplace (*processor);
}
