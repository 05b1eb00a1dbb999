#include "editor/KelvoryAudioProcessorEditor.h"
#include "editor/ExternalLaunch.h"
#include "editor/NativeArguments.h"
#include "core/KelvoryAudioProcessor.h"

using namespace NativeArguments;

void KelvoryAudioProcessorEditor::launchExternalAddress (const juce::String& address)
{
    ExternalLaunch::openAddress (address);
}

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
    processorRef.clearDraftIfHolding (TypedDrafts::Kind::setting, text (args, 0), text (args, 1));
    processorRef.editAppProperty (text (args, 0), text (args, 1));
    return true;
}

juce::var KelvoryAudioProcessorEditor::resizeEditor (const juce::Array<juce::var>& args)
{
    const auto width = std::clamp (number (args, 0).value_or (minimumWidth), minimumWidth, maximumWidth);
    const auto height = std::clamp (number (args, 1).value_or (minimumHeight), minimumHeight, maximumHeight);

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
    processorRef.clearDraftIfHolding (TypedDrafts::Kind::title, {}, text (args, 0));
    processorRef.updateLocalTrackTitle (text (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::editLocalDescription (const juce::Array<juce::var>& args)
{
    processorRef.clearDraftIfHolding (TypedDrafts::Kind::localDescription, text (args, 0), text (args, 1));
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

juce::var KelvoryAudioProcessorEditor::keepDraft (const juce::Array<juce::var>& args)
{
    // (kind, key, text): the newest text of a field whose edit the page sends after a delay; a
    // missing or null text drops the field's draft (the title's view went away).
    const auto kind = TypedDrafts::kindNamed (text (args, 0));

    if (! kind.has_value())
        return false;

    const auto draft = optionalText (args, 2);

    if (! draft.has_value())
    {
        processorRef.clearDraft (*kind, text (args, 1));
        return true;
    }

    return processorRef.keepDraft (*kind, text (args, 1), *draft);
}

juce::var KelvoryAudioProcessorEditor::openToExternal (const juce::Array<juce::var>& args)
{
    openExternalUrl (text (args, 0));
    return true;
}

void KelvoryAudioProcessorEditor::openExternalUrl (const juce::String& address)
{
    if (address.startsWith ("http://") || address.startsWith ("https://"))
    {
        launchExternalAddress (address);
        return;
    }

    // The page names a saved picture as "file://" followed by its plain path; the address the
    // opener gets is built from that file, percent-encoded, so any character of a picture id or
    // track title in the path opens the right file.
    const juce::String fileScheme ("file://");

    if (address.startsWith (fileScheme))
        if (const auto file = savedPictureFile (address.substring (fileScheme.length())); file != juce::File())
            launchExternalAddress (ExternalLaunch::fileAddress (file));
}

juce::File KelvoryAudioProcessorEditor::savedPictureFile (const juce::String& path)
{
    // The folder setting is the page's to change, so lying inside it proves nothing: only a held
    // picture's own saved file opens. A path that is not exactly that file's (with "." or ".."
    // parts, say) is refused, and so is a link, which could point anywhere.
    for (const auto& record : processorRef.getLocalPicturesJson())
    {
        const auto localPath = record.find ("local_path");

        if (localPath == record.end() || ! localPath->is_string()
            || juce::String::fromUTF8 (localPath->get_ref<const std::string&>().c_str()) != path)
            continue;

        const juce::File file (path);
        return file.existsAsFile() && ! file.isSymbolicLink() ? file : juce::File();
    }

    return {};
}
