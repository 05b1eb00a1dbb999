#include "bench/PeakMemory.h"
#include "tests/support/SessionBlobs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>

/** kelvory_bench_session_state [PICTURES] [ROUNDS]

    Saves and restores a local session of PICTURES (default 50) thumbnails of 2268 x 1701 pixels
    (the local size limit) and prints, per call, the median time and the peak memory the call
    added (peak resident set size, reset before each call), and the blob size against the sum of
    the thumbnails' JPEG bytes. */
namespace
{
    template <typename Call>
    double millisecondsOf (Call&& call)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        call();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    /** A photo-like picture: smooth gradients with fine grain, so that it compresses as photos do. */
    juce::MemoryBlock makeThumbnail (int seed)
    {
        juce::Image image (juce::Image::RGB, 2268, 1701, false);
        juce::Random random (seed);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto grain = random.nextInt (24);
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((x / 9 + seed * 40 + grain) & 0xff),
                                                           (juce::uint8) ((y / 7 + grain) & 0xff),
                                                           (juce::uint8) (((x + y) / 17 + grain) & 0xff)));
            }

        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    int run (int pictureCount, int rounds)
    {
        // A few distinct pictures, repeated: every record is still decoded on its own when restored.
        std::vector<juce::MemoryBlock> thumbnails;

        for (int i = 0; i < 5; ++i)
            thumbnails.push_back (makeThumbnail (i));

        KelvoryAudioProcessor source;
        size_t thumbnailBytes = 0;

        for (int i = 0; i < pictureCount; ++i)
        {
            const auto& jpeg = thumbnails[(size_t) i % thumbnails.size()];
            session_blobs::addPicture (source, "picture-" + juce::String (i).paddedLeft ('0', 3), jpeg,
                                       session_blobs::makeRecord (i, "Description " + juce::String (i)));
            thumbnailBytes += jpeg.getSize();
        }

        std::vector<double> saveTimes, restoreTimes, savePeaks, restorePeaks;
        juce::MemoryBlock blob;

        for (int round = 0; round < rounds; ++round)
        {
            savePeaks.push_back (peakMemoryOf ([&]
            {
                juce::MemoryBlock saved;
                saveTimes.push_back (millisecondsOf ([&] { source.getStateInformation (saved); }));
                blob = std::move (saved);
            }));

            // Restoring into a fresh instance, as a host does when it opens the session.
            auto restored = std::make_unique<KelvoryAudioProcessor>();
            restorePeaks.push_back (peakMemoryOf ([&]
            {
                restoreTimes.push_back (millisecondsOf ([&] { session_blobs::restore (*restored, blob); }));
            }));

            if (restored->cachedImages.size() != (size_t) pictureCount)
            {
                std::printf ("restore lost pictures: %zu of %d\n", restored->cachedImages.size(), pictureCount);
                return 1;
            }
        }

        std::printf ("pictures                      %d at 2268 x 1701 px, %d rounds\n", pictureCount, rounds);
        std::printf ("thumbnail JPEG bytes (sum)    %.2f MiB\n", (double) thumbnailBytes / 1048576.0);
        std::printf ("blob size                     %.2f MiB  (%.4f x the thumbnails, %zu bytes more)\n",
                     (double) blob.getSize() / 1048576.0, (double) blob.getSize() / (double) thumbnailBytes,
                     blob.getSize() - thumbnailBytes);
        std::printf ("getStateInformation           median %.1f ms, peak memory added %.1f MiB\n",
                     median (saveTimes), median (savePeaks));
        std::printf ("setStateInformation           median %.1f ms, peak memory added %.1f MiB\n",
                     median (restoreTimes), median (restorePeaks));
        std::printf ("decoded pictures held         %.1f MiB (2268 x 1701 x 3 bytes each)\n",
                     pictureCount * 2268.0 * 1701.0 * 3.0 / 1048576.0);
        return 0;
    }
}

int main (int argc, char** argv)
{
    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = run (argc > 1 ? std::atoi (argv[1]) : 50, argc > 2 ? std::atoi (argv[2]) : 5);
    }

    home.deleteRecursively();
    return result;
}
