// Rotating one local picture from the page of an open window, as a click on "Rotate 90°" does:
// the time until the call completes (the message thread is busy that long) and until the page
// has received the turned thumbnail ("cachedPicturesUpdate"), with N pictures held, M of them
// also full-size, "Resize pictures" off (the displayed pictures are the 12 MP photos) and
// "localSave" on (the saved 12 MP file is rewritten as well).
// The page is played by a bare WebSocket client that only notes when each frame has arrived.
// Usage: kelvory_bench_rotate_repaint [pictures] [fullSize] [rotations]
#include "bench/BenchEnvironment.h"
#include "bench/BenchMeasure.h"
#include "bench/BenchPhoto.h"
#include "core/KelvoryAudioProcessor.h"
#include "editor/KelvoryAudioProcessorEditor.h"
#include "tests/support/PageClient.h"
#include "tests/support/TestEnvironment.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <mutex>
#include <thread>

namespace
{
    using namespace bench_measure;
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;

    /** The page's end of the bridge: sends calls, and notes the event id and arrival time of
        every frame without parsing it. */
    class BarePage
    {
    public:
        explicit BarePage (const juce::String& rootAddress)
        {
            const auto [port, target] = testing_support::splitRootAddress (rootAddress);
            const auto root = testing_support::httpGet (port, target);
            const auto setCookie = root.headers.at ("set-cookie");
            const auto cookie = setCookie.substr (0, setCookie.find (';'));
            const auto host = "127.0.0.1:" + std::to_string (port);

            std::thread connect ([&, port = port]
            {
                ws.next_layer().connect ({ boost::asio::ip::make_address ("127.0.0.1"), port });
                ws.set_option (websocket::stream_base::decorator ([cookie, origin = "http://" + host] (websocket::request_type& request)
                {
                    request.set (beast::http::field::cookie, cookie);
                    request.set (beast::http::field::origin, origin);
                }));
                ws.read_message_max (std::uint64_t { 1 } << 31);
                ws.handshake (host, "/__juce__/bridge");
                connected = true;
            });

            // The root's resources are answered on the message thread.
            while (! connected)
                testing_support::pumpMessages (5);

            connect.join();
            reader = std::thread ([this] { read(); });
        }

        ~BarePage()
        {
            beast::error_code ignored;
            ws.next_layer().shutdown (tcp::socket::shutdown_both, ignored);
            reader.join();
        }

        void call (const std::string& name, const std::string& params, int resultId)
        {
            const auto text = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"" + name + "\",\"params\":" + params
                            + ",\"resultId\":" + std::to_string (resultId) + "}}";
            ws.text (true);
            ws.write (boost::asio::buffer (text));
        }

        /** When the first frame of this event arrived after the given time; 0 while none has. */
        double arrivalAfter (const std::string& eventId, double after) const
        {
            const std::lock_guard lock (mutex);

            for (const auto& [id, time] : frames)
                if (id == eventId && time >= after)
                    return time;

            return 0.0;
        }

    private:
        void read()
        {
            for (;;)
            {
                beast::flat_buffer buffer;
                beast::error_code error;
                ws.read (buffer, error);

                if (error)
                    return;

                const auto arrived = nowMs();
                const auto* data = static_cast<const char*> (buffer.data().data());
                const std::string head (data, std::min<size_t> (buffer.size(), 64));
                const std::lock_guard lock (mutex);
                frames.emplace_back (head.substr (0, head.find ('\n')), arrived);
            }
        }

        boost::asio::io_context io;
        websocket::stream<tcp::socket> ws { io };
        std::atomic<bool> connected { false };
        std::thread reader;
        mutable std::mutex mutex;
        std::vector<std::pair<std::string, double>> frames;
    };

    int run (int pictureCount, int fullSizeCount, int rotations)
    {
        const auto photo = makeTwelveMegapixelJpeg();
        const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (photo.getData(), photo.getSize());

        KelvoryAudioProcessor processor;
        processor.setStateProperty ("mode", 2);
        processor.setSetting ("resize", "0");

        for (int i = 0; i < pictureCount; ++i)
            if (! processor.addLocalPicture ("picture-" + juce::String (i).paddedLeft ('0', 3), dataUrl, nullptr))
                return 1;

        {
            // Full-size pictures as a restore's reload leaves them: here the same 12 MP pictures.
            const juce::ScopedLock sl (processor.getCallbackLock());
            auto image = processor.cachedImages.begin();
            auto picture = processor.cachedPictures.begin();

            for (int i = 0; i < fullSizeCount; ++i, ++image, ++picture)
            {
                processor.cachedImagesHD[image->first] = image->second;
                processor.cachedPicturesHD[picture->first] = picture->second;
            }
        }

        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
        auto& browser = static_cast<KelvoryAudioProcessorEditor&> (*editor).getBrowser();
        BarePage page (browser.getResourceProviderRoot());
        testing_support::pumpMessages (2000);

        std::vector<double> completions, repaints;

        for (int i = 0; i < rotations; ++i)
        {
            const auto id = "picture-" + juce::String (pictureCount - 1 - i % pictureCount).paddedLeft ('0', 3);
            const auto start = nowMs();
            page.call ("rotateLocalPicture", "[\"" + id.toStdString() + "\",true]", 1000 + i);

            if (! testing_support::pumpUntil ([&] { return page.arrivalAfter ("cachedPicturesUpdate", start) > 0.0
                                                        && page.arrivalAfter ("__juce__complete", start) > 0.0; }, 120000))
            {
                std::printf ("no repaint arrived\n");
                return 1;
            }

            completions.push_back (page.arrivalAfter ("__juce__complete", start) - start);
            repaints.push_back (page.arrivalAfter ("cachedPicturesUpdate", start) - start);

            // Whatever else the rotation sends arrives before the next click.
            testing_support::pumpMessages (3000);
        }

        editor.reset();

        std::printf ("rotate one picture from the page: %d pictures held (%d full-size), resize off, %d rotations, load average %s\n",
                     pictureCount, fullSizeCount, rotations, loadAverage().c_str());
        std::printf ("call completed            median %8.1f ms\n", median (completions));
        std::printf ("turned thumbnail arrived  median %8.1f ms\n", median (repaints));
        return 0;
    }
}

int main (int argc, char** argv)
{
    using bench_environment::argument;
    return bench_environment::runInTemporaryHome ([&] { return run (argument (argc, argv, 1, 48), argument (argc, argv, 2, 30), argument (argc, argv, 3, 5)); });
}
