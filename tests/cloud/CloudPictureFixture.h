#pragma once

#include "tests/support/CloudFixture.h"

#include <juce_graphics/juce_graphics.h>

namespace cloud_picture_testing
{
    /** A picture with a different colour in each corner, so that a turn shows in its pixels. */
    juce::Image makeImage (int width, int height);

    std::string jpegBytes (const juce::Image& image);
    std::string pngBytes (const juce::Image& image);

    /** JPEG bytes that carry an EXIF orientation tag in an APP1 segment right after the start. */
    std::string withExifOrientation (const std::string& jpeg, int orientation);

    std::string base64Of (const std::string& bytes);

    /** Decodes an "data:image/jpeg;base64," URL; a null image when it is none. */
    juce::Image decodeJpegDataUrl (const juce::String& dataUrl);

    /** Counts the host notifications that say the plug-in's state changed. */
    struct HostNotifications : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++count;
        }

        std::atomic<int> count { 0 };
    };

    /** A copy of the four picture maps, taken under the callback lock. */
    struct PictureMaps
    {
        std::map<juce::String, juce::Image> images, imagesHD;
        std::map<juce::String, juce::String> pictures, picturesHD;

        /** The ids held in all four maps. */
        juce::StringArray complete() const;
        bool holdsAnywhere (const juce::String& id) const;
    };

    PictureMaps copyPictureMaps (KelvoryAudioProcessor& processor);

    /** Stores a placeholder picture under the id in the maps, as an earlier download would. */
    void holdPicture (KelvoryAudioProcessor& processor, const juce::String& id, bool withFullSize = true);

    /** A picture item of the cache whose full size lies at the address. */
    nlohmann::json pictureItem (const std::string& id, const std::string& address, int position = 0);

    /** A cache with project "p1", version "v1" and track "t1" holding the items. */
    nlohmann::json cacheWithTrack (const nlohmann::json& items);

    /** A processor in cloud mode, logged in, with project "p1", version "v1" and track "t1" set
        in the state (no download started). */
    class CloudPictureTest : public testing_support::CloudTest
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        /** Makes the fake serve the bytes under "/files/<id>" and returns their address. */
        std::string serve (const std::string& id, const std::string& bytes, const std::string& contentType = "image/jpeg");

        void setCache (nlohmann::json cache);

        HostNotifications host;
    };
}
