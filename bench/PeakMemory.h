#pragma once

#include <cstring>
#include <fstream>
#include <string>

/** A field of /proc/self/status in KiB. */
inline long readStatusKilobytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stol (line.substr (std::strlen (field)));

    return 0;
}

/** Peak resident memory added by a call, in MiB: the kernel's high-water mark is reset first. */
template <typename Call>
double peakMemoryOf (Call&& call)
{
    std::ofstream ("/proc/self/clear_refs") << "5";
    const auto before = readStatusKilobytes ("VmRSS:");
    call();
    return (double) (readStatusKilobytes ("VmHWM:") - before) / 1024.0;
}
