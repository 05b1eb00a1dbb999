// The audio thread under load. A dedicated thread calls processBlock (2 channels, 512 samples at
// 48 kHz, a block every millisecond or so) in a loop, first idle, then while other threads work:
//  - through the VST3 wrapper (the built bundle loaded by JUCE's VST3 hosting, as kelvory-host
//    does): photos posted to the instance's LAN server on 127.0.0.1, and session restores
//    (setStateInformation with a blob of pictures, on the message thread as hosts call it);
//  - in-process (a processor of this build, its audio callback lock taken around processBlock as
//    the VST3 wrapper does), one operation at a time: LAN posts, restores, rotations of held
//    pictures, relayed downloads from a local HTTP server and the clearing of 48 held
//    photographs (the VST3 interface offers a host no way to ask for the last three). Here the
//    audio thread also times its wait for the lock.
// The plug-in's processBlock does no work worth timing, so a block's time is mostly the wait for
// the audio callback lock: the longest loaded block, less the idle median, bounds from the audio
// thread's side the longest time another thread held that lock while the audio thread waited
// (a block preempted by the scheduler counts too, so the bound is high on a loaded machine). The
// longest time a block slept (its wall time less its processor time and its wait on the kernel's
// run queue) leaves the preemption out, and with it the part of a lock wait spent runnable: a
// lower bound, whose share of a known hold the calibration phase shows.
// The audio thread asks for a real-time priority, as hosts do; it says whether it got it.
// Usage: kelvory_bench_audio_under_load [photos]
#include "bench/BenchPhoto.h"
#include "core/KelvoryAudioProcessor.h"
#include "tests/fake-cloud/FakeCloud.h"
#include "tests/local/LanTestSupport.h"
#include "tools/host/PluginLoader.h"
#include "tests/support/ProcessorTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{
    using Clock = std::chrono::steady_clock;
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    /** The times of the blocks, in milliseconds, and the longest a block spent asleep. */
    struct BlockTimes
    {
        std::vector<double> values;
        double longestAsleep = 0.0;

        double quantile (double q) const
        {
            auto sorted = values;
            std::sort (sorted.begin(), sorted.end());
            return sorted[(size_t) (q * (double) (sorted.size() - 1))];
        }

        double median() const   { return quantile (0.5); }
        double p999() const     { return quantile (0.999); }
        double maximum() const  { return *std::max_element (values.begin(), values.end()); }
    };

    double threadCpuMilliseconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
    }

    /** How long the calling thread has waited, runnable, for a processor: the kernel's scheduler
        statistics, brought up to date whenever the thread was put back on a processor. */
    double runQueueMilliseconds (int schedstat)
    {
        char text[128] = {};

        if (pread (schedstat, text, sizeof (text) - 1, 0) <= 0)
            return 0.0;

        return (double) std::strtoull (std::strchr (text, ' '), nullptr, 10) / 1.0e6;
    }

    std::atomic<bool> realtimeGranted { false };

    /** Hosts run their audio threads at a real-time priority where the system allows it. */
    void makeRealtime()
    {
        sched_param parameter {};
        parameter.sched_priority = 10;
        realtimeGranted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameter) == 0;
    }

    /** Calls the block on a thread of its own until the load is done (or for a time when idle).
        A block's wall time less its processor time and its wait on the run queue is the time it
        slept: waiting for the lock, since nothing else in a block sleeps. */
    template <typename Block>
    BlockTimes timeBlocks (Block&& block, const std::function<void()>& load)
    {
        BlockTimes times;
        times.values.reserve (200000);
        std::atomic<bool> stop { false };

        std::thread audio ([&]
        {
            makeRealtime();
            const auto schedstat = open ("/proc/thread-self/schedstat", O_RDONLY);

            while (! stop)
            {
                const auto queuedBefore = runQueueMilliseconds (schedstat);
                const auto cpuBefore = threadCpuMilliseconds();
                const auto start = Clock::now();
                block();
                const auto wall = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                const auto cpu = threadCpuMilliseconds() - cpuBefore;
                const auto queued = runQueueMilliseconds (schedstat) - queuedBefore;
                times.values.push_back (wall);
                times.longestAsleep = std::max (times.longestAsleep, wall - cpu - queued);
                std::this_thread::sleep_for (std::chrono::microseconds (1000));
            }

            close (schedstat);
        });

        load();
        stop = true;
        audio.join();
        return times;
    }

    void idleFor (int milliseconds)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    }

    void runOnMessageThread (const std::function<void()>& call)
    {
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&] { call(); done.signal(); });
        done.wait();
    }

    void report (const juce::String& name, const BlockTimes& idle, const BlockTimes& loaded)
    {
        std::cout << name << "\n"
                  << "  blocks idle / loaded:            " << idle.values.size() << " / " << loaded.values.size() << "\n"
                  << "  idle   median, p99.9, max (ms):  " << idle.median() << ", " << idle.p999() << ", " << idle.maximum() << "\n"
                  << "  loaded median, p99.9, max (ms):  " << loaded.median() << ", " << loaded.p999() << ", " << loaded.maximum() << "\n"
                  << "  ratio p99.9 loaded / idle:       " << loaded.p999() / idle.p999() << "\n"
                  << "  longest lock wait bound (ms):    " << loaded.maximum() - idle.median() << "\n"
                  << "  longest block asleep (ms):       " << loaded.longestAsleep << " (idle " << idle.longestAsleep << ")\n";
    }

    int findLanPort()
    {
        for (int i = 0; i < 200; ++i)
        {
            for (const auto port : listeningPortsOfThisProcess())
                if (port >= 9000 && port <= 9998)
                    return port;

            idleFor (50);
        }

        return 0;
    }

    void postPhoto (int port, const std::string& request)
    {
        lan_testing::Client phone ((uint16_t) port);
        phone.send (request);
        phone.readReply();
    }

    int throughTheVst3Wrapper (const std::string& dataUrl, int photos)
    {
        PluginLoader loader (juce::File (KELVORY_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName());
        auto instance = loader.isValid() ? loader.create (sampleRate, blockSize) : nullptr;

        if (instance == nullptr)
        {
            std::cout << "no VST3 plug-in found\n";
            return 1;
        }

        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
        const auto port = findLanPort();

        if (port == 0)
        {
            std::cout << "the instance's LAN server did not start\n";
            return 1;
        }

        const auto request = [&] (int i)
        {
            return lan_testing::postRequest ("/picture", nlohmann::json { { "id", "lan-" + std::to_string (i) },
                                                                          { "picture", { { "dataUrl", dataUrl } } } }.dump());
        };

        // The session that restores bring back: ten pictures posted before the timing starts.
        for (int i = 0; i < 10; ++i)
            postPhoto (port, request (i));

        juce::MemoryBlock blob;
        runOnMessageThread ([&] { instance->getStateInformation (blob); });
        std::cout << "VST3 session blob: " << blob.getSize() << " bytes, 10 pictures\n";

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto block = [&] { instance->processBlock (buffer, midi); };

        const auto idle = timeBlocks (block, [] { idleFor (5000); });
        int restores = 0;
        std::vector<double> restoreTimes;
        const auto loaded = timeBlocks (block, [&]
        {
            std::atomic<bool> posting { true };
            std::thread phone ([&]
            {
                for (int i = 0; i < photos; ++i)
                    postPhoto (port, request (100 + i));

                posting = false;
            });

            while (posting)
            {
                const auto start = Clock::now();
                runOnMessageThread ([&] { instance->setStateInformation (blob.getData(), (int) blob.getSize()); });
                ++restores;
                restoreTimes.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
            }

            phone.join();
        });

        std::cout << "audio thread: " << (realtimeGranted ? "SCHED_FIFO priority 10" : "normal priority (real-time refused)") << "\n";
        std::cout << "load: " << photos << " LAN posts of the 12 MP photo, " << restores << " restores of the blob beside them (longest "
                  << *std::max_element (restoreTimes.begin(), restoreTimes.end()) << " ms)\n";
        report ("through the VST3 wrapper (intake, restore)", idle, loaded);

        instance->releaseResources();
        runOnMessageThread ([&] { instance.reset(); });
        return 0;
    }

    /** A processor of this build, its audio thread taking the audio callback lock around
        processBlock as the VST3 wrapper does, and timing its wait for that lock on its own. */
    class InProcessInstance
    {
    public:
        InProcessInstance()
        {
            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
        }

        ~InProcessInstance()
        {
            processor.releaseResources();
        }

        void phase (const juce::String& name, const BlockTimes& idle, const std::function<void()>& load)
        {
            longestWait = 0.0;
            const auto loaded = timeBlocks ([this] { block(); }, load);
            report ("in-process, " + name, idle, loaded);
            std::cout << "  longest wait for the lock (ms):  " << longestWait << "\n";
        }

        BlockTimes idle()
        {
            return timeBlocks ([this] { block(); }, [] { idleFor (5000); });
        }

        size_t countPictures()
        {
            const juce::ScopedLock sl (processor.getCallbackLock());
            return processor.localPictures.size();
        }

        KelvoryAudioProcessor processor;

    private:
        void block()
        {
            const auto start = Clock::now();
            const juce::ScopedLock sl (processor.getCallbackLock());
            longestWait = std::max (longestWait, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
            processor.processBlock (buffer, midi);
        }

        juce::AudioBuffer<float> buffer { 2, blockSize };
        juce::MidiBuffer midi;
        double longestWait = 0.0;
    };

    /** Each operation on its own, so that a long hold of the lock can be put down to one of them. */
    int inProcess (const std::string& dataUrl, const std::string& photo, int photos)
    {
        auto instance = std::make_unique<InProcessInstance>();
        auto& processor = instance->processor;
        for (int i = 0; i < 200 && ProcessorTestAccess::localPort (processor) == 0; ++i)
            idleFor (50);

        const auto port = (int) ProcessorTestAccess::localPort (processor);

        const auto request = [&] (int i)
        {
            return lan_testing::postRequest ("/picture", nlohmann::json { { "id", "lan-" + std::to_string (i) },
                                                                          { "picture", { { "dataUrl", dataUrl } } } }.dump());
        };

        for (int i = 0; i < 10; ++i)
            postPhoto (port, request (i));

        juce::MemoryBlock blob;
        runOnMessageThread ([&] { processor.getStateInformation (blob); });

        fake_cloud::FakeCloud server;
        server.addFile ("/relay/photo.jpg", photo, "image/jpeg");
        const auto address = server.url ("/relay/photo.jpg");

        const auto idle = instance->idle();

        // What the figures show of a known hold: the lock held for 2 ms, every 20 ms, for 2 s.
        instance->phase ("calibration (the lock held 2 ms every 20 ms)", idle, [&]
        {
            for (int i = 0; i < 100; ++i)
            {
                {
                    const juce::ScopedLock sl (processor.getCallbackLock());
                    const auto until = Clock::now() + std::chrono::milliseconds (2);

                    while (Clock::now() < until)
                        std::this_thread::yield();
                }

                idleFor (18);
            }
        });

        instance->phase ("intake (" + juce::String (photos) + " LAN posts)", idle, [&]
        {
            for (int i = 0; i < photos; ++i)
                postPhoto (port, request (100 + i));
        });

        instance->phase ("restore (" + juce::String (photos) + " restores of 10 pictures)", idle, [&]
        {
            for (int i = 0; i < photos; ++i)
                runOnMessageThread ([&] { processor.setStateInformation (blob.getData(), (int) blob.getSize()); });
        });

        instance->phase ("rotation (" + juce::String (photos) + " rotations)", idle, [&]
        {
            for (int i = 0; i < photos; ++i)
                runOnMessageThread ([&] { processor.rotateLocalPicture ("lan-" + juce::String (i % 10), true); });
        });

        instance->phase ("relayed downloads (" + juce::String (photos) + " from 127.0.0.1)", idle, [&]
        {
            const auto expected = instance->countPictures() + (size_t) photos;

            runOnMessageThread ([&]
            {
                for (int i = 0; i < photos; ++i)
                    processor.addLocalPictureFromWebsocket (juce::JSON::parse (juce::String (
                        nlohmann::json { { "url", address }, { "id", "relayed-" + std::to_string (i) } }.dump())));
            });

            while (instance->countPictures() < expected)
                idleFor (20);
        });

        // 48 photographs held as a phone's posts leave them (thumbnail and full-size picture, each
        // with its data URL, every one its own memory), then cleared as a mode switch, a cloud
        // track change or a restore clears them; three rounds.
        const auto holdPhotographs = [&]
        {
            for (int i = 0; i < 48; ++i)
            {
                const auto id = "held-" + juce::String (i);
                HeldImage full (juce::MemoryBlock (photo.data(), photo.size()), { 4032, 3024 });
                HeldImage thumbnail (juce::MemoryBlock (photo.data(), photo.size() / 4), { 2268, 1701 });
                juce::String fullUrl (dataUrl.c_str()), thumbnailUrl (dataUrl.c_str(), dataUrl.size() / 4);

                const juce::ScopedLock sl (processor.getCallbackLock());
                std::swap (processor.cachedImagesHD[id], full);
                std::swap (processor.cachedImages[id], thumbnail);
                std::swap (processor.cachedPicturesHD[id], fullUrl);
                std::swap (processor.cachedPictures[id], thumbnailUrl);
                processor.localPictures[id] = LocalPicture { "2026-01-01T00:00:00Z", "picture", std::nullopt, i };
            }
        };

        std::vector<double> clearTimes;
        instance->phase ("clearing (3 rounds of 48 held photographs)", idle, [&]
        {
            for (int round = 0; round < 3; ++round)
            {
                holdPhotographs();
                idleFor (50);
                const auto start = Clock::now();
                runOnMessageThread ([&] { processor.clearPictures(); });
                clearTimes.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
                idleFor (50);
            }
        });
        std::cout << "  clearing, freeing included (ms): " << *std::max_element (clearTimes.begin(), clearTimes.end()) << " longest\n";

        runOnMessageThread ([&] { instance.reset(); });
        return 0;
    }
}

int main (int argc, char** argv)
{
    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("AVAHI_COMPAT_NOWARN", "1", 1);

    const int photos = argc > 1 ? std::max (1, std::atoi (argv[1])) : 12;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto jpeg = makeTwelveMegapixelJpeg();
    const auto dataUrl = lan_testing::toDataUrl (jpeg);
    const std::string photo (static_cast<const char*> (jpeg.getData()), jpeg.getSize());

    int exitCode = 0;
    std::thread worker ([&]
    {
        exitCode = throughTheVst3Wrapper (dataUrl, photos);

        if (exitCode == 0)
            exitCode = inProcess (dataUrl, photo, photos);

        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    worker.join();
    home.deleteRecursively();
    return exitCode;
}
