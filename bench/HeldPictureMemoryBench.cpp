// kelvory_bench_held_memory [COUNT]: resident memory of an instance holding 1, 10 and COUNT
// (default 30) local pictures, each a 12-megapixel phone photo (EXIF orientation 6) taken in at
// the 2268 px limit, and the memory one held picture costs: (RSS at COUNT - RSS at 1) / (COUNT - 1).
#include "core/KelvoryAudioProcessor.h"
#include "bench/BenchPhoto.h"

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
}

int main (int argc, char** argv)
{
    const auto count = argc > 1 ? juce::jmax (2, std::atoi (argv[1])) : 30;
    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        const auto photo = makeTwelveMegapixelJpeg();
        const auto url = "data:image/jpeg;base64," + juce::Base64::toBase64 (photo.getData(), photo.getSize());

        KelvoryAudioProcessor processor;
        processor.setStateProperty ("mode", 2);
        processor.setSetting ("localSave", "0");
        processor.setSetting ("resize", "1");
        processor.setSetting ("resizeMaxDimensionLocal", "2268");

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

    juce::DeletedAtShutdown::deleteAll();
    home.deleteRecursively();
    return 0;
}
