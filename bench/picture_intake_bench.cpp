// Times the whole intake of a 12-megapixel phone photo (addLocalPicture with resizing and saving
// on) against ImageMagick doing the same work on the same file, and breaks the store's time down
// by stage. Usage: picture_intake_bench [runs]
#include "core/ImageHelpers.h"
#include "core/KelvoryAudioProcessor.h"
#include "core/LocalPictureNames.h"
#include "core/PictureDecoders.h"
#include "core/PictureDecoding.h"
#include "core/PictureEncoding.h"
#include "core/TextHelpers.h"
#include "bench/BenchPhoto.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // The time comes from the steady clock, so changes to the wall clock during a run do not skew
    // it.
    double millisecondsOf (const std::function<void()>& work)
    {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // An even count averages the two middle values; for example {1, 2, 3, 4} gives 2.5. An odd
    // count gives the middle value.
    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    }

    // The time includes starting the shell. A non-zero exit status is only reported, and its time
    // still enters the median.
    double runCommand (const juce::String& command)
    {
        return millisecondsOf ([&]
        {
            if (std::system (command.toRawUTF8()) != 0)
                std::fprintf (stderr, "failed: %s\n", command.toRawUTF8());
        });
    }

    // Tests only that the path names an existing file; no permission is checked.
    bool isExecutable (const char* path)
    {
        return juce::File (path).existsAsFile();
    }
}

