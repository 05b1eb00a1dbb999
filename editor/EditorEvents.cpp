#include "editor/KelvoryAudioProcessorEditor.h"
#include "editor/JsonText.h"
#include "editor/webview/BridgeProtocol.h"
#include "core/KelvoryAudioProcessor.h"

namespace
{
    /** Picture id to data URL as a JSON object. */
    nlohmann::json pictureMapToJson (const std::map<juce::String, juce::String>& pictures)
    {
        auto object = nlohmann::json::object();

        for (const auto& [id, dataUrl] : pictures)
            object[id.toStdString()] = dataUrl.toStdString();

        return object;
    }

    /** The strings share their text: copying a map under the lock copies no data URL. */
    std::map<juce::String, juce::String> copyOf (const std::map<juce::String, juce::String>& pictures,
                                                 const juce::CriticalSection& lock)
    {
        const juce::ScopedLock sl (lock);
        return pictures;
    }
}

//==============================================================================
void KelvoryAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property != juce::Identifier ("trigger"))
        return;

    const auto value = tree.getProperty (property).toString();

    if (value == "null")
        return;

    const auto localMode = (int) processorRef.getStateProperty ("mode") == 2;
    const auto atLeast = [] (MapSend& current, MapSend wanted) { current = std::max (current, wanted); };

    if (value == "toasts")
    {
        pending.toasts = true;
    }
    else if (value == "projects")
    {
        pending.projects = true;
    }
    // The page never writes its copies of the pictures: in local mode a map that has not changed
    // since it went on the page's connection need not travel again (a description, an order or a
    // title leaves both maps as they were).
    else if (value == "pictures")
    {
        if (localMode)
            atLeast (pending.localPictures, MapSend::ifChanged);
        else
            atLeast (pending.cachedPictures, MapSend::always);
    }
    else if (value == "picturesHD")
    {
        atLeast (pending.cachedPicturesHD, MapSend::ifChanged);
    }
    else
    {
        pending.appProperties = pending.parameters = pending.status = true;

        if (localMode)
            atLeast (pending.localPictures, MapSend::ifChanged);
        else
            pending.projects = true;
    }

    triggerAsyncUpdate();
}

void KelvoryAudioProcessorEditor::handleAsyncUpdate()
{
    const auto events = std::exchange (pending, {});

    if (events.toasts)
        for (auto& toast : processorRef.takeToasts())
            pushToast (std::move (toast));

    if (events.appProperties)   pushAppProperties();
    if (events.parameters)      pushParameters();
    if (events.status)          pushStatus();
    if (events.projects)        pushProjects();

    const auto thumbnails = std::max (events.localPictures, events.cachedPictures);
    const auto fullSize = std::max (events.localPictures, events.cachedPicturesHD);

    if (events.localPictures != MapSend::no)
    {
        pushLocalPictures (thumbnails, fullSize);
        return;
    }

    if (thumbnails != MapSend::no)
        pushCachedPictures (thumbnails);

    if (fullSize != MapSend::no)
        pushCachedPicturesHD (fullSize);
}

