// Restoring a local session whose pictures were saved as files ("localSave" on, the default):
// the host's call (setStateInformation, on the message thread as hosts call it), then the wait
// until every full-size picture is held, with the peak memory each added, and, in a last round
// with the window open, until the page has received them. Beside them: the time djpeg | cjpeg
// takes to decode and encode the same saved files, and the peak memory of the same restore with
// "localSave" off (no saved files, so no full-size pictures).
// Usage: kelvory_bench_restore_local [pictures] [rounds]
#include "bench/BenchEnvironment.h"
#include "bench/BenchMeasure.h"
#include "bench/BenchPhoto.h"
#include "core/KelvoryAudioProcessor.h"
#include "editor/KelvoryAudioProcessorEditor.h"
#include "tests/support/PageClient.h"
#include "tests/support/TestEnvironment.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>

namespace
{
    using namespace bench_measure;
    namespace beast = boost::beast;
    using tcp = boost::asio::ip::tcp;

    /** The page's bridge, read as fast as frames come: notes when a full-size event holding every
        picture's data URL has arrived whole. */
    class FullSizeEventWatcher
    {
    public:
        FullSizeEventWatcher (std::uint16_t port, const std::string& cookie, int pictureCount)
            : pictures (pictureCount)
        {
            ws.next_layer().connect ({ boost::asio::ip::make_address_v4 ("127.0.0.1"), port });
            ws.set_option (beast::websocket::stream_base::decorator ([&] (beast::websocket::request_type& request)
            {
                request.set (beast::http::field::cookie, cookie);
                request.set (beast::http::field::origin, "http://127.0.0.1:" + std::to_string (port));
            }));
            ws.read_message_max (std::uint64_t { 1 } << 31);
            ws.handshake ("127.0.0.1:" + std::to_string (port), "/__juce__/bridge");
            thread = std::thread ([this] { run(); });
        }

        ~FullSizeEventWatcher()
        {
            beast::error_code ignored;
            ws.next_layer().shutdown (tcp::socket::shutdown_both, ignored);
            ws.next_layer().close (ignored);
            thread.join();
        }

        /** When the event arrived (nowMs), or 0 while it has not. */
        double arrivedAt() const { return arrival.load(); }

    private:
        void run()
        {
            beast::flat_buffer buffer;

            for (;;)
            {
                beast::error_code error;
                ws.read (buffer, error);

                if (error)
                    return;

                const std::string_view frame (static_cast<const char*> (buffer.data().data()), buffer.size());
                constexpr std::string_view eventId = "cachedPicturesHDUpdate\n";
                int urls = 0;

                if (frame.substr (0, eventId.size()) == eventId)
                    for (auto at = frame.find ("base64,"); at != std::string_view::npos; at = frame.find ("base64,", at + 7))
                        ++urls;

                if (urls >= pictures && arrival.load() == 0)
                    arrival = nowMs();

                buffer.consume (buffer.size());
            }
        }

        const int pictures;
        std::atomic<double> arrival { 0 };
        boost::asio::io_context io;
        beast::websocket::stream<tcp::socket> ws { io };
        std::thread thread;
    };

    /** The restore with the window open: ms from the host's call until the page has every
        full-size picture; 0 when they did not all arrive. */
    double fullSizePicturesAtThePage (const juce::MemoryBlock& blob, int pictureCount)
    {
        KelvoryAudioProcessor processor;
        double arrived = 0, start = 0;

        {
            KelvoryAudioProcessorEditor editor (processor);
            std::unique_ptr<FullSizeEventWatcher> page;

            {
                // Loading the root gives the secret's cookie; the watcher's bridge then replaces
                // the client's own.
                testing_support::PageClient client (editor.getBrowser().getResourceProviderRoot());
                page = std::make_unique<FullSizeEventWatcher> (client.getPort(), client.getCookie(), pictureCount);
                testing_support::pumpMessages (300);
            }

            start = nowMs();
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            testing_support::pumpUntil ([&] { return page->arrivedAt() > 0; }, 300000);
            arrived = page->arrivedAt();
        }

        testing_support::pumpMessages (200);
        return arrived > 0 ? arrived - start : 0.0;
    }

    size_t heldFullSizePictures (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return processor.cachedPicturesHD.size();
    }

