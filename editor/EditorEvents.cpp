#include "editor/KelvoryAudioProcessorEditor.h"
#include "editor/JsonText.h"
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
}

//==============================================================================
void KelvoryAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property != juce::Identifier ("trigger"))
        return;

    const auto value = tree.getProperty (property).toString();
    const auto localMode = (int) processorRef.getStateProperty ("mode") == 2;

    if (value == "null")
        return;

    if (value == "toasts")
    {
        for (auto& toast : processorRef.takeToasts())
            pushToast (std::move (toast));
    }
    else if (value == "projects")
    {
        pushProjects();
    }
    else if (value == "pictures")
    {
        if (localMode)
            pushLocalPictures();
        else
            pushCachedPictures();
    }
    else if (value == "picturesHD")
    {
        pushCachedPicturesHD();
    }
    else
    {
        pushAppProperties();
        pushParameters();
        pushStatus();

        if (localMode)
            pushLocalPictures();
        else
            pushProjects();
    }
}

//==============================================================================
bool KelvoryAudioProcessorEditor::emit (const juce::Identifier& eventId, const std::function<juce::String()>& makePayload)
{
    try
    {
        sendEvent (eventId, makePayload());
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void KelvoryAudioProcessorEditor::sendEvent (const juce::Identifier& eventId, const juce::String& payload)
{
    browser.emitEventIfBrowserIsVisible (eventId, payload);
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
    if (emit ("localPicturesUpdate", [this] { return toCompactJson (processorRef.getLocalPicturesJson()); }))
    {
        pushCachedPictures();
        pushCachedPicturesHD();
    }
}

void KelvoryAudioProcessorEditor::pushCachedPictures()
{
    emit ("cachedPicturesUpdate", [this] { return cachedPicturesJson(); });
}

void KelvoryAudioProcessorEditor::pushCachedPicturesHD()
{
    const auto held = [this]
    {
        const juce::ScopedLock sl (processorRef.getCallbackLock());
        return ! processorRef.cachedPicturesHD.empty();
    }();

    if (held)
        emit ("cachedPicturesHDUpdate", [this] { return cachedPicturesHDJson(); });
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
    std::map<juce::String, juce::String> pictures;

    {
        // The strings share their text: copying the map under the lock copies no data URL.
        const juce::ScopedLock sl (processorRef.getCallbackLock());
        pictures = processorRef.cachedPictures;
    }

    return toCompactJson (pictureMapToJson (pictures));
}

juce::String KelvoryAudioProcessorEditor::cachedPicturesHDJson()
{
    std::map<juce::String, juce::String> pictures;

    {
        const juce::ScopedLock sl (processorRef.getCallbackLock());
        pictures = processorRef.cachedPicturesHD;
    }

    return toCompactJson (pictureMapToJson (pictures));
}
