// kelvory_bench_settings_edits [VALUE_BYTES] [EDITS]: the page's settings edits with one large
// value stored (default 10,000,000 bytes, asked for; the settings keep it only when the file can
// still be read with it): per edit of a small key, the time of the edit itself and of the
// settings text the page is sent after it, on the calling (message) thread.
#include "core/KelvoryAudioProcessor.h"
#include "editor/JsonText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const auto valueBytes = argc > 1 ? std::atoi (argv[1]) : 10'000'000;
    const auto edits = argc > 2 ? std::atoi (argv[2]) : 200;
    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        KelvoryAudioProcessor processor;
        processor.editAppProperty ("large", juce::String::repeatedString ("x", valueBytes));
        const auto stored = processor.getSetting ("large").length();

        double editing = 0, pageText = 0;

        for (int i = 0; i < edits; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            processor.editAppProperty ("note", juce::String (i));
            const auto edited = juce::Time::getMillisecondCounterHiRes();
            const auto text = stringPairArrayToJson (processor.getAllSettings());
            editing += edited - start;
            pageText += juce::Time::getMillisecondCounterHiRes() - edited;
        }

        std::printf ("value asked for %d bytes, stored %d characters; %d edits: %.2f ms per edit, "
                     "%.2f ms per settings text for the page, %.1f s for 2,000 edits\n",
                     valueBytes, stored, edits, editing / edits, pageText / edits, (editing + pageText) * 2000.0 / edits / 1000.0);
    }

    home.deleteRecursively();
    return 0;
}
