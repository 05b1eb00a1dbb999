// kelvory_bench_held_memory [COUNT]: resident memory of an instance holding 1, 10 and COUNT
// (default 30) local pictures, each a 12-megapixel phone photo (EXIF orientation 6) taken in at
// the 2268 px limit, and the memory one held picture costs: (RSS at COUNT - RSS at 1) / (COUNT - 1).
// Then what a full-size picture, read back from its saved file, holds before and after a quarter
// turn: its data URL's text, any second copy of its bytes, and the resident memory it adds.
#include "core/KelvoryAudioProcessor.h"
#include "bench/BenchPhoto.h"
#include "tests/support/ProcessorTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <fstream>
#include <malloc.h>

namespace
{
    double residentMiB()
    {
        // Memory freed by the intakes goes back to the system first, so that only what is held counts.
        malloc_trim (0);
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stod (line.substr (6)) / 1024.0;

        return 0.0;
    }

    /** The generated 12-megapixel photo as a phone posts it. */
    juce::String twelveMegapixelDataUrl()
    {
        const auto photo = makeTwelveMegapixelJpeg();
        return "data:image/jpeg;base64," + juce::Base64::toBase64 (photo.getData(), photo.getSize());
    }

    /** A local-mode instance that keeps pictures at 2268 px and saves their files or not. */
    void keepPicturesLocally (KelvoryAudioProcessor& processor, bool saveFiles)
    {
        processor.setStateProperty ("mode", 2);
        processor.setSetting ("localSave", saveFiles ? "1" : "0");
        processor.setSetting ("resizeMaxDimensionLocal", "2268");
    }
}

int main (int argc, char** argv)
{
    const auto count = argc > 1 ? juce::jmax (2, std::atoi (argv[1])) : 30;
    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        const auto url = twelveMegapixelDataUrl();

        KelvoryAudioProcessor processor;
        keepPicturesLocally (processor, false);
        processor.setSetting ("resize", "1");

        const auto empty = residentMiB();
        double atOne = 0.0, atLast = 0.0;

        for (int i = 1; i <= count; ++i)
        {
            if (! processor.addLocalPicture ("held-" + juce::String (i), url, nullptr))
            {
                std::fprintf (stderr, "the store refused the photo\n");
                return 1;
            }

            if (i == 1 || i == 10 || i == count)
            {
                const auto rss = residentMiB();
                std::printf ("%3d pictures held: VmRSS %.1f MiB (%.1f MiB above the empty instance)\n", i, rss, rss - empty);
                (i == 1 ? atOne : atLast) = rss;
            }
        }

        std::printf ("memory per held picture: %.2f MiB\n", (atLast - atOne) / (count - 1));
    }

    {
        // The turn runs on the file writer's thread, whose malloc arena would otherwise keep the
        // freed pixel buffers of the turn resident: large blocks are mapped and unmapped instead,
        // so that the resident memory shows what stays held.
        mallopt (M_MMAP_THRESHOLD, 1 << 20);

        juce::ScopedJuceInitialiser_GUI juce;
        const auto url = twelveMegapixelDataUrl();

        KelvoryAudioProcessor processor;
        keepPicturesLocally (processor, true);

        if (! processor.addLocalPicture ("turned", url, nullptr))
            return 1;

        ProcessorTestAccess::loadLocalPicturesHD (processor);

        const auto held = [&processor] (const char* when, double rss)
        {
            const juce::ScopedLock sl (processor.getCallbackLock());
            const auto& image = processor.cachedImagesHD.at ("turned");
            const auto textBytes = (double) processor.cachedPicturesHD.at ("turned").getNumBytesAsUTF8();
            const auto secondCopy = image.getFileBytes() != nullptr ? (double) image.getFileBytes()->getSize() : 0.0;
            std::printf ("full-size picture %s: %d x %d, data URL %.1f MiB, second copy of its bytes %.1f MiB, VmRSS %.1f MiB\n",
                         when, image.getWidth(), image.getHeight(), textBytes / 1048576.0, secondCopy / 1048576.0, rss);
            return textBytes + secondCopy;
        };

        const auto before = residentMiB();
        const auto heldBefore = held ("read back", before);
        processor.rotateLocalPicture ("turned", true);
        processor.waitForFileWrites (120000);
        const auto after = residentMiB();
        const auto heldAfter = held ("turned", after);

        std::printf ("held bytes turned / read back: %.2f; resident memory added by the turn: %.1f MiB\n",
                     heldAfter / heldBefore, after - before);
        processor.setSetting ("localSave", "0");
        processor.getLocalPicturesFolder (false).deleteRecursively();
    }

    juce::DeletedAtShutdown::deleteAll();
    home.deleteRecursively();
    return 0;
}
