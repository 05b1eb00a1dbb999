// A description edit from the page of an open window in cloud mode, against a service that takes
// the request and never answers: how long the message thread is blocked. A timer on it ticks
// every 10 ms; the longest gap between ticks, from the call on for the given seconds, is the
// longest time the thread could not run it (the call itself included).
// Usage: kelvory_bench_blocked_edit [seconds]
#include "bench/BenchEnvironment.h"
#include "bench/BenchMeasure.h"
#include "core/KelvoryAudioProcessor.h"
#include "editor/KelvoryAudioProcessorEditor.h"
#include "tests/fake-cloud/FakeCloud.h"
#include "tests/support/ServiceOriginForTests.h"
#include "tests/support/TestEnvironment.h"

#include <cstdio>

namespace
{
    using namespace bench_measure;

    struct GapTimer : juce::Timer
    {
        void timerCallback() override
        {
            const auto now = nowMs();
            longestGap = std::max (longestGap, now - last);
            last = now;
        }

        double last = nowMs(), longestGap = 0.0;
    };

    int run (int seconds)
    {
        fake_cloud::FakeCloud cloud;
        overrideServiceOriginForTesting (cloud.origin(), cloud.socketOrigin());
        cloud.answer ("PUT", "/api/v1/pictures/pic1", fake_cloud::Reply::hang());

        double callMs = 0.0, longestGap = 0.0;

        {
            KelvoryAudioProcessor processor;
            processor.setStateProperty ("mode", 1);
            processor.setStateProperty ("selectedProjectId", "p1");
            processor.setStateProperty ("selectedVersionId", "v1");
            processor.setStateProperty ("selectedTrackId", "t1");

            {
                const juce::ScopedLock sl (processor.getCallbackLock());
                processor.status["status"]["logged"] = true;
                processor.projects = nlohmann::json::parse (R"({"projects":{"p1":{"id":"p1","versions":{"v1":{"id":"v1",
                    "tracks":{"t1":{"id":"t1","items":{"pic1":{"id":"pic1","type":"picture","position":0}}}}}}}}})");
            }

            auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
            const auto& options = static_cast<KelvoryAudioProcessorEditor&> (*editor).getBrowser().getOptions();
            testing_support::pumpMessages (500);

            GapTimer timer;
            timer.startTimer (10);
            testing_support::pumpMessages (100);
            timer.longestGap = 0.0;

            const auto start = nowMs();

            for (const auto& [name, function] : options.getNativeFunctions())
                if (name.toString() == "editPictureDescription")
                    function ({ "pic1", "Never answered" }, [] (juce::var) {});

            callMs = nowMs() - start;
            testing_support::pumpMessages (seconds * 1000);
            longestGap = timer.longestGap;
            timer.stopTimer();
            editor.reset();
        }

        overrideServiceOriginForTesting ({}, {});
        std::printf ("description edit against a service that never answers, load average %s\n", loadAverage().c_str());
        std::printf ("the call held the message thread      %8.1f ms\n", callMs);
        std::printf ("longest message-thread stall (%d s)    %8.1f ms\n", seconds, longestGap);
        return 0;
    }
}

int main (int argc, char** argv)
{
    using bench_environment::argument;
    return bench_environment::runInTemporaryHome ([&] { return run (argument (argc, argv, 1, 20)); });
}
