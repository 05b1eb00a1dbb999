#pragma once

#include "PeakMemory.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

/** Time and memory of the calling process, for the benchmarks that print their figures. */
namespace bench_measure
{
    /** Starts a measure of the peak resident memory: the kernel's high-water mark is reset. */
    class PeakMemory
    {
    public:
        PeakMemory()
        {
            std::ofstream ("/proc/self/clear_refs") << "5";
            before = readStatusKilobytes ("VmRSS:");
        }

        /** The peak added since the start, in MiB. */
        double addedMiB() const { return (double) (readStatusKilobytes ("VmHWM:") - before) / 1024.0; }

    private:
        long before = 0;
    };

    inline double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    inline double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    /** Load average of the last minute, as the figures are read against it. */
    inline std::string loadAverage()
    {
        std::ifstream file ("/proc/loadavg");
        std::string first;
        file >> first;
        return first;
    }
}
