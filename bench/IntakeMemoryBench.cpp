// kelvory_bench_intake_memory: peak resident memory added by taking in pictures at the pixel limit
// and by reading huge LAN bodies, with the time each took.
//  - a PNG (RGB and RGBA) and a GIF declaring 11585 x 11585 pixels, added to the store with
//    "Resize pictures" on (limit 2268) and off;
//  - a 250 MB body that is not JSON and a valid 100 MB body, posted to the instance's LAN server
//    on 127.0.0.1 (the client's copy of each body is made before the measurement starts).
#include "bench/PeakMemory.h"
#include "core/KelvoryAudioProcessor.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ProcessorTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <vector>

namespace
{
    // At 8 bits per channel an RGBA row is 11585 * 4 = 46,340 bytes, so each writer below holds a
    // single row instead of the roughly 512 MiB that all 11585 * 11585 * 4 bytes would take.
    constexpr int side = 11585;   // 11585^2 is just below the 2^27 pixel limit

    /** A smooth picture written row by row, so that making it costs no full-size buffer. */
    juce::MemoryBlock pngAtTheLimit (bool withAlpha)
    {
        // The encoded bytes gather in this stream through the write callback set below, so no file
        // is touched.
        juce::MemoryOutputStream out;
        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png_create_info_struct (png);
        // The lambda captures nothing, so it converts to the plain function pointer libpng
        // expects. The stream travels as libpng's io pointer and is recovered inside. The flush
        // callback is null.
        png_set_write_fn (png, &out, [] (png_structp p, png_bytep data, png_size_t n)
        {
            static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (p))->write (data, n);
        }, nullptr);
        // zlib level 1 keeps the encoding of some 134 million pixels quick. What the intake is
        // tested on is the declared size, not how small the file is.
        png_set_compression_level (png, 1);
        png_set_IHDR (png, info, side, side, 8, withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                      PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info (png, info);

        const auto channels = withAlpha ? 4 : 3;
        std::vector<png_byte> row ((size_t) side * (size_t) channels);

        for (int y = 0; y < side; ++y)
        {
            for (int x = 0; x < side; ++x)
            {
                auto* pixel = row.data() + (size_t) x * (size_t) channels;
                // Red runs across and green runs down. For example, x = 5792 gives 5792 * 255 /
                // 11585 = 127. The largest product, 11584 * 255, fits easily in an int.
                pixel[0] = (png_byte) (x * 255 / side);
                pixel[1] = (png_byte) (y * 255 / side);
                pixel[2] = 128;

                if (withAlpha)
                    pixel[3] = (png_byte) (64 + (x + y) * 191 / (2 * side));
            }

            // Rows go out top to bottom and must follow png_write_info. The same buffer is
            // refilled for each row.
            png_write_row (png, row.data());
        }

        png_write_end (png, nullptr);
        png_destroy_write_struct (&png, &info);
        return out.getMemoryBlock();
    }

    // The same size as a 256-colour GIF, written line by line into memory in the same way.
    juce::MemoryBlock gifAtTheLimit()
    {
        juce::MemoryOutputStream out;
        int error = 0;
        // The stream pointer becomes the GIF's UserData. Returning n tells giflib that every byte
        // was taken.
        auto* gif = EGifOpen (&out, [] (GifFileType* g, const GifByteType* data, int n)
        {
            static_cast<juce::MemoryOutputStream*> (g->UserData)->write (data, (size_t) n);
            return n;
        }, &error);

        GifColorType colours[256];

        // Palette entry i is (i, 255 - i, 128).
        for (int i = 0; i < 256; ++i)
            colours[i] = { (GifByteType) i, (GifByteType) (255 - i), 128 };

        auto* map = GifMakeMapObject (256, colours);
        EGifPutScreenDesc (gif, side, side, 8, 0, map);
        // A single frame covers the whole screen, is not interlaced and uses the global colour
        // map.
        EGifPutImageDesc (gif, 0, 0, side, side, false, nullptr);
        std::vector<GifPixelType> line ((size_t) side);

        for (int y = 0; y < side; ++y)
        {
            for (int x = 0; x < side; ++x)
                line[(size_t) x] = (GifPixelType) ((x + y) * 255 / (2 * side));

            EGifPutLine (gif, line.data(), side);
        }

        // Closing writes the trailer. The map is freed only after this.
        EGifCloseFile (gif, &error);
        GifFreeMapObject (map);
        return out.getMemoryBlock();
    }

