// End-to-end cost of one photograph posted over the LAN link: the picture intake benchmark's
// 12-megapixel photo posted to the instance's server on 127.0.0.1 until the reply, beside the
// store alone (the same add without HTTP and JSON) and beside the intake benchmark's ImageMagick
// command on the same file. Also the heap the store keeps after it has been cleared.
// Usage: kelvory_lan_bench [runs]
#include "bench/BenchPhoto.h"
#include "core/KelvoryAudioProcessor.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ProcessorTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <iostream>
#include <malloc.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    template <typename Work>
    double milliseconds (Work&& work)
    {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    size_t liveHeap()
    {
        malloc_trim (0);
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }
}

int main (int argc, char** argv)
{
    const auto home = juce::File::createTempFile ("kelvory-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("AVAHI_COMPAT_NOWARN", "1", 1);

    const int repeats = argc > 1 ? std::max (1, std::atoi (argv[1])) : 9;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto jpeg = makeTwelveMegapixelJpeg();
    const auto jpegFile = home.getChildFile ("photo.jpg");
    jpegFile.replaceWithData (jpeg.getData(), jpeg.getSize());

    const auto dataUrl = lan_testing::toDataUrl (jpeg);
    const auto dataUrlText = juce::String::fromUTF8 (dataUrl.data(), (int) dataUrl.size());
    std::cout << "picture: " << jpegFile.getFullPathName() << ", " << jpeg.getSize() << " bytes, " << repeats << " repeats\n";

    auto processor = std::make_unique<KelvoryAudioProcessor>();
    processor->setSetting ("resize", "1");
    processor->setSetting ("resizeMaxDimensionLocal", "2268");
    processor->setSetting ("localSave", "1");
    processor->prepareToPlay (48000.0, 512);
    testing_support::pumpUntil ([&] { return ProcessorTestAccess::localPort (*processor) != 0; }, 10000);
    processor->clearPictures();
    testing_support::pumpMessages (100);
    const auto heapBefore = liveHeap();

    std::string lastReply;
    std::vector<double> imageMagick, store, lan;

    // The three take turns, so that a change in the machine's load falls on all of them alike.
    for (int i = 0; i < repeats; ++i)
    {
        imageMagick.push_back (milliseconds ([&]
        {
            juce::ChildProcess convert;
            convert.start (juce::StringArray { "/usr/bin/convert", jpegFile.getFullPathName(), "-auto-orient",
                                               "-resize", "2268x2268", "-quality", "90",
                                               home.getChildFile ("out.jpg").getFullPathName() });
            convert.waitForProcessToFinish (60000);
        }));

        store.push_back (milliseconds ([&]
        {
            processor->addLocalPicture ("store-" + juce::String (i), dataUrlText, nlohmann::json::object());
        }));

        const auto request = lan_testing::postRequest ("/picture", nlohmann::json { { "id", "lan-" + std::to_string (i) },
                                                                                    { "picture", { { "dataUrl", dataUrl } } } }.dump());
        // A connection per post: an idle one is closed after the request time-out.
        lan.push_back (milliseconds ([&]
        {
            lan_testing::Client phone (ProcessorTestAccess::localPort (*processor));
            phone.send (request);
            lastReply = phone.readReply();
        }));

        testing_support::pumpMessages (0);
    }

    processor->clearPictures();
    processor->takeToasts();
    testing_support::pumpMessages (200);
    const auto heapAfter = liveHeap();

    std::cout << "last reply: " << juce::String (lastReply).replace ("\r\n", "\\r\\n") << "\n"
              << "ImageMagick convert, median ms:       " << median (imageMagick) << "\n"
              << "store alone (addLocalPicture), ms:    " << median (store) << "\n"
              << "LAN post until the reply, median ms:  " << median (lan) << "\n"
              << "ratio LAN / ImageMagick:              " << median (lan) / median (imageMagick) << "\n"
              << "ratio LAN / store alone:              " << median (lan) / median (store) << "\n"
              << "live heap kept after clearing, bytes: " << (int64_t) heapAfter - (int64_t) heapBefore << "\n";

    processor.reset();
    home.deleteRecursively();
    return 0;
}
