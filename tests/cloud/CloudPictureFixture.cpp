#include "tests/cloud/CloudPictureFixture.h"

namespace cloud_picture_testing
{
    juce::Image makeImage (int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        const auto halfWidth = (float) width / 2.0f, halfHeight = (float) height / 2.0f;
        g.setColour (juce::Colours::red);    g.fillRect (0.0f, 0.0f, halfWidth, halfHeight);
        g.setColour (juce::Colours::green);  g.fillRect (halfWidth, 0.0f, halfWidth, halfHeight);
        g.setColour (juce::Colours::blue);   g.fillRect (0.0f, halfHeight, halfWidth, halfHeight);
        g.setColour (juce::Colours::yellow); g.fillRect (halfWidth, halfHeight, halfWidth, halfHeight);
        return image;
    }

    namespace
    {
        std::string encode (juce::ImageFileFormat& format, const juce::Image& image)
        {
            juce::MemoryOutputStream out;
            format.writeImageToStream (image, out);
            return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
        }
    }

    std::string jpegBytes (const juce::Image& image)
    {
        juce::JPEGImageFormat format;
        format.setQuality (0.9f);
        return encode (format, image);
    }

    std::string pngBytes (const juce::Image& image)
    {
        juce::PNGImageFormat format;
        return encode (format, image);
    }

    std::string withExifOrientation (const std::string& jpeg, int orientation)
    {
        // APP1 "Exif": a big-endian TIFF header and an IFD0 of one SHORT entry, tag 0x0112.
        const unsigned char segment[] = { 0xff, 0xe1, 0x00, 0x22,
                                          'E', 'x', 'i', 'f', 0, 0,
                                          'M', 'M', 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08,
                                          0x00, 0x01,
                                          0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,
                                          0x00, (unsigned char) orientation, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00 };

        return jpeg.substr (0, 2) + std::string (reinterpret_cast<const char*> (segment), sizeof (segment)) + jpeg.substr (2);
    }

    std::string base64Of (const std::string& bytes)
    {
        return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
    }

    juce::Image decodeJpegDataUrl (const juce::String& dataUrl)
    {
        const juce::String prefix ("data:image/jpeg;base64,");

        if (! dataUrl.startsWith (prefix))
            return {};

        juce::MemoryOutputStream bytes;

        if (! juce::Base64::convertFromBase64 (bytes, dataUrl.substring (prefix.length())))
            return {};

        juce::JPEGImageFormat jpeg;
        juce::MemoryInputStream in (bytes.getData(), bytes.getDataSize(), false);
        return jpeg.canUnderstand (in) && in.setPosition (0) ? jpeg.decodeImage (in) : juce::Image();
    }

    juce::StringArray PictureMaps::complete() const
    {
        juce::StringArray ids;

        for (const auto& entry : images)
            if (imagesHD.count (entry.first) > 0 && pictures.count (entry.first) > 0 && picturesHD.count (entry.first) > 0)
                ids.add (entry.first);

        return ids;
    }

    bool PictureMaps::holdsAnywhere (const juce::String& id) const
    {
        return images.count (id) > 0 || imagesHD.count (id) > 0 || pictures.count (id) > 0 || picturesHD.count (id) > 0;
    }

    PictureMaps copyPictureMaps (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return { processor.cachedImages, processor.cachedImagesHD, processor.cachedPictures, processor.cachedPicturesHD };
    }

    void holdPicture (KelvoryAudioProcessor& processor, const juce::String& id, bool withFullSize)
    {
        const auto image = makeImage (4, 4);
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.cachedImages[id] = image;
        processor.cachedPictures[id] = "data:image/jpeg;base64,";

        if (withFullSize)
        {
            processor.cachedImagesHD[id] = image;
            processor.cachedPicturesHD[id] = "data:image/jpeg;base64,";
        }
    }

    nlohmann::json pictureItem (const std::string& id, const std::string& address, int position)
    {
        return { { "id", id }, { "type", "picture" }, { "position", position }, { "description", nullptr },
                 { "inserted_at", "2024-05-01T10:00:00Z" }, { "url", { { "full", address } } } };
    }

    nlohmann::json cacheWithTrack (const nlohmann::json& items)
    {
        const nlohmann::json track { { "id", "t1" }, { "title", "Take" }, { "items", items } };
        const nlohmann::json version { { "id", "v1" }, { "title", "Mix" }, { "inserted_at", "2024-05-01T09:00:00Z" },
                                       { "tracks", { { "t1", track } } } };
        const nlohmann::json project { { "id", "p1" }, { "title", "Album" }, { "versions", { { "v1", version } } } };
        return { { "projects", { { "p1", project } } } };
    }

    void CloudPictureTest::SetUp()
    {
        logIn();
        processor->setStateProperty ("mode", 1);
        processor->setStateProperty ("selectedProjectId", "p1");
        processor->setStateProperty ("selectedVersionId", "v1");
        processor->setStateProperty ("selectedTrackId", "t1");
        processor->addListener (&host);

        // Lets the signals of the login reach the tree before a test records any.
        testing_support::pumpMessages (100);
    }

    void CloudPictureTest::TearDown()
    {
        processor->removeListener (&host);
    }

    std::string CloudPictureTest::serve (const std::string& id, const std::string& bytes, const std::string& contentType)
    {
        cloud.addFile ("/files/" + id, bytes, contentType);
        return cloud.url ("/files/" + id);
    }

    void CloudPictureTest::setCache (nlohmann::json cache)
    {
        const juce::ScopedLock sl (processor->getCallbackLock());
        processor->projects = std::move (cache);
    }
}
