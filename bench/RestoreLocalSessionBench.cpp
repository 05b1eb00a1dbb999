// Restoring a local session whose pictures were saved as files ("localSave" on, the default):
// the host's call (setStateInformation, on the message thread as hosts call it), then the wait
// until every full-size picture is held, with the peak memory each added.
// Usage: kelvory_bench_restore_local [pictures] [rounds]
#include "bench/BenchMeasure.h"
#include "bench/BenchPhoto.h"
#include "core/KelvoryAudioProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
    using namespace bench_measure;

    size_t heldFullSizePictures (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return processor.cachedPicturesHD.size();
    }

    int run (int pictureCount, int rounds)
    {
        const auto photo = makeTwelveMegapixelJpeg();
        const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (photo.getData(), photo.getSize());
        juce::MemoryBlock blob;

        {
            KelvoryAudioProcessor source;
            source.setStateProperty ("mode", 2);

            for (int i = 0; i < pictureCount; ++i)
                if (! source.addLocalPicture ("picture-" + juce::String (i).paddedLeft ('0', 3), dataUrl, nullptr))
                    return 1;

            source.saveSettings();
            source.getStateInformation (blob);
        }

        std::vector<double> callTimes, fullSizeTimes, callPeaks, fullSizePeaks;

        for (int round = 0; round < rounds; ++round)
        {
            auto restored = std::make_unique<KelvoryAudioProcessor>();
            testing_support::pumpMessages (200);

            const PeakMemory peak;
            const auto start = nowMs();
            restored->setStateInformation (blob.getData(), (int) blob.getSize());
            callTimes.push_back (nowMs() - start);
            callPeaks.push_back (peak.addedMiB());

            const auto complete = testing_support::pumpUntil ([&] { return heldFullSizePictures (*restored) == (size_t) pictureCount; }, 300000);
            fullSizeTimes.push_back (nowMs() - start);
            fullSizePeaks.push_back (peak.addedMiB());

            if (! complete)
            {
                std::printf ("the full-size pictures did not all arrive: %zu of %d\n", heldFullSizePictures (*restored), pictureCount);
                return 1;
            }

            restored.reset();
            testing_support::pumpMessages (200);
        }

        std::printf ("restore of %d local pictures (12 MP files saved), %d rounds, load average %s\n",
                     pictureCount, rounds, loadAverage().c_str());
        std::printf ("setStateInformation returns     median %8.1f ms   peak memory added %6.1f MiB\n",
                     median (callTimes), median (callPeaks));
        std::printf ("all full-size pictures held     median %8.1f ms   peak memory added %6.1f MiB\n",
                     median (fullSizeTimes), median (fullSizePeaks));
        return 0;
    }
}

int main (int argc, char** argv)
{
    testing_support::ScopedTemporaryHome home;
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = run (argc > 1 ? std::atoi (argv[1]) : 50, argc > 2 ? std::atoi (argv[2]) : 3);
    }

    return result;
}
