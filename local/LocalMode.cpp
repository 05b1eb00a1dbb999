#include "core/KelvoryAudioProcessor.h"
#include "core/TextHelpers.h"
#include "local/BonjourService.h"
#include "local/PictureServer.h"
#include "local/PictureUpload.h"

#include <future>
#include <string_view>

namespace
{
    constexpr uint16_t firstCandidatePort = 9000;
    constexpr uint16_t lastCandidatePort = 9998;

    const std::string okReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

    /** The longest error text a 400 reply carries. The JSON library quotes the offending token,
        which the client chose: a huge one must not come back as a huge reply. */
    constexpr size_t maximumErrorTextBytes = 256;

    /** The error text as sent: unchanged when short, otherwise cut at a character boundary
        and marked with "...". */
    std::string boundedErrorText (std::string text)
    {
        if (text.size() <= maximumErrorTextBytes)
            return text;

        constexpr std::string_view marker = "...";
        auto length = maximumErrorTextBytes - marker.size();

        while (length > 0 && (static_cast<unsigned char> (text[length]) & 0xc0) == 0x80)
            --length;

        text.resize (length);
        return text.append (marker);
    }

    /** A JSON text as UTF-8 text, without an intermediate copy of a photograph's worth of
        Base64; for a value that is not text, the JSON library's own conversion raises its type
        error. */
    juce::String textOf (const nlohmann::json& value)
    {
        if (value.is_string())
            return fromUtf8 (value.get_ref<const std::string&>());

        return fromUtf8 (value.get<std::string>());
    }

    /** POST "/picture": hands the uploaded picture to the store and answers with the fixed reply,
        or with 400 and the error's text when the body cannot be read. The body is read in place. */
    void handlePictureRequest (KelvoryAudioProcessor& processor, std::string& body, std::string& reply)
    {
        try
        {
            auto [upload, dataUrlText] = readPictureUpload (body);
            const auto id = upload.is_object() ? upload.find ("id") : upload.end();

            if (id != upload.end() && ! id->is_null())
            {
                const auto pictureId = textOf (*id);
                // Read as the JSON library reads it, errors included: a missing member is added
                // as null and refused, so an upload changed that way is never stored.
                const auto& dataUrlMember = upload["picture"]["dataUrl"];
                const auto dataUrl = dataUrlText.has_value() ? fromUtf8 (*dataUrlText) : textOf (dataUrlMember);

                // The framework's text ends at a NUL: such an id would be stored cut short, over
                // the picture that has the shorter id.
                if (! holdsNul (id->get_ref<const std::string&>())
                    && processor.addLocalPicture (pictureId, dataUrl, std::move (upload)))
                {
                    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
                    processor.addToast ({ { "type", "success" }, { "message", "A new picture has been received" } });
                }
                else
                {
                    processor.addToast ({ { "type", "error" }, { "message", "An error occured" } });
                }
            }

            processor.triggerChange();
            processor.triggerChange ("toasts");
            reply = okReply;
        }
        catch (const std::exception& e)
        {
            const auto message = boundedErrorText (e.what());
            reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string (message.size()) + "\r\n\r\n" + message;
        }
    }

    /** The server thread: serves until stopped, after delivering the bound port to the attempt, or
        0 when the server could not start. */
    void runPictureServer (PictureServer& server, std::promise<uint16_t> attempt)
    {
        try
        {
            server.start ([&attempt] (uint16_t port) { attempt.set_value (port); });
        }
        catch (...)
        {
        }

        // Every attempt must end, also when the server stopped before it reported a port.
        try
        {
            attempt.set_value (0);
        }
        catch (const std::future_error&)
        {
        }
    }

    void setLocalLanConnected (KelvoryAudioProcessor& processor, bool connected)
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.status["status"]["localLanConnected"] = connected;
    }
}

void KelvoryAudioProcessor::queueLocalModeChange (std::function<void (KelvoryAudioProcessor&)> change)
{
    // The pool may run the job after the processor is gone: it holds a weak reference only.
    auto changeIfAlive = [weak = juce::WeakReference<KelvoryAudioProcessor> (this), change = std::move (change)]
    {
        if (auto* processor = weak.get())
            change (*processor);
    };

    // Local mode has a thread of its own, so that no cloud exchange on the sync pool, however
    // slow, delays a start, and so that no caller waits for the server's thread to end or for the
    // DNS-SD daemon to let a registration go. Its one thread keeps the changes in the order asked.
    localModePool.addJob (std::move (changeIfAlive));
}