//==============================================================================
bool KelvoryAudioProcessorEditor::emit (const juce::Identifier& eventId, const std::function<juce::String()>& makePayload)
{
    try
    {
        return sendText (eventId, makePayload());
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool KelvoryAudioProcessorEditor::sendText (const juce::Identifier& eventId, const juce::String& payload)
{
    auto frame = webview::protocol::textEventFrame (eventId.toString(), { payload.toRawUTF8(), payload.getCharPointer().sizeInBytes() - 1 });
    return frame.has_value() && frames.add (eventId, std::move (*frame));
}

bool KelvoryAudioProcessorEditor::sendEventFrame (const juce::Identifier&, std::string frame, std::function<void()> whenWritten)
{
    return browser.emitEventFrameIfBrowserIsVisible (std::move (frame), std::move (whenWritten));
}

void KelvoryAudioProcessorEditor::pushAppProperties()
{
    emit ("appPropertiesUpdate", [this] { return appPropertiesJson(); });
}

void KelvoryAudioProcessorEditor::pushParameters()
{
    emit ("parametersUpdate", [this] { return valueTreeToJson (processorRef.copyState()); });
}

void KelvoryAudioProcessorEditor::pushStatus()
{
    emit ("statusUpdate", [this] { return statusJson(); });
}

void KelvoryAudioProcessorEditor::pushProjects()
{
    emit ("projectsUpdate", [this] { return projectsJson(); });
}

void KelvoryAudioProcessorEditor::pushLocalPictures()
{
    pushLocalPictures (MapSend::always, MapSend::always);
}

void KelvoryAudioProcessorEditor::pushLocalPictures (MapSend thumbnails, MapSend fullSize)
{
    if (emit ("localPicturesUpdate", [this] { return toCompactJson (processorRef.getLocalPicturesJson()); }))
    {
        pushCachedPictures (thumbnails);
        pushCachedPicturesHD (fullSize);
    }
}

void KelvoryAudioProcessorEditor::pushCachedPictures (MapSend send)
{
    const auto pictures = copyOf (processorRef.cachedPictures, processorRef.getCallbackLock());
    pushPictureMap ("cachedPicturesUpdate", sentPictures, pictures, send);
}

void KelvoryAudioProcessorEditor::pushCachedPicturesHD (MapSend send)
{
    const auto pictures = copyOf (processorRef.cachedPicturesHD, processorRef.getCallbackLock());

    // An empty map is not sent, except once right after a send that held pictures: the page
    // replaces its copy, so the full-size copies of pictures that are gone do not stay there.
    if (pictures.empty() && ! sentPicturesHD.held)
        return;

    pushPictureMap ("cachedPicturesHDUpdate", sentPicturesHD, pictures, send);
}

bool KelvoryAudioProcessorEditor::pushPictureMap (const juce::Identifier& eventId, SentPictureMap& sent,
                                                  const std::map<juce::String, juce::String>& pictures, MapSend send)
{
    if (sent.onItsWay)
    {
        sent.waiting = std::max (sent.waiting, send);
        return true;
    }

    const auto connection = browser.getBridgeConnectionNumber();

    if (send == MapSend::ifChanged && sent.connection == connection && PictureMapText::isSameMap (sent.pictures, pictures))
        return true;

    // The text (up to hundreds of megabytes) is built from a copy of the map, whose strings share
    // their data URLs, off the message thread.
    auto build = [text = sent.text, id = eventId.toString(), pictures] (const std::function<bool()>& shouldStop)
    {
        return text->frame (id, pictures, shouldStop);
    };

    const auto whenWritten = [safe = juce::Component::SafePointer<KelvoryAudioProcessorEditor> (this), &sent]
    {
        juce::MessageManager::callAsync ([safe, &sent]
        {
            if (auto* editor = safe.getComponent())
                editor->pictureMapWritten (sent);
        });
    };

    sent.onItsWay = true;
    sent.connection = connection;
    sent.pictures = pictures;
    sent.held = ! pictures.empty();
    frames.addBuilt (eventId, std::move (build), whenWritten, [this, &sent] (bool handed) { pictureMapHanded (sent, handed); });
    return true;
}

void KelvoryAudioProcessorEditor::pictureMapHanded (SentPictureMap& sent, bool handed)
{
    if (handed)
        return;

    // Not sent (the browser hidden, a text that could not be made): the next send goes in full.
    sent.connection.reset();
    sent.pictures.clear();
    pictureMapWritten (sent);
}

void KelvoryAudioProcessorEditor::pictureMapWritten (SentPictureMap& sent)
{
    sent.onItsWay = false;

    // Whoever asked meanwhile, the page itself included, asked before the frame that has just left
    // reached the page: only a map that changed since goes again.
    if (std::exchange (sent.waiting, MapSend::no) != MapSend::no)
    {
        if (&sent == &sentPictures)
            pushCachedPictures (MapSend::ifChanged);
        else
            pushCachedPicturesHD (MapSend::ifChanged);
    }
}

void KelvoryAudioProcessorEditor::pushToast (nlohmann::json toast)
{
    emit ("displayToast", [&toast] { return toCompactJson (toast); });
}

//==============================================================================
juce::String KelvoryAudioProcessorEditor::appPropertiesJson()
{
    return stringPairArrayToJson (processorRef.getAllSettings());
}

juce::String KelvoryAudioProcessorEditor::statusJson()
{
    nlohmann::json status;

    {
        const juce::ScopedLock sl (processorRef.getCallbackLock());
        status = processorRef.status;
    }

    return toCompactJson (status);
}

juce::String KelvoryAudioProcessorEditor::projectsJson()
{
    nlohmann::json projects;

    {
        const juce::ScopedLock sl (processorRef.getCallbackLock());
        projects = processorRef.projects;
    }

    return toCompactJson (projects);
}

juce::String KelvoryAudioProcessorEditor::cachedPicturesJson()
{
    return toCompactJson (pictureMapToJson (copyOf (processorRef.cachedPictures, processorRef.getCallbackLock())));
}
