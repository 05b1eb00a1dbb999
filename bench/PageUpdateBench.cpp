/*  What page updates cost while a window is open: the longest hold of the processor's locks and
    the longest stall of the message thread per update, the full-size event of 50 pictures until
    the page has it beside the same bytes over a plain loopback WebSocket, a stream of LAN-like
    pictures with and without a window, an idle window holding 50 pictures, and a session of 47
    photos reopened with its full-size copies: opening the window and each edit from the page.

    The page is a raw WebSocket client that only counts what it reads, so the figures are the
    native side's. Picture data URLs are random base64 of the sizes of 12-megapixel photos kept at
    2268 px (about 3.4 MB full size, 0.93 MB thumbnail).

    Usage: kelvory_bench_page_updates [idle-seconds, default 60] [idle: the idle window only |
                                      arriving: the pictures arriving only |
                                      restored: the reopened session only] */

#include "bench/BenchPhoto.h"

#include "core/KelvoryAudioProcessor.h"
#include "editor/KelvoryAudioProcessorEditor.h"
#include "editor/JsonText.h"
#include "tests/support/PageClient.h"
#include "tests/support/TestEnvironment.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace
{
    // These are lengths of the whole data URL text, prefix included: randomDataUrl stops at
    // exactly this many characters.
    constexpr size_t fullSizeBytes = 3'400'000, thumbnailBytes = 930'000;

    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // User plus system time of the whole process, so the page's reader thread and the probes count
    // too. Seconds and microseconds are summed separately and then combined.
    double cpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
             + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1e6;
    }

    // The characters are random base64 after the JPEG prefix and decode to no real picture: only
    // the size matters. The result is exactly bytes characters long.
    juce::String randomDataUrl (size_t bytes, juce::Random& random)
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text = "data:image/jpeg;base64,";
        text.reserve (bytes);

        while (text.size() < bytes)
            text += alphabet[random.nextInt (64)];

        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    // The picture goes straight into the processor's two maps without the intake, and no change is
    // signalled. Callers trigger one when they want the page told.
    void addPicture (KelvoryAudioProcessor& processor, int index, juce::Random& random)
    {
        const auto id = "picture-" + juce::String (index);
        auto thumbnail = randomDataUrl (thumbnailBytes, random);
        auto fullSize = randomDataUrl (fullSizeBytes, random);

        // The callback lock guards both maps, as heldFullSize and the probes also assume.
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.cachedPictures[id] = thumbnail;
        processor.cachedPicturesHD[id] = fullSize;
    }

    /** A processor in local mode holding count pictures. */
    void holdPictures (KelvoryAudioProcessor& processor, int count)
    {
        // Mode 2 is local mode.
        processor.setStateProperty ("mode", 2);
        // Seeding with count makes the same count give the same bytes on every run.
        juce::Random random (count);

        for (int i = 0; i < count; ++i)
            addPicture (processor, i, random);
    }

    /** The page: reads every frame and counts it by event id. A parsing page also parses each
        frame's text as the web app does (the payload string, then the JSON text it holds), so it
        reads its socket only as fast as a page can take events in. */
    class CountingPage
    {
    public:
        CountingPage (std::uint16_t port, const std::string& cookie, bool parsesFrames = false)
            : parses (parsesFrames)
        {
            // Every call on this stream blocks. The io_context only backs the socket and is never
            // run.
            ws.next_layer().connect ({ asio::ip::make_address_v4 ("127.0.0.1"), port });
            // The decorator adds the bridge's cookie and a same-host Origin to the upgrade
            // request.
            ws.set_option (websocket::stream_base::decorator ([&] (websocket::request_type& request)
            {
                request.set (http::field::cookie, cookie);
                request.set (http::field::origin, "http://127.0.0.1:" + std::to_string (port));
            }));
            // The read limit is raised to 2 GiB, because a full-size event of 50 pictures is about
            // 170 MB in one message.
            ws.read_message_max (std::uint64_t { 1 } << 31);
            ws.handshake ("127.0.0.1:" + std::to_string (port), "/__juce__/bridge");
            // The reader thread starts only after the handshake has succeeded.
            thread = std::thread ([this] { run(); });
        }

        // Shutting down and closing the socket makes the blocking read in run() fail, so join()
        // returns.
        ~CountingPage()
        {
            beast::error_code ignored;
            ws.next_layer().shutdown (tcp::socket::shutdown_both, ignored);
            ws.next_layer().close (ignored);
            thread.join();
        }

        struct Counts { int events = 0; size_t bytes = 0; };

        // The entry is copied under the lock. An id never seen yields zero counts.
        Counts countsOf (const std::string& eventId) const
        {
            const std::lock_guard guard (lock);
            const auto found = counts.find (eventId);
            return found == counts.end() ? Counts {} : found->second;
        }

        size_t totalBytes() const
        {
            const std::lock_guard guard (lock);
            return total;
        }

    private:
        // Each read leaves one whole message in the buffer. The event id is the text before the
        // first newline, looked for in the first 64 bytes only. For example, "statusUpdate\n..."
        // counts under "statusUpdate". With no newline there, the first 64 bytes become the id.
        void run()
        {
            beast::flat_buffer buffer;

            for (;;)
            {
                beast::error_code error;
                ws.read (buffer, error);

                // Any error ends the thread, including the one the destructor causes.
                if (error)
                    return;

                const auto size = buffer.size();
                const auto* data = static_cast<const char*> (buffer.data().data());
                const std::string eventId (data, std::find (data, data + std::min<size_t> (size, 64), '\n'));

                {
                    const std::lock_guard guard (lock);
                    auto& c = counts[eventId];
                    ++c.events;
                    c.bytes += size;
                    total += size;
                }

                if (parses)
                {
                    // The rest of the frame after the id's newline is a JSON string. That string's
                    // content is parsed again, with exceptions off, and the result is thrown away:
                    // only the time taken matters.
                    [[maybe_unused]] const auto parsed = nlohmann::json::parse (nlohmann::json::parse (std::string_view (data, size).substr (eventId.size() + 1)).get<std::string>(),
                                                                                nullptr, false);
                }

                // The buffer is emptied so the next read starts at the front.
                buffer.consume (size);
            }
        }

        const bool parses;

        asio::io_context io;
        websocket::stream<tcp::socket> ws { io };
        std::thread thread;
        // Guards counts and total, which the reader thread writes and the benchmark thread reads.
        // It is mutable so the const getters can lock it.
        mutable std::mutex lock;
        std::map<std::string, Counts> counts;
        size_t total = 0;
    };

    /** The longest time a thread waited for each lock while it probed them. */
    class LockProbe
    {
    public:
        // The thread is declared last, so it starts only after processor, stop and both maxima are
        // initialised.
        explicit LockProbe (KelvoryAudioProcessor& p) : processor (p), thread ([this] { run(); }) {}
        ~LockProbe() { stop = true; thread.join(); }

        // Waits are kept in microseconds and returned as milliseconds.
        double longestStateWait() const     { return stateWait.load() / 1000.0; }
        double longestCallbackWait() const  { return callbackWait.load() / 1000.0; }

    private:
        // A hold shows up only when a probe arrives during it, one probe per lock every 200 µs or
        // so. The longest wait therefore comes close to, and never exceeds, the longest hold.
        void run()
        {
            while (! stop)
            {
                probe (processor.getStateLock(), stateWait);
                probe (processor.getCallbackLock(), callbackWait);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        }

        // The time to acquire the lock is the wait. The read, compare and store of the maximum are
        // not atomic together, but only this thread writes these maxima.
        static void probe (const juce::CriticalSection& lock, std::atomic<long>& longest)
        {
            const auto start = Clock::now();
            const juce::ScopedLock sl (lock);
            const auto waited = (long) std::chrono::duration_cast<std::chrono::microseconds> (Clock::now() - start).count();
            longest = std::max (longest.load(), waited);
        }

        KelvoryAudioProcessor& processor;
        std::atomic<bool> stop { false };
        std::atomic<long> stateWait { 0 }, callbackWait { 0 };
        std::thread thread;
    };

    /** The longest gap between ticks of a 1 ms timer on the message thread. */
    class StallMeter : private juce::Timer
    {
    public:
        // Ticks come only while the message thread handles messages, so a blocked thread shows as
        // one long gap. The first gap counts from construction.
        StallMeter() { last = Clock::now(); startTimer (1); }
        ~StallMeter() override { stopTimer(); }
        double longest() const { return longestGap; }

    private:
        void timerCallback() override
        {
            const auto now = Clock::now();
            // For example, ticks at 10 ms and 47 ms record a 37 ms gap if nothing longer came
            // before.
            longestGap = std::max (longestGap, std::chrono::duration<double, std::milli> (now - last).count());
            last = now;
        }

        Clock::time_point last;
        double longestGap = 0;
    };

    // This pumps the message thread until the page has counted at least count events of that id.
    // The callers here ignore a time-out.
    bool pumpUntilCount (CountingPage& page, const char* eventId, int count, int timeoutMilliseconds = 60000)
    {
        return testing_support::pumpUntil ([&] { return page.countsOf (eventId).events >= count; }, timeoutMilliseconds);
    }

    struct Window
    {
        explicit Window (KelvoryAudioProcessor& processor, bool pageParses = false)
            : editor (std::make_unique<KelvoryAudioProcessorEditor> (processor))
        {
            // Loading the root gives the secret's cookie; the counting page's bridge then replaces
            // the client's own.
            testing_support::PageClient client (editor->getBrowser().getResourceProviderRoot());
            // The counting page opens the browser's bridge on the same port with that cookie.
            page = std::make_unique<CountingPage> (client.getPort(), client.getCookie(), pageParses);
            // Gives the window's first events time to arrive before anything is measured.
            testing_support::pumpMessages (300);
        }

        ~Window()
        {
            // The page goes before the editor that serves it. This is the same order the members
            // would be destroyed in, written out.
            page.reset();
            editor.reset();
        }

        std::unique_ptr<KelvoryAudioProcessorEditor> editor;
        std::unique_ptr<CountingPage> page;
    };

    //==============================================================================
    void lockHoldTimes()
    {
        std::printf ("\nLocks and message thread per page update (local mode; \"pictures\" sends every map, a plain signal\n"
                     "what it sends; goal: no lock held longer than 5 ms)\n");
        std::printf ("%-9s %-9s %14s %14s %18s %10s\n", "pictures", "signal", "state lock ms", "callback ms", "message thread ms", "MB sent");

        // Each count gets a fresh home, processor and window.
        for (const auto count : { 10, 30, 50 })
        {
            testing_support::ScopedTemporaryHome home;
            KelvoryAudioProcessor processor;
            holdPictures (processor, count);

            Window window (processor);
            // One full send first, waited for through the full-size update, then a quiet 200 ms,
            // so the measured rounds begin idle.
            processor.triggerChange ("pictures");
            pumpUntilCount (*window.page, "cachedPicturesHDUpdate", 1);
            testing_support::pumpMessages (200);

            for (const auto* signal : { "pictures", "" })
            {
                const auto statusBefore = window.page->countsOf ("statusUpdate").events;
                const auto localBefore = window.page->countsOf ("localPicturesUpdate").events;
                const auto bytesBefore = window.page->totalBytes();

                // The probe and meter are made anew for each signal, so their maxima cover only
                // this round. The sleep lets the probe thread get going.
                LockProbe probe (processor);
                StallMeter stalls;
                std::this_thread::sleep_for (std::chrono::milliseconds (20));

                // An empty string stands for the plain signal, which is awaited through
                // statusUpdate. "pictures" is awaited through localPicturesUpdate.
                if (*signal == 0)
                {
                    processor.triggerChange();
                    pumpUntilCount (*window.page, "statusUpdate", statusBefore + 1);
                }
                else
                {
                    processor.triggerChange (signal);
                    pumpUntilCount (*window.page, "localPicturesUpdate", localBefore + 1);
                }

                // Another 1.5 s lets whatever else the update sends land within this round's bytes
                // and maxima.
                testing_support::pumpMessages (1500);
                std::printf ("%-9d %-9s %14.1f %14.1f %18.1f %10.1f\n", count, *signal == 0 ? "plain" : signal,
                             probe.longestStateWait(), probe.longestCallbackWait(), stalls.longest(),
                             (double) (window.page->totalBytes() - bytesBefore) / 1e6);
            }
        }
    }

    //==============================================================================
    double rawWebSocketSeconds (const std::string& message)
    {
        asio::io_context io;
        // Port 0 lets the system choose a free port, which is read back before the client
        // connects.
        tcp::acceptor acceptor (io, { asio::ip::make_address_v4 ("127.0.0.1"), 0 });
        const auto port = acceptor.local_endpoint().port();
        Clock::time_point start;

        std::thread server ([&]
        {
            websocket::stream<tcp::socket> ws (acceptor.accept());
            ws.accept();
            ws.text (true);
            // The clock starts on the server thread just before the message is written, and stops
            // once the client holds the whole message.
            start = Clock::now();
            ws.write (asio::buffer (message));
            beast::flat_buffer ignored;
            beast::error_code error;
            // The server waits for the client's close, so its thread ends only after the exchange
            // is over.
            ws.read (ignored, error);
        });

        asio::io_context clientIo;
        websocket::stream<tcp::socket> client (clientIo);
        client.next_layer().connect ({ asio::ip::make_address_v4 ("127.0.0.1"), port });
        client.read_message_max (std::uint64_t { 1 } << 31);
        client.handshake ("127.0.0.1", "/");
        beast::flat_buffer buffer;
        client.read (buffer);
        const auto seconds = millisecondsSince (start) / 1000.0;
        client.close (websocket::close_code::normal);
        server.join();
        return seconds;
    }

    // Three runs time triggerChange("picturesHD") until the page has one more full-size update.
    // Each run is compared with the same byte count sent over a plain socket. A ratio of raw /
    // bridge of 0.2 s / 0.4 s = 0.5x just meets the goal.
    void fullSizeEvent()
    {
        testing_support::ScopedTemporaryHome home;
        KelvoryAudioProcessor processor;
        holdPictures (processor, 50);

        Window window (processor);
        std::printf ("\nThe full-size event of 50 pictures, emit until the page has it (goal: at least 0.5x the raw WebSocket)\n");

        for (int run = 0; run < 3; ++run)
        {
            const auto before = window.page->countsOf ("cachedPicturesHDUpdate");
            StallMeter stalls;
            const auto start = Clock::now();
            processor.triggerChange ("picturesHD");
            pumpUntilCount (*window.page, "cachedPicturesHDUpdate", before.events + 1);
            const auto seconds = millisecondsSince (start) / 1000.0;
            const auto bytes = window.page->countsOf ("cachedPicturesHDUpdate").bytes - before.bytes;

            const auto raw = rawWebSocketSeconds (std::string (bytes, 'A'));
            std::printf ("run %d: %.1f MB in %.2f s (message thread stalled up to %.0f ms); raw loopback WebSocket %.2f s; ratio %.2fx\n",
                         run + 1, (double) bytes / 1e6, seconds, stalls.longest(), raw, raw / seconds);
        }
    }

    //==============================================================================
    void picturesArriving (bool withWindow, bool pageParses = false)
    {
        testing_support::ScopedTemporaryHome home;
        KelvoryAudioProcessor processor;
        processor.setStateProperty ("mode", 2);
        // The fixed seed gives all three runs identical bytes.
        juce::Random random (60);
        std::unique_ptr<Window> window;

        if (withWindow)
            window = std::make_unique<Window> (processor, pageParses);

        // The intake's own work is the same with and without a window: only what the page costs
        // is measured. Each picture arrives as a phone's post ends, with its toast.
        size_t pictureBytes = 0;
        const auto cpuStart = cpuSeconds();
        const auto start = Clock::now();

        for (int i = 0; i < 60; ++i)
        {
            addPicture (processor, i, random);
            // 60 * (3,400,000 + 930,000) = 259.8 MB, printed as 260 MB.
            pictureBytes += fullSizeBytes + thumbnailBytes;
            processor.addToast ({ { "type", "success" }, { "message", "A new picture has been received" } });
            processor.triggerChange ("pictures");
            processor.triggerChange ("toasts");
            testing_support::pumpMessages (250);
        }

        // A parsing page can fall behind, so this waits, for up to 120 s, until all 60 toasts have
        // reached it.
        if (window != nullptr)
            testing_support::pumpUntil ([&] { return window->page->countsOf ("displayToast").events >= 60; }, 120000);

        testing_support::pumpMessages (500);
        const auto cpu = cpuSeconds() - cpuStart;
        // For example, 520 MB sent for the 259.8 MB of pictures prints 2.0x.
        std::printf ("%-16s CPU %.2f s in %.1f s; sent to the page %.1f MB (%.1fx the pictures' own %.0f MB)\n",
                     withWindow ? (pageParses ? "parsing page:" : "window open:") : "no window:", cpu, millisecondsSince (start) / 1000.0,
                     window ? (double) window->page->totalBytes() / 1e6 : 0.0,
                     window ? (double) window->page->totalBytes() / (double) pictureBytes : 0.0, (double) pictureBytes / 1e6);
    }

    //==============================================================================
    void idleWindow (int seconds)
    {
        testing_support::ScopedTemporaryHome home;
        KelvoryAudioProcessor processor;
        holdPictures (processor, 50);

        Window window (processor);
        // The same priming as lockHoldTimes, then 500 ms of quiet before measuring.
        processor.triggerChange ("pictures");
        pumpUntilCount (*window.page, "cachedPicturesHDUpdate", 1);
        testing_support::pumpMessages (500);

        // The internet check raises a plain signal every 30 s.
        const auto bytesBefore = window.page->totalBytes();
        StallMeter stalls;
        const auto cpuStart = cpuSeconds();
        const auto start = Clock::now();

        while (millisecondsSince (start) < seconds * 1000.0)
        {
            processor.triggerChange();
            // Pumping lasts for 30 s or for the time left plus 1 ms, whichever is less. With 60 s
            // that makes two 30,000 ms pumps and two signals. With 45 s it makes pumps of 30,000
            // and 15,001 ms. The extra millisecond carries the clock past the end.
            testing_support::pumpMessages (std::min (30000, (int) (seconds * 1000.0 - millisecondsSince (start)) + 1));
        }

        const auto cpu = cpuSeconds() - cpuStart;
        // CPU is divided by the requested seconds, not by the measured time.
        std::printf ("\nIdle window, 50 pictures, %d s with a plain signal every 30 s: %.1f %% of a core, longest message-thread stall %.0f ms, %.1f MB sent to the page\n",
                     seconds, 100.0 * cpu / seconds, stalls.longest(), (double) (window.page->totalBytes() - bytesBefore) / 1e6);
    }

    //==============================================================================
    /** Calls a native function of the window as the page's call does, on the message thread. */
    void callNative (KelvoryAudioProcessorEditor& editor, const char* name, const juce::Array<juce::var>& args)
    {
        // Every function registered under that name is called with a completion that drops the
        // result. An unknown name does nothing.
        for (const auto& [functionName, function] : editor.getBrowser().getOptions().getNativeFunctions())
            if (functionName.toString() == name)
                function (args, [] (juce::var) {});
    }

    // The count of full-size copies is read under the lock that guards the map.
    size_t heldFullSize (KelvoryAudioProcessor& processor)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return processor.cachedPicturesHD.size();
    }

    void restoredSession()
    {
        constexpr int count = 47;
        testing_support::ScopedTemporaryHome home;
        std::printf ("\nA session of %d photos (12 megapixels, default settings) reopened with its full-size copies:\n"
                     "what each step sends to the page and the message thread's longest stall (goal: 50 ms)\n", count);

        juce::MemoryBlock blob;

        {
            // The saving processor takes the real photo through the intake 47 times, as photo-00
            // to photo-46. If any add is refused, the benchmark ends without output.
            const auto photo = makeTwelveMegapixelJpeg();
            const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (photo.getData(), photo.getSize());
            KelvoryAudioProcessor saved;
            saved.setStateProperty ("mode", 2);

            for (int i = 0; i < count; ++i)
                if (! saved.addLocalPicture ("photo-" + juce::String (i).paddedLeft ('0', 2), dataUrl, nullptr))
                    return;

            saved.saveSettings();
            // The blob holds the saved state. The saving processor is destroyed at the block's
            // end, so the restored one shares nothing with it.
            saved.getStateInformation (blob);
        }

        KelvoryAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        // The full-size copies come back in the background. This waits up to 10 minutes until all
        // 47 are held.
        if (! testing_support::pumpUntil ([&] { return heldFullSize (processor) == (size_t) count; }, 600000))
        {
            std::printf ("the full-size copies did not come back\n");
            return;
        }

        testing_support::pumpMessages (500);
        std::printf ("%-40s %10s %22s\n", "step", "MB sent", "longest stall (ms)");

        std::unique_ptr<Window> window;
        int windowsOpened = 0;
        // Every act must leave a window open, because the page's totals are read through window
        // after act.
        const auto measure = [&] (const char* step, const std::function<void()>& act)
        {
            const auto windowBefore = windowsOpened;
            const auto bytesBefore = window != nullptr ? window->page->totalBytes() : 0;
            StallMeter stalls;
            testing_support::pumpMessages (20);
            act();

            // The work an edit queues runs off the message thread, which goes on answering meanwhile.
            std::atomic<bool> written { false };
            // waitForFileWrites blocks, so it runs on a helper thread while this thread keeps
            // pumping messages.
            std::thread waiter ([&] { processor.waitForFileWrites (60000); written = true; });
            testing_support::pumpUntil ([&] { return written.load(); }, 60000);
            waiter.join();

            // Until the page has had nothing new for a second.
            for (auto bytes = window->page->totalBytes();;)
            {
                testing_support::pumpMessages (1000);

                if (const auto now = window->page->totalBytes(); now != bytes)
                    bytes = now;
                else
                    break;
            }

            // A window opened anew has a page of its own, which counts from nothing.
            const auto sent = window->page->totalBytes() - (windowsOpened == windowBefore ? bytesBefore : 0);
            std::printf ("%-40s %10.1f %22.1f\n", step, (double) sent / 1e6, stalls.longest());
        };

        measure ("opening the window (its page's request)", [&]
        {
            window = std::make_unique<Window> (processor);
            ++windowsOpened;
            // The new page asks for the pictures as the web app's page does when it opens.
            callNative (*window->editor, "sendLocalPictures", {});
        });

        // The first window of a process also sets up the framework's desktop (which asks the
        // system for its theme); a window opened again shows what the window itself costs.
        measure ("closing it and opening it again", [&]
        {
            window.reset();
            window = std::make_unique<Window> (processor);
            ++windowsOpened;
            callNative (*window->editor, "sendLocalPictures", {});
        });

        // This is the second window, which stays open for every later step.
        auto& editor = *window->editor;
        // Two calls with growing text stand for typing "g" and then "t".
        measure ("one typed letter of a description", [&] { callNative (editor, "editLocalDescription", { juce::var ("photo-10"), juce::var ("g") }); });
        measure ("the next letter", [&] { callNative (editor, "editLocalDescription", { juce::var ("photo-10"), juce::var ("gt") }); });
        measure ("move up", [&] { callNative (editor, "moveLocalPictureToPosition", { juce::var ("photo-10"), juce::var (9) }); });
        measure ("track title", [&] { callNative (editor, "setLocalTrackTitle", { juce::var ("Bass") }); });
        measure ("rotate one picture", [&] { callNative (editor, "rotateLocalPicture", { juce::var ("photo-20"), juce::var (true) }); });
        measure ("delete one picture", [&] { callNative (editor, "deleteLocalPicture", { juce::var ("photo-30") }); });
        measure ("a plain signal (internet check)", [&] { processor.triggerChange(); });
        window.reset();
    }
}