void KelvoryAudioProcessor::queueEnableLocal()
{
    queueLocalModeChange ([stopsWhenQueued = localModeStops.load()] (KelvoryAudioProcessor& processor)
    {
        processor.enableLocal (stopsWhenQueued);
    });
}

void KelvoryAudioProcessor::enableLocal (uint64_t stopsWhenQueued)
{
    if (uniqueId.load() == 0)
        return;

    const std::lock_guard lock (localModeLock);

    // A stop asked for after this start was queued takes effect after it: the start is dropped.
    if (localModeStops.load() != stopsWhenQueued)
        return;

    startLocal();
}

void KelvoryAudioProcessor::startLocal()
{
    stopLocal();
    server = std::make_unique<PictureServer> ([this] (std::string& body, std::string& reply)
    {
        handlePictureRequest (*this, body, reply);
    });

    for (auto candidate = firstCandidatePort; candidate <= lastCandidatePort; ++candidate)
    {
        server->port = candidate;
        std::promise<uint16_t> attempt;
        auto boundPort = attempt.get_future();
        serverThread = std::make_unique<std::thread> (runPictureServer, std::ref (*server), std::move (attempt));

        if (const auto port = boundPort.get(); port != 0)
        {
            localPort = port;
            setLocalLanConnected (*this, true);
            enableBonjour (port);
            return;
        }

        server->stop();
        serverThread->join();
        serverThread.reset();
    }

    setLocalLanConnected (*this, false);
    triggerChange();
}

void KelvoryAudioProcessor::disableLocal()
{
    // Starts queued before this stop are dropped; the stop itself runs after them.
    ++localModeStops;

    queueLocalModeChange ([] (KelvoryAudioProcessor& processor)
    {
        const std::lock_guard lock (processor.localModeLock);
        processor.stopLocal();
    });
}

void KelvoryAudioProcessor::endLocalMode()
{
    // A start or re-registration running now finds the count changed at its next check.
    ++localModeStops;
    const std::lock_guard lock (localModeLock);
    stopLocal();
}

void KelvoryAudioProcessor::stopLocal()
{
    bonjour.reset();

    if (server != nullptr)
    {
        server->stop();
        setLocalLanConnected (*this, false);
        triggerChange();
    }

    if (serverThread != nullptr)
    {
        if (serverThread->joinable())
            serverThread->join();

        serverThread.reset();
    }

    server.reset();
    localPort = 0;
}

void KelvoryAudioProcessor::enableBonjour (uint16_t port)
{
    const auto title = getStateProperty ("localTrackTitle", "Track").toString();
    const auto name = juce::String (uniqueId.load()) + "-" + title;

    // Letting a registration go waits for the daemon, which can be slow. A registration under a
    // new name is made first and the old one let go after it; one under the same name only once
    // the old one has gone, as the daemon would take the two for a conflict and rename the new one.
    auto previous = std::move (bonjour);

    if (previous != nullptr && bonjourName == name)
        previous.reset();

    bonjour = std::make_unique<pondo::BonjourService> ("_kelvory._udp", name, "local");
    bonjourName = name;
    bonjour->registerService ([] (const pondo::BonjourService&, const juce::Result&) {},
                              juce::ByteOrder::swapIfLittleEndian (port));
    previous.reset();
}

void KelvoryAudioProcessor::renewLocalAnnouncement (uint64_t stopsWhenQueued, uint64_t titleChange)
{
    {
        const std::lock_guard lock (localModeLock);

        // A later title change is queued: it announces the title as it will be then, once.
        if (localModeStops.load() != stopsWhenQueued || localTitleChanges.load() != titleChange)
            return;

        if (const auto port = localPort.load(); port != 0)
        {
            enableBonjour (port);
            return;
        }
    }

    // Without a port held, a title change in local mode starts it again.
    enableLocal (stopsWhenQueued);
}

void KelvoryAudioProcessor::updateLocalTrackTitle (const juce::String& title)
{
    setStateProperty ("localTrackTitle", title);

    // The registration under the new title is made on local mode's thread, which reads the title
    // when it gets there: of several quick changes, only the last is announced.
    if ((int) getStateProperty ("mode") == 2)
        queueLocalModeChange ([stopsWhenQueued = localModeStops.load(), titleChange = ++localTitleChanges] (KelvoryAudioProcessor& processor)
        {
            processor.renewLocalAnnouncement (stopsWhenQueued, titleChange);
        });

    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}
