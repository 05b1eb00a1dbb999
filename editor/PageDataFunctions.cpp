#include "editor/KelvoryAudioProcessorEditor.h"
#include "editor/NativeArguments.h"
#include "core/KelvoryAudioProcessor.h"

using namespace NativeArguments;

std::function<void (const juce::URL&)> KelvoryAudioProcessorEditor::externalUrlLauncher = [] (const juce::URL& url)
{
    url.launchInDefaultBrowser();
};

juce::var KelvoryAudioProcessorEditor::sendAppProperties (const juce::Array<juce::var>&)
{
    pushAppProperties();
    return true;
}

juce::var KelvoryAudioProcessorEditor::sendStatus (const juce::Array<juce::var>&)
{
    pushStatus();
    return true;
}

juce::var KelvoryAudioProcessorEditor::sendParameters (const juce::Array<juce::var>&)
{
    pushParameters();
    return true;
}

juce::var KelvoryAudioProcessorEditor::sendProjects (const juce::Array<juce::var>&)
{
    pushProjects();
    return true;
}

juce::var KelvoryAudioProcessorEditor::sendLocalPictures (const juce::Array<juce::var>&)
{
    pushLocalPictures();
    return true;
}

juce::var KelvoryAudioProcessorEditor::editAppProperty (const juce::Array<juce::var>& args)
{
    processorRef.editAppProperty (text (args, 0), text (args, 1));
    return true;
}

juce::var KelvoryAudioProcessorEditor::resizeEditor (const juce::Array<juce::var>& args)
{
    const auto width = std::max (number (args, 0).value_or (minimumWidth), minimumWidth);
    const auto height = std::max (number (args, 1).value_or (minimumHeight), minimumHeight);

    // The page's promise resolves before the window changes size.
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<KelvoryAudioProcessorEditor> (this), width, height]
    {
        if (editor != nullptr)
            editor->resizeEditorAsync (width, height);
    });

    return true;
}

void KelvoryAudioProcessorEditor::resizeEditorAsync (int width, int height)
{
    setSize (width, height);
}

juce::var KelvoryAudioProcessorEditor::setLocalTrackTitle (const juce::Array<juce::var>& args)
{
    processorRef.updateLocalTrackTitle (text (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::editLocalDescription (const juce::Array<juce::var>& args)
{
    processorRef.editLocalDescription (text (args, 0), text (args, 1));
    return true;
}

juce::var KelvoryAudioProcessorEditor::deleteLocalPicture (const juce::Array<juce::var>& args)
{
    processorRef.deleteLocalPicture (text (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::rotateLocalPicture (const juce::Array<juce::var>& args)
{
    processorRef.rotateLocalPicture (text (args, 0), boolean (args, 1));
    return true;
}

juce::var KelvoryAudioProcessorEditor::moveLocalPictureToPosition (const juce::Array<juce::var>& args)
{
    processorRef.moveLocalPictureToPosition (text (args, 0), integer (args, 1));
    return true;
}

juce::var KelvoryAudioProcessorEditor::addLocalPicture (const juce::Array<juce::var>& args)
{
    return processorRef.addLocalPictureFromUi (text (args, 0), text (args, 1));
}

juce::var KelvoryAudioProcessorEditor::openToExternal (const juce::Array<juce::var>& args)
{
    openExternalUrl (text (args, 0));
    return true;
}

void KelvoryAudioProcessorEditor::openExternalUrl (const juce::String& address)
{
    for (const auto* prefix : { "http://", "https://", "file://" })
    {
        if (address.startsWith (prefix))
        {
            externalUrlLauncher (juce::URL (address));
            return;
        }
    }
}
