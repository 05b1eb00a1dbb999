#pragma once

#include "tests/support/CloudFixture.h"
#include "tests/support/PictureFixtures.h"

namespace juce
{
    /** Lets test failures show the texts of a string list. */
    inline void PrintTo (const StringArray& strings, std::ostream* out)
    {
        *out << "[" << strings.joinIntoString (", ") << "]";
    }
}

namespace cloud_picture_testing
{
    /** Picture file bytes as the fake serves them. */
    std::string asText (const testing_support::Bytes& bytes);

    /** JPEG and PNG file bytes of a picture with a red top-left corner. */
    std::string jpegPicture (int width, int height);
    std::string pngPicture (int width, int height);

    std::string base64Of (const std::string& bytes);

    /** The image of a data URL that carries JPEG bytes behind "data:image/jpeg;base64,"; a null
        image otherwise. */
    juce::Image decodeJpegDataUrl (const juce::String& dataUrl);

    /** A copy of the four picture maps, taken under the callback lock. */
    struct PictureMaps
    {
        std::map<juce::String, HeldImage> images, imagesHD;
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

        std::optional<testing_support::HostNotifications> host;
    };
}