int main (int argc, char** argv)
{
    // A non-numeric first argument gives 0 idle seconds.
    const auto idleSeconds = argc > 1 ? std::atoi (argv[1]) : 60;
    juce::ScopedJuceInitialiser_GUI gui;
    // Unbuffered, so each line shows as soon as it is printed.
    std::setvbuf (stdout, nullptr, _IONBF, 0);

    // The 1-, 5- and 15-minute load averages, printed so results can be read against the machine's
    // load.
    double load[3] = {};
    getloadavg (load, 3);
    std::printf ("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);

    if (argc > 2 && std::string (argv[2]) == "idle")
    {
        idleWindow (idleSeconds);
        return 0;
    }

    if (argc > 2 && std::string (argv[2]) == "restored")
    {
        restoredSession();
        return 0;
    }

    // "arriving" skips the lock, full-size, idle and restored-session parts.
    const auto onlyArriving = argc > 2 && std::string (argv[2]) == "arriving";

    if (! onlyArriving)
    {
        lockHoldTimes();
        fullSizeEvent();
    }

    std::printf ("\n60 pictures arriving 250 ms apart (as LAN posts end), with and without a window\n");
    // No window, an open window, then a window whose page parses every frame.
    picturesArriving (false);
    picturesArriving (true);
    picturesArriving (true, true);

    if (! onlyArriving)
    {
        idleWindow (idleSeconds);
        restoredSession();
    }

    return 0;
}