int main (int argc, char** argv)
{
    // A non-numeric or zero argument reads as 0 from atoi, and jmax then raises it to 1.
    const auto runs = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 9;

    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    // HOME is pointed at the temporary folder before JUCE and the processor start, so anything
    // they resolve under the home folder lands in a folder deleted at the end.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;

        const auto photo = makeTwelveMegapixelJpeg();
        const auto photoFile = home.getChildFile ("photo.jpg");
        photoFile.replaceWithData (photo.getData(), photo.getSize());
        // addLocalPicture takes a data URL, so the photo is also wrapped as one. The stage timing
        // below strips the header at the first comma.
        const auto url = "data:image/jpeg;base64," + juce::Base64::toBase64 (photo.getData(), photo.getSize());

        std::printf ("test photo: 4032 x 3024, EXIF orientation 6, %.1f MB JPEG; %d runs, medians\n\n",
                     (double) photo.getSize() / 1.0e6, runs);

        KelvoryAudioProcessor processor;
        // These settings switch on resizing to at most 2268 px and saving, so addLocalPicture
        // performs every stage timed further down.
        processor.setStateProperty ("mode", 2);
        processor.setSetting ("resize", "1");
        processor.setSetting ("resizeMaxDimensionLocal", "2268");
        processor.setSetting ("localSave", "1");

        // Each run times the store and then the commands, so that both see the same machine load.
        std::vector<double> whole, imageMagick, vips;
        // Both commands write this one file, overwriting it on each run.
        const auto out = home.getChildFile ("out.jpg").getFullPathName();

        for (int i = 0; i < runs; ++i)
        {
            auto added = false;
            whole.push_back (millisecondsOf ([&] { added = processor.addLocalPicture ("bench-" + juce::String (i), url, nullptr); }));

            // The stored photo is 4032 x 3024 with orientation 6, so upright it is 3024 wide and
            // 4032 tall. Its longer side shrinks to 2268, which gives a height of 2268 and a width
            // of 1701. A failed run sets the result to 1 but the runs go on.
            if (! added || processor.cachedImages.at ("bench-" + juce::String (i)).getHeight() != 2268)
            {
                std::fprintf (stderr, "the store did not add the photo as expected\n");
                result = 1;
            }

            imageMagick.push_back (runCommand ("/usr/bin/convert '" + photoFile.getFullPathName()
                                               + "' -auto-orient -resize 2268x2268 -quality 90 '" + out + "'"));

            // vipsthumbnail is timed only when present, and its line is printed only then.
            if (isExecutable ("/usr/bin/vipsthumbnail"))
                vips.push_back (runCommand ("/usr/bin/vipsthumbnail '" + photoFile.getFullPathName()
                                            + "' -s 2268x2268 -o '" + out + "[Q=90]'"));
        }

        // The same stages one by one, with the same functions and settings: the photo is decoded
        // at the decoder's smallest scale that covers 2268 px, shrunk, and only then turned.
        std::map<std::string, std::vector<double>> stages;
        const char* stageOrder[] = { "Base64 decode", "decode JPEG at 5/8", "downscale", "turn upright",
                                     "save file", "encode JPEG 0.9", "Base64 encode" };
        const auto folder = home.getChildFile ("stages");
        folder.createDirectory();
        // The target is taken for the upright photo. The decode and the downscale below pass its
        // height as the width and its width as the height, because the picture stays sideways
        // until it is turned.
        const auto target = sizeWithinMaxDimension (3024, 4032, 2268);

        for (int i = 0; i < runs; ++i)
        {
            juce::MemoryBlock bytes;
            juce::Image image;
            juce::MemoryOutputStream encoded;

            stages["Base64 decode"].push_back (millisecondsOf ([&]
            {
                const auto* text = url.toRawUTF8();
                const auto* comma = std::strchr (text, ',');
                decodeBase64Text (comma + 1, std::strlen (comma + 1), bytes);
            }));
            // This pointer stays valid through the stages of this run, since bytes is not written
            // again until the next run.
            const auto* data = static_cast<const uint8_t*> (bytes.getData());
            stages["decode JPEG at 5/8"].push_back (millisecondsOf ([&]
            {
                image = decodeJpegPicture (data, bytes.getSize(), target.getHeight(), target.getWidth());
            }));
            stages["downscale"].push_back (millisecondsOf ([&]
            {
                image = image.rescaled (target.getHeight(), target.getWidth(), juce::Graphics::highResamplingQuality);
            }));
            stages["turn upright"].push_back (millisecondsOf ([&]
            {
                // The orientation is read from the received bytes, since the decoded image carries
                // no EXIF.
                image = applyOrientation (image, readJpegOrientation (bytes.getData(), bytes.getSize()));
            }));
            stages["save file"].push_back (millisecondsOf ([&]
            {
                // The received bytes are written unchanged, to a new file name on each run.
                folder.getChildFile ("stage-" + juce::String (i) + ".jpeg").replaceWithData (bytes.getData(), bytes.getSize());
            }));
            stages["encode JPEG 0.9"].push_back (millisecondsOf ([&] { writeJpeg (image, encoded); }));
            stages["Base64 encode"].push_back (millisecondsOf ([&]
            {
                // The URL is built and discarded; ignoreUnused keeps the result from being
                // reported as unused.
                juce::ignoreUnused (jpegDataUrl (encoded.getData(), encoded.getDataSize()));
            }));
        }

        const auto store = median (whole);
        const auto convert = median (imageMagick);

        std::printf ("%-58s %9.1f ms\n", "addLocalPicture (decode, downscale, upright, save, encode)", store);
        std::printf ("%-58s %9.1f ms\n", "/usr/bin/convert -auto-orient -resize 2268x2268 -quality 90", convert);

        if (! vips.empty())
            std::printf ("%-58s %9.1f ms\n", "vipsthumbnail -s 2268x2268 (Q=90), for reference", median (vips));

        // The 1.50 target is only printed; it does not affect the exit code.
        std::printf ("\nratio store / ImageMagick: %.2f (target: at most 1.50)\n\nstore stages:\n", store / convert);

        auto stageTotal = 0.0;

        for (auto* name : stageOrder)
        {
            // These names must match the keys used above exactly, because operator[] would insert
            // an empty list for any other name.
            const auto ms = median (stages[name]);
            stageTotal += ms;
            std::printf ("  %-20s %9.1f ms\n", name, ms);
        }

        // This is the sum of the stage medians, so it need not equal the median time of the whole
        // store.
        std::printf ("  %-20s %9.1f ms\n", "sum of stages", stageTotal);
    }

    // Objects registered for deletion at shutdown are freed before the temporary home folder is
    // removed.
    juce::DeletedAtShutdown::deleteAll();
    home.deleteRecursively();
    return result;
}
