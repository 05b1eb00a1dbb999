#pragma once

#include "core/KelvoryAudioProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace testing_support
{
    /** Pixels whose release takes the given time, as releasing a large picture's memory does; the
        count of releases tells that a map entry was really freed. */
    class SlowToFreePixels : public juce::ImagePixelData
    {
    public:
        SlowToFreePixels (int freeMilliseconds, std::atomic<int>& freedCount)
            : juce::ImagePixelData (juce::Image::RGB, 4, 3),
              inner (juce::Image (juce::Image::RGB, 4, 3, true).getPixelData()),
              milliseconds (freeMilliseconds),
              freed (freedCount)
        {
        }

        ~SlowToFreePixels() override
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
            ++freed;
        }

        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override { return inner->createLowLevelContext(); }
        Ptr clone() override                                                          { return inner->clone(); }
        std::unique_ptr<juce::ImageType> createType() const override                  { return inner->createType(); }

        void initialiseBitmapData (juce::Image::BitmapData& data, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
        {
            inner->initialiseBitmapData (data, x, y, mode);
        }

    private:
        Ptr inner;
        int milliseconds;
        std::atomic<int>& freed;
    };

    inline juce::Image slowToFreeImage (int freeMilliseconds, std::atomic<int>& freedCount)
    {
        return juce::Image (new SlowToFreePixels (freeMilliseconds, freedCount));
    }

    /** A thread standing for the audio thread: it takes the audio callback lock about every quarter
        millisecond, as the host's wrapper does around each block, and keeps the longest it waited. */
    class CallbackLockProbe
    {
    public:
        explicit CallbackLockProbe (KelvoryAudioProcessor& processor)
            : thread ([this, &processor]
              {
                  while (! stopping)
                  {
                      const auto start = std::chrono::steady_clock::now();

                      {
                          const juce::ScopedLock sl (processor.getCallbackLock());
                          const auto waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start);
                          longest = std::max (longest.load(), waited.count());
                      }

                      std::this_thread::sleep_for (std::chrono::microseconds (250));
                  }
              })
        {
        }

        ~CallbackLockProbe() { stop(); }

        /** Stops the thread; the longest wait in milliseconds. */
        double stop()
        {
            stopping = true;

            if (thread.joinable())
                thread.join();

            return longest;
        }

    private:
        std::atomic<bool> stopping { false };
        std::atomic<double> longest { 0.0 };
        std::thread thread;
    };
}
