#include "core/LocalPictureNames.h"

#include <cstdio>
#include <cstdlib>

/** kelvory_bench_saved_file_lookup [LARGEST]

    Finds the saved files of 250 to LARGEST (default 8,000) held pictures, doubling, among three
    files per picture (as a long session with rotations leaves them), as the page's list of local
    pictures does on every change. Prints the time of each lookup and its ratio to the previous
    size: about 2 for each doubling when the lookup is linear, about 4 when it grows with the
    square of the pictures. */
namespace
{
    struct Folder
    {
        juce::StringArray ids;
        juce::Array<juce::File> files;
    };

    Folder folderWith (int pictures)
    {
        Folder folder;
        const juce::File base ("/nonexistent/Kelvory/2026-03-01_Track_x");

        for (int i = 0; i < pictures; ++i)
        {
            // Phone ids, and ids whose endings others share ("7" and "x_7").
            const auto id = (i % 10 == 0 ? "x_" : "phone-") + juce::String (i);
            folder.ids.add (id);

            for (int copy = 0; copy < 3; ++copy)
                folder.files.add (base.getChildFile ("2026-03-01_10-" + juce::String (copy).paddedLeft ('0', 2)
                                                     + "-00_Track_" + id + ".jpeg"));
        }

        return folder;
    }

    double lookupMilliseconds (const Folder& folder)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto found = findLocalPictureFilesOfEach (folder.files, folder.ids);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

        if (found.size() != (size_t) folder.ids.size())
            std::printf ("found files of %zu of %d pictures\n", found.size(), folder.ids.size());

        return elapsed;
    }
}

int main (int argc, char** argv)
{
    const auto largest = argc > 1 ? std::atoi (argv[1]) : 8000;
    double previous = 0.0;

    std::printf ("%10s %10s %12s %8s\n", "pictures", "files", "lookup ms", "ratio");

    for (int pictures = 250; pictures <= largest; pictures *= 2)
    {
        const auto folder = folderWith (pictures);
        auto best = lookupMilliseconds (folder);

        for (int run = 0; run < 4; ++run)
            best = std::min (best, lookupMilliseconds (folder));

        std::printf ("%10d %10d %12.2f %8s\n", pictures, folder.files.size(), best,
                     previous > 0.0 ? juce::String (best / previous, 2).toRawUTF8() : "");
        previous = best;
    }

    return 0;
}