    void measurePictures (KelvoryAudioProcessor& processor)
    {
        // All three files are encoded before any measurement, so their encoders' memory never
        // shows in a peak. The names are padded to one width to keep the columns aligned.
        const std::pair<const char*, juce::MemoryBlock> pictures[] = {
            { "PNG RGB ", pngAtTheLimit (false) },
            { "PNG RGBA", pngAtTheLimit (true) },
            { "GIF     ", gifAtTheLimit() },
        };

        for (const auto& [name, bytes] : pictures)
        {
            // The base64 text, about 4/3 of the file's size, is built outside the measured lambda.
            // Both resize runs of a picture share it.
            const auto url = "data:image/png;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());

            // Resize on comes first, then off, for each picture.
            for (const auto* resize : { "1", "0" })
            {
                processor.setSetting ("resize", resize);
                bool added = false;
                const auto start = juce::Time::getMillisecondCounterHiRes();
                // Only the call inside the lambda is measured. The result is printed as MiB.
                const auto peak = peakMemoryOf ([&] { added = processor.addLocalPicture ("limit", url, nullptr); });
                const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

                std::printf ("%s %d x %d, resize %s: peak +%7.1f MiB, %5.2f s%s\n", name, side, side,
                             *resize == '1' ? "on " : "off", peak, seconds, added ? "" : " (refused)");
                // Each run starts from an empty store, so one picture's memory does not carry into
                // the next peak.
                processor.clearPictures();
            }
        }
    }

    void measureBodies (KelvoryAudioProcessor& processor)
    {
        const auto port = ProcessorTestAccess::localPort (processor);
        // An opening bracket and quote with no closing quote: 250,000,002 bytes that can never
        // parse.
        const std::string invalid = "[\"" + std::string (250'000'000, 'y');
        // Well-formed JSON, so the server has to read all of the roughly 100 MB before it can
        // decide.
        const std::string valid = R"({"id":"big","picture":{"dataUrl":"data:image/jpeg;base64,)" + std::string (100'000'000, 'A') + "\"}}";

        // The pairs hold references, so neither big string is copied.
        for (const auto& [name, body] : { std::pair<const char*, const std::string&> { "250 MB body, not JSON", invalid },
                                          std::pair<const char*, const std::string&> { "100 MB body, valid JSON", valid } })
        {
            const auto request = lan_testing::postRequest ("/picture", body);
            std::string reply;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto peak = peakMemoryOf ([&]
            {
                // The client is built inside the measurement, so its connection counts toward the
                // peak.
                lan_testing::Client client (port);
                client.send (request);
                reply = client.readReply (std::chrono::seconds (600));
            });
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

            std::printf ("%s: peak +%7.1f MiB (%.2f x the body), %5.2f s, reply %s\n", name, peak,
                         peak * 1048576.0 / (double) body.size(), seconds, reply.substr (0, reply.find ("\r\n")).c_str());
            // Pictures or toasts that a post produced are dropped, so the second body starts from
            // the same state.
            processor.clearPictures();
            processor.takeToasts();
        }
    }
}

int main()
{
    // Each line reaches a file or pipe as it is printed, also when a later size takes too long.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    // createTempFile only picks an unused name, so the directory must be made. As HOME, it takes
    // whatever the processor writes there, and it is deleted at the end.
    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // This silences the warning Avahi's Bonjour compatibility layer prints when it is used.
    setenv ("AVAHI_COMPAT_NOWARN", "1", 1);

    {
        // The processor lives inside this block, so it is destroyed while JUCE is still
        // initialised and before HOME is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        auto processor = std::make_unique<KelvoryAudioProcessor>();
        processor->setStateProperty ("mode", 2);
        processor->setSetting ("localSave", "0");
        processor->setSetting ("resizeMaxDimensionLocal", "2268");
        // The pictures are measured before prepareToPlay, while the LAN server is not yet running.
        measurePictures (*processor);

        processor->prepareToPlay (48000.0, 512);
        // This pumps messages for up to 10 s until the server reports its port.
        testing_support::pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) != 0; }, 10000);
        measureBodies (*processor);
        // Explicit reset destroys the processor before the initialiser at the block's end.
        processor.reset();
    }

    home.deleteRecursively();
    return 0;
}
