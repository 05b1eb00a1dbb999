/*
 * Builds the material for cloud picture tests: JPEG and PNG bytes of a small image, base64 text,
 * picture items and a one-project cache in the JSON shape the processor reads, and copies of the
 * processor's four picture maps taken under its callback lock. CloudPictureTest logs in, puts
 * project "p1", version "v1" and track "t1" into the state, and then creates the host notification
 * listener. serve registers files on the fake cloud, and setCache replaces the processor's cache
 * under the lock, so tests call both before they start a selection.
 */
#include "tests/cloud/CloudPictureFixture.h"

namespace cloud_picture_testing
{
    std::string asText (const testing_support::Bytes& bytes)
    {
        // Copies each byte into a char, so the string keeps binary data, zero bytes included, and
        // takes its length from the byte range rather than from a terminator.
        return std::string (bytes.begin(), bytes.end());
    }

    std::string jpegPicture (int width, int height)
    {
        return asText (testing_support::jpegBytes (testing_support::cornerImage (width, height, 0)));
    }

    std::string pngPicture (int width, int height)
    {
        return asText (testing_support::pngBytes (testing_support::cornerImage (width, height, 0)));
    }

    std::string base64Of (const std::string& bytes)
    {
        return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
    }

    juce::Image decodeJpegDataUrl (const juce::String& dataUrl)
    {
        juce::MemoryOutputStream bytes;

        // Rejects a URL whose prefix is not the JPEG one, whose payload is not valid base64, or
        // whose decoded bytes do not begin with 0xff 0xd8, the two bytes that start JPEG data. A
        // PNG under a JPEG prefix therefore gives a null image.
        if (! dataUrl.startsWith ("data:image/jpeg;base64,")
            || ! juce::Base64::convertFromBase64 (bytes, dataUrl.fromFirstOccurrenceOf (",", false, false))
            || bytes.getDataSize() < 2 || static_cast<const uint8_t*> (bytes.getData())[0] != 0xff
            || static_cast<const uint8_t*> (bytes.getData())[1] != 0xd8)
            return {};

        // The checks above only decide which URLs reach the shared decoder; the URL is decoded
        // again from its text here.
        return testing_support::decodeDataUrl (dataUrl);
    }

    juce::StringArray PictureMaps::complete() const
    {
        juce::StringArray ids;

        // Going through images alone is enough, because an id must be in all four maps to count.
        // The result follows std::map key order, so it is sorted by juce::String comparison.
        for (const auto& entry : images)
            if (imagesHD.count (entry.first) > 0 && pictures.count (entry.first) > 0 && picturesHD.count (entry.first) > 0)
                ids.add (entry.first);

        return ids;
    }

    bool PictureMaps::holdsAnywhere (const juce::String& id) const
    {
        // Lets a test check that an id has left every map, not just some of them.
        return images.count (id) > 0 || imagesHD.count (id) > 0 || pictures.count (id) > 0 || picturesHD.count (id) > 0;
    }

    PictureMaps copyPictureMaps (KelvoryAudioProcessor& processor)
    {
        // A writer that takes the same lock cannot change the maps partway through the copy of all
        // four.
        const juce::ScopedLock sl (processor.getCallbackLock());
        return { processor.cachedImages, processor.cachedImagesHD, processor.cachedPictures, processor.cachedPicturesHD };
    }

    void holdPicture (KelvoryAudioProcessor& processor, const juce::String& id, bool withFullSize)
    {
        // The image is built before the lock is taken. The picture texts are only the bare JPEG
        // prefix with no payload, so decodeJpegDataUrl gives a null image for them.
        const auto image = testing_support::cornerImage (4, 4, 0);
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.cachedImages[id] = image;
        processor.cachedPictures[id] = "data:image/jpeg;base64,";

        // With withFullSize false only the two small maps get the id, so complete() leaves it out
        // while holdsAnywhere still finds it.
        if (withFullSize)
        {
            processor.cachedImagesHD[id] = image;
            processor.cachedPicturesHD[id] = "data:image/jpeg;base64,";
        }
    }

    nlohmann::json pictureItem (const std::string& id, const std::string& address, int position)
    {
        // The description is JSON null, and the full-size address sits under url.full.
        return { { "id", id }, { "type", "picture" }, { "position", position }, { "description", nullptr },
                 { "inserted_at", "2024-05-01T10:00:00Z" }, { "url", { { "full", address } } } };
    }

    nlohmann::json cacheWithTrack (const nlohmann::json& items)
    {
        const nlohmann::json track { { "id", "t1" }, { "title", "Take" }, { "items", items } };
        const nlohmann::json version { { "id", "v1" }, { "title", "Mix" }, { "inserted_at", "2024-05-01T09:00:00Z" },
                                       { "tracks", { { "t1", track } } } };
        const nlohmann::json project { { "id", "p1" }, { "title", "Album" }, { "versions", { { "v1", version } } } };
        // The ids match the state that SetUp writes, so the selected track is the one that holds
        // the items.
        return { { "projects", { { "p1", project } } } };
    }

    void CloudPictureTest::SetUp()
    {
        logIn();
        processor->setStateProperty ("mode", 1);
        processor->setStateProperty ("selectedProjectId", "p1");
        processor->setStateProperty ("selectedVersionId", "v1");
        processor->setStateProperty ("selectedTrackId", "t1");
        // host is created last, after the state writes above.
        host.emplace (*processor);

        // Lets the signals of the login reach the tree before a test records any.
        testing_support::pumpMessages (100);
    }

    void CloudPictureTest::TearDown()
    {
        // Destroys the notification listener before the fixture itself is destroyed.
        host.reset();
    }

    std::string CloudPictureTest::serve (const std::string& id, const std::string& bytes, const std::string& contentType)
    {
        // The same path is the file key and the returned URL, so this return value is what a
        // picture item's url.full should hold.
        cloud.addFile ("/files/" + id, bytes, contentType);
        return cloud.url ("/files/" + id);
    }

    void CloudPictureTest::setCache (nlohmann::json cache)
    {
        // Replaces the whole cache. Passing nullptr leaves a null JSON value, which the selection
        // tests use as an empty cache.
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->projects = std::move (cache);
    }
}
