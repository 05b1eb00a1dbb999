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

void KelvoryAudioProcessor::queueEnableLocal()
{
    // The pool may run the job after the processor is gone: it holds a weak reference only.
    auto enableLocalIfAlive = [weak = juce::WeakReference<KelvoryAudioProcessor> (this), stopsWhenQueued = localModeStops.load()]
    {
        if (auto* processor = weak.get())
            processor->enableLocal (stopsWhenQueued);
    };

    // Local mode is the offline path: its starts have a thread of their own, so that no cloud
    // exchange on the sync pool, however slow, delays them.
    localModePool.addJob (std::move (enableLocalIfAlive));
}

void KelvoryAudioProcessor::enableLocal (uint64_t stopsWhenQueued)
{
    if (uniqueId.load() == 0)
        return;

    const std::lock_guard lock (localModeLock);

    // A stop asked for after this start was queued takes effect after it: the start is dropped.
    if (localModeStops.load() != stopsWhenQueued)
        return;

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
    bonjour.reset();

    const auto title = getStateProperty ("localTrackTitle", "Track").toString();
    const auto name = juce::String (uniqueId.load()) + "-" + title;

    bonjour = std::make_unique<pondo::BonjourService> ("_kelvory._udp", name, "local");
    bonjour->registerService ([] (const pondo::BonjourService&, const juce::Result&) {},
                              juce::ByteOrder::swapIfLittleEndian (port));
}

void KelvoryAudioProcessor::updateLocalTrackTitle (const juce::String& title)
{
    setStateProperty ("localTrackTitle", title);

    if ((int) getStateProperty ("mode") == 2)
    {
        const std::lock_guard lock (localModeLock);

        if (const auto port = localPort.load(); port != 0)
            enableBonjour (port);
        else
            queueEnableLocal();
    }

    updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}
