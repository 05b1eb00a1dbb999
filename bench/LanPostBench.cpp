// End-to-end cost of one photograph posted over the LAN link: a 12-megapixel JPEG posted to the
// instance's server on 127.0.0.1 until the reply, beside the store alone (the same add without
// HTTP and JSON) and beside ImageMagick doing the store's picture work on the same file (decode,
// turn upright, downscale to 2268 pixels, JPEG quality 90). Also the heap the store keeps after
// it has been cleared. Run: kelvory_lan_bench [JPEG] [REPEATS]
#include "core/KelvoryAudioProcessor.h"
#include "tests/local/LanTestSupport.h"
#include "tests/support/TestEnvironment.h"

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
    double medianMilliseconds (int repeats, Work&& work)
    {
        std::vector<double> times;

        for (int i = 0; i < repeats; ++i)
        {
            const auto start = Clock::now();
            work (i);
            times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        }

        return median (times);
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

    const int repeats = argc > 2 ? std::max (1, std::atoi (argv[2])) : 15;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::File jpegFile;
    juce::MemoryBlock jpeg;

    if (argc > 1)
    {
        jpegFile = juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
        jpegFile.loadFileAsData (jpeg);
    }
    else
    {
        jpeg = lan_testing::makeJpeg (4000, 3000);
        jpegFile = home.getChildFile ("photo.jpg");
        jpegFile.replaceWithData (jpeg.getData(), jpeg.getSize());
    }

    const auto dataUrl = lan_testing::toDataUrl (jpeg);
    const auto dataUrlText = juce::String::fromUTF8 (dataUrl.data(), (int) dataUrl.size());
    std::cout << "picture: " << jpegFile.getFullPathName() << ", " << jpeg.getSize() << " bytes, " << repeats << " repeats\n";

    const auto imageMagick = medianMilliseconds (repeats, [&] (int)
    {
        juce::ChildProcess convert;
        convert.start (juce::StringArray { "/usr/bin/convert", jpegFile.getFullPathName(), "-auto-orient",
                                           "-resize", "2268x2268>", "-quality", "90", "jpg:-" },
                       juce::ChildProcess::wantStdOut);
        convert.readAllProcessOutput();
    });

    auto processor = std::make_unique<KelvoryAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    testing_support::pumpUntil ([&] { return processor->getLocalPort() != 0; }, 10000);
    const auto port = processor->getLocalPort();
    processor->clearPictures();
    testing_support::pumpMessages (100);
    const auto heapBefore = liveHeap();

    const auto store = medianMilliseconds (repeats, [&] (int i)
    {
        processor->addLocalPicture ("store-" + juce::String (i), dataUrlText, nlohmann::json::object());
    });

    lan_testing::Client phone (port);
    std::string lastReply;

    const auto lan = medianMilliseconds (repeats, [&] (int i)
    {
        const nlohmann::json upload { { "id", "lan-" + std::to_string (i) }, { "picture", { { "dataUrl", dataUrl } } } };
        phone.send (lan_testing::postRequest ("/picture", upload.dump()));
        lastReply = phone.readReply();
        testing_support::pumpMessages (0);
    });

    processor->clearPictures();
    processor->takeToasts();
    testing_support::pumpMessages (200);
    const auto heapAfter = liveHeap();

    std::cout << "last reply: " << juce::String (lastReply).replace ("\r\n", "\\r\\n") << "\n"
              << "ImageMagick convert, median ms:       " << imageMagick << "\n"
              << "store alone (addLocalPicture), ms:    " << store << "\n"
              << "LAN post until the reply, median ms:  " << lan << "\n"
              << "ratio LAN / ImageMagick:              " << lan / imageMagick << "\n"
              << "ratio LAN / store alone:              " << lan / store << "\n"
              << "live heap kept after clearing, bytes: " << (int64_t) heapAfter - (int64_t) heapBefore << "\n";

    processor.reset();
    home.deleteRecursively();
    return 0;
}
