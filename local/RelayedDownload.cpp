#include "core/KelvoryAudioProcessor.h"
#include "cloud/PictureDownload.h"

namespace
{
    /** The bound of a relayed download: the connection, a stalled transfer and the whole exchange
        each end after this long. */
    constexpr int relayedDownloadTimeoutMilliseconds = 10000;

    /** What a relayed picture's job carries, all taken on the message thread. */
    struct RelayedPicture
    {
        juce::WeakReference<KelvoryAudioProcessor> processor;
        juce::String pictureId, address, token;
        nlohmann::json message;
    };

    bool isExitRequested()
    {
        const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return job != nullptr && job->shouldExit();
    }

    /** The picture's data URL, or nothing when no bytes arrived. The format named by the message
        only goes into the data URL's media type: the store decodes the bytes whatever it says, and
        a format that is not text counts as absent. */
    std::optional<juce::String> fetchDataUrl (const RelayedPicture& picture)
    {
        // The token only goes to the cloud service itself, never to another host a message names.
        const auto headers = hasServiceOrigin (picture.address) ? "Authorization: Bearer " + picture.token + "\r\n"
                                                                 : juce::String();
        const auto bytes = downloadPictureBytes (picture.address, headers, relayedDownloadTimeoutMilliseconds);

        if (! bytes.has_value() || bytes->getSize() == 0)
            return std::nullopt;

        const auto format = picture.message.find ("format");
        const auto formatText = format != picture.message.end() && format->is_string()
                                    ? juce::String::fromUTF8 (format->get_ref<const std::string&>().c_str())
                                    : juce::String ("jpeg");

        return "data:image/" + formatText + ";base64," + juce::Base64::toBase64 (bytes->getData(), bytes->getSize());
    }

    void downloadRelayedPicture (const RelayedPicture& picture)
    {
        const auto dataUrl = fetchDataUrl (picture);

        // A processor being destroyed empties the pool first: the job then ends without a word.
        auto* processor = picture.processor.get();

        if (processor == nullptr || isExitRequested())
            return;

        auto added = false;

        if (dataUrl.has_value())
        {
            try
            {
                added = processor->addLocalPicture (picture.pictureId, *dataUrl, picture.message);
            }
            catch (const std::exception&)
            {
                // A description that is neither text nor null: the store refuses the message.
            }
        }

        if (! added)
        {
            processor->addToast ({ { "type", "error" }, { "message", "An error occured" } });
        }
        else
        {
            processor->addToast ({ { "type", "success" }, { "message", "A new picture has been received" } });
            processor->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
        }

        processor->triggerChange();
        processor->triggerChange ("toasts");
    }
}

void KelvoryAudioProcessor::addLocalPictureFromWebsocket (const juce::var& message)
{
    auto parsed = nlohmann::json::parse (juce::JSON::toString (message, true).toStdString(), nullptr, false);

    if (! parsed.is_object())
        return;

    // A "url" that is not text names no address: the message is ignored like one without it.
    const auto url = parsed.find ("url");

    if (url == parsed.end() || ! url->is_string())
        return;

    const auto address = juce::String::fromUTF8 (url->get_ref<const std::string&>().c_str());
    RelayedPicture picture { this, juce::Uuid().toString(), address, getSetting ("userToken"), std::move (parsed) };

    downloadPool.addJob ([picture = std::move (picture)] { downloadRelayedPicture (picture); });
}
