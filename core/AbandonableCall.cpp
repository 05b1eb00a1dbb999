#include "core/AbandonableCall.h"

#include <juce_core/juce_core.h>

#include <atomic>

#if ! JUCE_WINDOWS
 #include <dlfcn.h>
#endif

namespace
{
    std::atomic<int> leftBehindRunning { 0 };

    /** A host unloads a plug-in once its last instance is gone; a call left behind returning into
        unloaded code would crash it. The plug-in's code is kept until the process ends instead. */
    void keepThisCodeLoaded()
    {
       #if ! JUCE_WINDOWS
        static std::once_flag once;
        std::call_once (once, []
        {
            Dl_info info {};

            if (dladdr (reinterpret_cast<void*> (&keepThisCodeLoaded), &info) != 0 && info.dli_fname != nullptr)
                dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        });
       #endif
    }
}

namespace abandonableCall
{
    bool mayStart()
    {
        return leftBehindRunning.load() < maximumLeftBehind;
    }

    void leftBehind()
    {
        keepThisCodeLoaded();
        ++leftBehindRunning;
        juce::Logger::writeToLog ("A disk operation was still running when its work was stopped; it is left to end by itself");
    }

    void leftBehindEnded()
    {
        --leftBehindRunning;
    }
}
