// kelvory_bench_jpeg_scans [SCANS]: the time to decode (or to give up on) a 1024 x 768 progressive
// JPEG whose shortest scan repeats until it holds SCANS scans (default 10,000), and a real
// progressive file of the same picture for comparison.
#include "core/PictureDecoding.h"
#include "tests/support/PhotoFixtures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main (int argc, char** argv)
{
    const auto scans = argc > 1 ? std::atoi (argv[1]) : 10000;
    juce::ScopedJuceInitialiser_GUI juce;

    const auto image = photo_fixtures::makePhoto (photo_fixtures::Content::noise, 1024, 768, 4);

    for (const auto count : { 10, scans })
    {
        const auto file = photo_fixtures::progressiveJpeg (image, count);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto decoded = decodePicture (file.data(), file.size());
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        std::printf ("%6d scans, %7zu bytes: %s in %.1f ms\n", count, file.size(),
                     decoded.isValid() ? "decoded" : "refused", elapsed);
    }

    return 0;
}
