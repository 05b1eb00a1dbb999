// The message thread's time in a change of the local track title and in a switch to cloud mode
// while local mode runs, and how long after the switch the server had stopped. With the DNS-SD
// daemon slow to let a registration go, run it under the test suite's stand-in for that daemon:
//   sh tests/local/without-dnssd.sh build/tests/local/libkelvory_slow_dnssd_library.so \
//      /usr/lib/x86_64-linux-gnu/libdns_sd.so.1 build/bench/kelvory_bench_local_mode_stalls [rounds]
// Run as it is, it uses the machine's own daemon.
#include "bench/BenchEnvironment.h"
#include "bench/BenchMeasure.h"
#include "cloud/ServiceAddresses.h"
#include "core/KelvoryAudioProcessor.h"
#include "tests/support/ServiceOriginForTests.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ProcessorTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
    using namespace bench_measure;

    int run (int rounds)
    {
        // The switch's timer tick finds the service refusing at once.
        overrideServiceOriginForTesting ("http://127.0.0.1:1", "ws://127.0.0.1:1");
        std::vector<double> titleChanges, modeSwitches, stopped;

        for (int round = 0; round < rounds; ++round)
        {
            KelvoryAudioProcessor processor;
            processor.prepareToPlay (48000.0, 512);

            if (! testing_support::pumpUntil ([&] { return ProcessorTestAccess::localPort (processor) != 0; }, 30000))
                return 1;

            testing_support::pumpMessages (200);

            auto start = nowMs();
            processor.updateLocalTrackTitle ("Take " + juce::String (round));
            titleChanges.push_back (nowMs() - start);
            testing_support::pumpMessages (3000);

            start = nowMs();
            processor.toggleMode (1);
            modeSwitches.push_back (nowMs() - start);

            if (! testing_support::pumpUntil ([&] { return ProcessorTestAccess::localPort (processor) == 0; }, 30000))
                return 1;

            stopped.push_back (nowMs() - start);
        }

        overrideServiceOriginForTesting ({}, {});

        std::printf ("local mode, %d rounds, load average %s (message thread's time per call)\n", rounds, loadAverage().c_str());
        std::printf ("title change                 median %8.2f ms   max %8.2f ms\n",
                     median (titleChanges), *std::max_element (titleChanges.begin(), titleChanges.end()));
        std::printf ("switch to cloud mode         median %8.2f ms   max %8.2f ms\n",
                     median (modeSwitches), *std::max_element (modeSwitches.begin(), modeSwitches.end()));
        std::printf ("server stopped after switch  median %8.2f ms   (off the message thread)\n", median (stopped));
        return 0;
    }
}

int main (int argc, char** argv)
{
    using bench_environment::argument;
    return bench_environment::runInTemporaryHome ([&] { return run (argument (argc, argv, 1, 5)); });
}
