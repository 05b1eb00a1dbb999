#include "core/ImageHelpers.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"
#include "core/TextHelpers.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/SessionBlobs.h"

#include <cstdio>

using namespace testing_support;
using namespace session_blobs;
using photo_fixtures::Content;
using photo_fixtures::makePhoto;
using photo_fixtures::progressiveJpeg;
using photo_fixtures::psnr;

namespace
{
    juce::Image decodeBytes (const void* data, size_t size)
    {
        return juce::ImageFileFormat::loadFrom (data, size);
    }

    /** The thumbnail the store made before pictures were decoded at a reduced scale: the whole
        picture decoded, turned upright, shrunk, then encoded. */
    juce::Image thumbnailAsBefore (const Bytes& file, int maxDimension)
    {
        const auto upright = decodeUprightPicture (file.data(), file.size());
        const auto encoded = jpegBytes (downscaleToMaxDimension (upright, maxDimension));
        return decodeBytes (encoded.data(), encoded.size());
    }

    class HeldPictures : public ProcessorTest
    {
    protected:
        HeldPictures()
        {
            processor->setStateProperty ("mode", 2);
            processor->setSetting ("localSave", "0");
        }

        bool add (const juce::String& id, const Bytes& bytes)
        {
            return processor->addLocalPicture (id, dataUrl (bytes), nullptr);
        }
    };
}

// Made by the store as it was before held pictures kept their JPEG bytes instead of their pixels:
// three intakes (a sideways JPEG with a description, a small upright JPEG, a translucent PNG) at a
// 40-pixel limit, saved in local mode. Its bytes must come back unchanged.
TEST_F (HeldPictures, a_session_saved_before_comes_back_byte_for_byte)
{
    juce::MemoryBlock golden;
    ASSERT_TRUE (juce::File (KELVORY_TEST_FIXTURES "/session-before.blob").loadFileAsData (golden));
    const auto parsed = parseBlob (golden);
    ASSERT_EQ (parsed.pictures.size(), 3u);

    restore (*processor, golden);

    for (const auto& [id, bytes] : parsed.pictures)
    {
        EXPECT_EQ (processor->cachedPictures.at (fromUtf8 (id)),
                   dataUrl (Bytes (bytes.begin(), bytes.end()))) << id;
        EXPECT_EQ (processor->cachedImages.at (fromUtf8 (id)).getBounds(),
                   decodeBytes (bytes.data(), bytes.size()).getBounds()) << id;
    }

    // The records and the picture list come back as they were; the state tree's XML gains the
    // cleared selection a local session always saves.
    const auto saved = save (*processor);
    const auto resaved = parseBlob (saved);
    EXPECT_EQ (resaved.pictures, parsed.pictures);
    EXPECT_EQ (resaved.json, parsed.json);

    // From then on the whole blob is stable.
    auto again = std::make_unique<KelvoryAudioProcessor>();
    restore (*again, saved);
    EXPECT_EQ (toString (save (*again)), toString (saved));
}

TEST_F (HeldPictures, new_intakes_look_as_before_and_keep_size_and_orientation)
{
    processor->setSetting ("resizeMaxDimensionLocal", "567");
    auto lowest = std::numeric_limits<double>::infinity();

    // A quarter of a 12-megapixel phone photo and its limit: the decoder takes the same 5/8 scale.
    // The full-size path shrank by sampling four neighbouring pixels, which aliases fine detail;
    // the decoder's scaling averages it, so busy pictures differ by more than JPEG noise (about
    // 30 dB on text and pixel-sized grain, 35 dB on edges). A picture turned the wrong way, cut or
    // shifted stays far below 20 dB.
    for (const auto content : { Content::edges, Content::text, Content::noise })
    {
        for (const auto orientation : { 1, 6, 3 })
        {
            const auto file = jpegWithOrientation (makePhoto (content, 1008, 756, orientation), orientation);
            const auto id = juce::String ((int) content) + "-" + juce::String (orientation);
            ASSERT_TRUE (add (id, file)) << id;

            const auto before = thumbnailAsBefore (file, 567);
            const auto now = decodeDataUrl (processor->cachedPictures.at (id));
            ASSERT_EQ (now.getBounds(), before.getBounds()) << id;
            EXPECT_EQ (processor->cachedImages.at (id).getBounds(), before.getBounds()) << id;

            const auto ratio = psnr (before, now);
            EXPECT_GE (ratio, 28.0) << id;
            lowest = juce::jmin (lowest, ratio);
        }
    }

    std::printf ("lowest PSNR of new intakes against the full-size path: %.1f dB\n", lowest);
}

TEST_F (HeldPictures, intakes_without_resizing_are_as_before_and_png_is_shrunk_while_decoding)
{
    processor->setSetting ("resize", "0");
    const auto file = jpegWithOrientation (cornerImage (90, 60, 1), 6);
    ASSERT_TRUE (add ("whole", file));
    EXPECT_EQ (processor->cachedPictures.at ("whole"), jpegDataUrl (decodeUprightPicture (file.data(), file.size())));

    processor->setSetting ("resize", "1");
    processor->setSetting ("resizeMaxDimensionLocal", "30");
    const auto png = pngBytes (makePhoto (Content::edges, 80, 60, 2));
    ASSERT_TRUE (add ("png", png));

    // A PNG is shrunk while it decodes: the same picture as the framework's shrinking of the
    // full-size one, its sharp edges averaged rather than resampled.
    const auto held = decodeDataUrl (processor->cachedPictures.at ("png"));
    const auto expected = decodeDataUrl (jpegDataUrl (decodeUprightThumbnail (png.data(), png.size(), 30)));
    EXPECT_GE (psnr (expected, held), 40.0);
    EXPECT_GE (psnr (decodeDataUrl (jpegDataUrl (downscaleToMaxDimension (decodePicture (png.data(), png.size()), 30))), held), 20.0);
}

