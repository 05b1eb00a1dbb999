// Restoring a local session whose pictures were saved as files ("localSave" on, the default):
// the host's call (setStateInformation, on the message thread as hosts call it), then the wait
// until every full-size picture is held, with the peak memory each added. Beside them: the time
// djpeg | cjpeg takes to decode and encode the same saved files, and the peak memory of the same
// restore with "localSave" off (no saved files, so no full-size pictures).
// Usage: kelvory_bench_restore_local [pictures] [rounds]
#include "bench/BenchEnvironment.h"
#include "bench/BenchMeasure.h"
#include "bench/BenchPhoto.h"
#include "core/KelvoryAudioProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <optional>

namespace
{
    using namespace bench_measure;

    size_t heldFullSizePictures (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return processor.cachedPicturesHD.size();
    }

    /** A local session of the pictures, saved as files when localSave is on; the files' paths go
        into savedFiles. */
    std::optional<juce::MemoryBlock> makeSession (const juce::String& dataUrl, int pictureCount, bool localSave,
                                                  juce::StringArray& savedFiles)
    {
        KelvoryAudioProcessor source;
        source.setSetting ("localSave", localSave ? "1" : "0");
        source.setStateProperty ("mode", 2);

        for (int i = 0; i < pictureCount; ++i)
            if (! source.addLocalPicture ("picture-" + juce::String (i).paddedLeft ('0', 3), dataUrl, nullptr))
                return std::nullopt;

        for (const auto& file : source.getLocalPicturesFolder (false).findChildFiles (juce::File::findFiles, false))
            savedFiles.add (file.getFullPathName());

        source.setSetting ("localSave", "1");
        source.saveSettings();
        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        return blob;
    }

    /** djpeg | cjpeg at quality 90 over every file, one after the other, in ms. */
    double referenceDecodeAndEncode (const juce::StringArray& files)
    {
        juce::StringArray command { "sh", "-c", "for f; do djpeg \"$f\" | cjpeg -quality 90 > /dev/null; done", "sh" };
        command.addArray (files);
        juce::ChildProcess process;
        const auto start = nowMs();

        if (! process.start (command, 0))
            return 0.0;

        process.waitForProcessToFinish (-1);
        return nowMs() - start;
    }

    int run (int pictureCount, int rounds)
    {
        const auto photo = makeTwelveMegapixelJpeg();
        const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (photo.getData(), photo.getSize());
        juce::StringArray savedFiles, noFiles;
        const auto session = makeSession (dataUrl, pictureCount, true, savedFiles);
        const auto sessionWithoutFiles = makeSession (dataUrl, pictureCount, false, noFiles);

        if (! session.has_value() || ! sessionWithoutFiles.has_value() || savedFiles.isEmpty())
            return 1;

        const auto& blob = *session;
        std::vector<double> callTimes, fullSizeTimes, callPeaks, fullSizePeaks, referenceTimes, withoutFilesPeaks;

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

            referenceTimes.push_back (referenceDecodeAndEncode (savedFiles));

            restored = std::make_unique<KelvoryAudioProcessor>();
            testing_support::pumpMessages (200);
            const PeakMemory withoutFilesPeak;
            restored->setStateInformation (sessionWithoutFiles->getData(), (int) sessionWithoutFiles->getSize());
            testing_support::pumpMessages (1000);
            withoutFilesPeaks.push_back (withoutFilesPeak.addedMiB());
            restored.reset();
            testing_support::pumpMessages (200);
        }

        std::printf ("restore of %d local pictures (12 MP files saved), %d rounds, load average %s\n",
                     pictureCount, rounds, loadAverage().c_str());
        std::printf ("setStateInformation returns     median %8.1f ms   peak memory added %6.1f MiB\n",
                     median (callTimes), median (callPeaks));
        std::printf ("all full-size pictures held     median %8.1f ms   peak memory added %6.1f MiB\n",
                     median (fullSizeTimes), median (fullSizePeaks));
        std::printf ("djpeg | cjpeg of the saved files median %8.1f ms: full-size pictures held in %.2fx that (goal 2x)\n",
                     median (referenceTimes), median (fullSizeTimes) / median (referenceTimes));
        std::printf ("the same restore, localSave off: peak memory added %6.1f MiB: with the files %+.1f MiB (goal +200)\n",
                     median (withoutFilesPeaks), median (fullSizePeaks) - median (withoutFilesPeaks));
        return 0;
    }
}

int main (int argc, char** argv)
{
    using bench_environment::argument;
    return bench_environment::runInTemporaryHome ([&] { return run (argument (argc, argv, 1, 50), argument (argc, argv, 2, 3)); });
}