    /** A local session of the pictures, saved as files when localSave is on; the files' paths go
        into savedFiles. */
    std::optional<juce::MemoryBlock> makeSession (const juce::String& dataUrl, int pictureCount, bool localSave,
                                                  juce::StringArray& savedFiles)
    {
        KelvoryAudioProcessor source;
        source.setSetting ("localSave", localSave ? "1" : "0");
        source.setStateProperty ("mode", 2);

        for (int i = 0; i < pictureCount; ++i)
            if (! source.addLocalPicture ("picture-" + juce::String (i).paddedLeft ('0', 3), dataUrl, nullptr))
                return std::nullopt;

        for (const auto& file : source.getLocalPicturesFolder (false).findChildFiles (juce::File::findFiles, false))
            savedFiles.add (file.getFullPathName());

        source.setSetting ("localSave", "1");
        source.saveSettings();
        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        return blob;
    }

    /** djpeg | cjpeg at quality 90 over every file, one after the other, in ms. */
    double referenceDecodeAndEncode (const juce::StringArray& files)
    {
        juce::StringArray command { "sh", "-c", "for f; do djpeg \"$f\" | cjpeg -quality 90 > /dev/null; done", "sh" };
        command.addArray (files);
        juce::ChildProcess process;
        const auto start = nowMs();

        if (! process.start (command, 0))
            return 0.0;

        process.waitForProcessToFinish (-1);
        return nowMs() - start;
    }

    int run (int pictureCount, int rounds)
    {
        const auto photo = makeTwelveMegapixelJpeg();
        const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (photo.getData(), photo.getSize());
        juce::StringArray savedFiles, noFiles;
        const auto session = makeSession (dataUrl, pictureCount, true, savedFiles);
        const auto sessionWithoutFiles = makeSession (dataUrl, pictureCount, false, noFiles);

        if (! session.has_value() || ! sessionWithoutFiles.has_value() || savedFiles.isEmpty())
            return 1;

        const auto& blob = *session;
        std::vector<double> callTimes, fullSizeTimes, callPeaks, fullSizePeaks, referenceTimes, withoutFilesPeaks;

        for (int round = 0; round < rounds; ++round)
        {
            auto restored = std::make_unique<KelvoryAudioProcessor>();
            testing_support::pumpMessages (200);

            const PeakMemory peak;
            const auto start = nowMs();
            restored->setStateInformation (blob.getData(), (int) blob.getSize());
            callTimes.push_back (nowMs() - start);
            callPeaks.push_back (peak.addedMiB());

            const auto complete = testing_support::pumpUntil ([&] { return heldFullSizePictures (*restored) == (size_t) pictureCount; }, 300000);
            fullSizeTimes.push_back (nowMs() - start);
            fullSizePeaks.push_back (peak.addedMiB());

            if (! complete)
            {
                std::printf ("the full-size pictures did not all arrive: %zu of %d\n", heldFullSizePictures (*restored), pictureCount);
                return 1;
            }

            restored.reset();
            testing_support::pumpMessages (200);

            referenceTimes.push_back (referenceDecodeAndEncode (savedFiles));

            restored = std::make_unique<KelvoryAudioProcessor>();
            testing_support::pumpMessages (200);
            const PeakMemory withoutFilesPeak;
            restored->setStateInformation (sessionWithoutFiles->getData(), (int) sessionWithoutFiles->getSize());
            testing_support::pumpMessages (1000);
            withoutFilesPeaks.push_back (withoutFilesPeak.addedMiB());
            restored.reset();
            testing_support::pumpMessages (200);
        }

        const auto atThePage = fullSizePicturesAtThePage (blob, pictureCount);

        std::printf ("restore of %d local pictures (12 MP files saved), %d rounds, load average %s\n",
                     pictureCount, rounds, loadAverage().c_str());
        std::printf ("setStateInformation returns     median %8.1f ms   peak memory added %6.1f MiB\n",
                     median (callTimes), median (callPeaks));
        std::printf ("all full-size pictures held     median %8.1f ms   peak memory added %6.1f MiB\n",
                     median (fullSizeTimes), median (fullSizePeaks));
        std::printf ("with the window open, at the page        %8.1f ms\n", atThePage);
        std::printf ("djpeg | cjpeg of the saved files median %8.1f ms: full-size pictures held in %.2fx that, at the page in %.2fx (goal 2x)\n",
                     median (referenceTimes), median (fullSizeTimes) / median (referenceTimes), atThePage / median (referenceTimes));
        std::printf ("the same restore, localSave off: peak memory added %6.1f MiB: with the files %+.1f MiB (goal +200)\n",
                     median (withoutFilesPeaks), median (fullSizePeaks) - median (withoutFilesPeaks));
        return 0;
    }
}

int main (int argc, char** argv)
{
    using bench_environment::argument;
    return bench_environment::runInTemporaryHome ([&] { return run (argument (argc, argv, 1, 50), argument (argc, argv, 2, 3)); });
}