TEST_F (HeldPictures, held_pictures_keep_bytes_not_pixels)
{
    processor->setSetting ("resizeMaxDimensionLocal", "200");
    ASSERT_TRUE (add ("p", jpegWithOrientation (makePhoto (Content::edges, 400, 300, 1), 6)));

    const auto& held = processor->cachedImages.at ("p");
    ASSERT_NE (held.getFileBytes(), nullptr);
    EXPECT_EQ (held.getBounds(), juce::Rectangle<int> (150, 200));
    EXPECT_EQ (jpegDataUrl (held.getFileBytes()->getData(), held.getFileBytes()->getSize()),
               processor->cachedPictures.at ("p"));
}

TEST_F (HeldPictures, rotation_and_decoded_pixels_are_right_after_restore_and_after_letting_go)
{
    processor->setSetting ("resizeMaxDimensionLocal", "120");
    const auto photo = makePhoto (Content::text, 160, 120, 3);
    ASSERT_TRUE (add ("a", jpegWithOrientation (cornerImage (160, 120, 0), 1)));
    ASSERT_TRUE (add ("b", jpegBytes (photo)));

    // The pixels the page shows, decoded on demand: the same from the cache and after letting go.
    const auto shown = decodeDataUrl (processor->cachedPictures.at ("b"));
    EXPECT_TRUE (std::isinf (psnr (shown, processor->getDecodedPicture ("b", false))));
    processor->decodedPictures.clear();
    EXPECT_TRUE (std::isinf (psnr (shown, processor->getDecodedPicture ("b", false))));
    EXPECT_TRUE (processor->getDecodedPicture ("missing", false).isNull());
    EXPECT_TRUE (processor->getDecodedPicture ("b", true).isNull());

    struct Case { const char* when; std::function<void()> prepare; };
    const Case cases[] = {
        { "held since intake", [] {} },
        { "decoded pixels let go", [&] { processor->decodedPictures.clear(); } },
        { "restored from the session", [&]
          {
              const auto blob = save (*processor);
              processor = std::make_unique<KelvoryAudioProcessor>();
              restore (*processor, blob);
          } },
    };

    auto expectedCorner = 0;

    for (const auto& c : cases)
    {
        c.prepare();
        const auto before = processor->getDecodedPicture ("a", false);
        processor->rotateLocalPicture ("a", true);
        ASSERT_TRUE (processor->waitForFileWrites (10000)) << c.when;
        expectedCorner = (expectedCorner + 1) % 4;

        // Turning pixels as they were held before, against turning the decoded thumbnail now.
        const auto now = processor->getDecodedPicture ("a", false);
        ASSERT_EQ (now.getBounds(), juce::Rectangle<int> (before.getHeight(), before.getWidth())) << c.when;
        EXPECT_GE (psnr (applyOrientation (before, 6), now), 30.0) << c.when;
        EXPECT_TRUE (std::isinf (psnr (decodeDataUrl (processor->cachedPictures.at ("a")), now))) << c.when;
        EXPECT_EQ (processor->cachedImages.at ("a").getBounds(), now.getBounds()) << c.when;

        const auto red = now.getPixelAt (expectedCorner == 1 || expectedCorner == 2 ? now.getWidth() - 2 : 1,
                                         expectedCorner >= 2 ? now.getHeight() - 2 : 1);
        EXPECT_GT (red.getRed(), 200) << c.when;
        EXPECT_LT (red.getBlue(), 60) << c.when;
    }
}

TEST (JpegScanLimit, a_file_of_thousands_of_scans_is_undecodable_and_real_progressive_files_decode)
{
    const auto image = makePhoto (Content::edges, 64, 48, 5);
    const auto real = progressiveJpeg (image, 10);
    EXPECT_TRUE (std::isinf (psnr (juce::ImageFileFormat::loadFrom (real.data(), real.size()),
                                   decodePicture (real.data(), real.size()))));

    const auto atLimit = progressiveJpeg (image, maximumJpegScans);
    EXPECT_TRUE (decodePicture (atLimit.data(), atLimit.size()).isValid());

    for (const auto scans : { maximumJpegScans + 1, 5000 })
    {
        const auto hostile = progressiveJpeg (image, scans);
        EXPECT_TRUE (decodePicture (hostile.data(), hostile.size()).isNull()) << scans;
        EXPECT_TRUE (decodeUprightThumbnail (hostile.data(), hostile.size(), 20).isNull()) << scans;
        EXPECT_FALSE (checkPictureDecodes (hostile.data(), hostile.size()).has_value()) << scans;
    }
}

TEST_F (HeldPictures, records_that_would_not_decode_are_dropped_on_restore)
{
    const auto good = jpegBytes (makePhoto (Content::noise, 40, 30, 1));
    const auto manyScans = progressiveJpeg (makePhoto (Content::noise, 40, 30, 2), 3000);
    const auto truncatedHeader = Bytes (good.begin(), good.begin() + 20);

    restore (*processor, BlobBuilder().xml (stateXml ("mode=\"2\"")).json ({}).int32 (3)
                             .picture ("scans", juce::MemoryBlock (manyScans.data(), manyScans.size()))
                             .picture ("cut", juce::MemoryBlock (truncatedHeader.data(), truncatedHeader.size()))
                             .picture ("good", juce::MemoryBlock (good.data(), good.size())).block());

    ASSERT_EQ (processor->cachedImages.size(), 1u);
    EXPECT_EQ (processor->cachedImages.at ("good").getBounds(), juce::Rectangle<int> (40, 30));
    EXPECT_EQ (processor->cachedPictures.at ("good"), dataUrl (good));
}
