#include "core/KelvoryAudioProcessor.h"
#include "tests/fuzz/FuzzEnvironment.h"
#include "tests/support/ServiceOriginForTests.h"

#include <juce_events/juce_events.h>

#include <climits>

namespace
{
    std::unique_ptr<KelvoryAudioProcessor> processor;

    /** Puts the instance back into the state of a new, unprepared one, so that every input starts
        from the same state and a finding reproduces from its input alone. Making a new instance per
        input would cost most of the run in thread and settings start-up. Never prepared, the
        instance does not start local mode. */
    void resetToNewInstance (KelvoryAudioProcessor& p)
    {
        p.replaceState (juce::ValueTree ("savedParams").setProperty ("mode", 2, nullptr));

        const juce::ScopedLock sl (p.getCallbackLock());
        p.projects = nullptr;
        p.cachedImages.clear();
        p.cachedImagesHD.clear();
        p.cachedPictures.clear();
        p.cachedPicturesHD.clear();
        p.localPictures.clear();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static fuzzing::ScratchHome home;

    // The calling thread becomes the message thread. JUCE is never shut down: libFuzzer ends the
    // process with exit(), where a shutdown would run after JUCE's own statics are gone.
    juce::initialiseJuce_GUI();
    // The sync timer's checks go to a closed loopback port: no name look-ups, no traffic, and
    // the same behaviour on every machine.
    overrideServiceOriginForTesting ("http://127.0.0.1:9", "ws://127.0.0.1:9");
    processor = std::make_unique<KelvoryAudioProcessor>();
    return 0;
}

/** One input restored, after which the instance writes its state again: the writer must cope
    with whatever a restore left. */
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    resetToNewInstance (*processor);
    processor->setStateInformation (data, (int) std::min (size, (size_t) INT_MAX));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    fuzzing::dispatchPendingMessages();
    return 0;
}
