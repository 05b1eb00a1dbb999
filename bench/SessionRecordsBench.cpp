#include "core/SessionStateBlob.h"
#include "tests/support/SessionBlobs.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

/** kelvory_bench_session_records [LARGEST]

    Restores local sessions that hold 2,500 to LARGEST (default 100,000) picture records, doubling,
    into fresh instances and prints the time of each restore (wall clock and the restoring thread's
    processor time), the processor time per thousand records and its ratio to the previous size:
    about 2 for each doubling when the restore is linear, about 4 when it grows with the square of
    the records. */
namespace
{
    juce::MemoryBlock sessionWithRecords (int count)
    {
        std::map<juce::String, LocalPicture> records;

        for (int i = 0; i < count; ++i)
            records.emplace ("picture-" + juce::String (i).paddedLeft ('0', 6),
                             LocalPicture { "2026-03-01T10:00:00Z", "picture", "Description " + juce::String (i), i });

        return session_blobs::BlobBuilder()
            .xml (R"(<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="2" localFolderName="bench"/>)")
            .json (SessionStateBlob::localPicturesToJson (records))
            .int32 (0)
            .block();
    }

    double threadCpuMilliseconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
    }

    /** The restore's wall-clock time and the processor time of the restoring thread, which a busy
        machine does not inflate. */
    std::pair<double, double> restoreMilliseconds (const juce::MemoryBlock& blob, size_t expectedRecords)
    {
        KelvoryAudioProcessor restored;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto cpuStart = threadCpuMilliseconds();
        session_blobs::restore (restored, blob);
        const auto cpu = threadCpuMilliseconds() - cpuStart;
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

        if (restored.localPictures.size() != expectedRecords)
            std::printf ("restore kept %zu of %zu records\n", restored.localPictures.size(), expectedRecords);

        return { elapsed, cpu };
    }
}

int main (int argc, char** argv)
{
    // Each line reaches a file or pipe as it is printed, also when a later size takes too long.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const auto largest = argc > 1 ? std::atoi (argv[1]) : 100000;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        std::printf ("records    blob MiB   restore ms (CPU ms)   CPU ms per 1000   CPU ratio to previous\n");
        double previous = 0;

        for (const auto count : { 2500, 5000, 10000, 20000, 40000, 80000, 100000 })
        {
            if (count > largest)
                break;

            const auto blob = sessionWithRecords (count);
            const auto [ms, cpu] = restoreMilliseconds (blob, (size_t) count);
            std::printf ("%7d   %8.2f   %10.1f (%8.1f)   %15.2f   %s\n", count, (double) blob.getSize() / 1048576.0, ms, cpu,
                         cpu * 1000.0 / count, previous > 0 ? juce::String (cpu / previous, 2).toRawUTF8() : "-");
            previous = cpu;
        }
    }

    home.deleteRecursively();
    return 0;
}
