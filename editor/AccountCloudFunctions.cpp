/*
 * Native functions the page calls through the editor. Each reads its arguments with the
 * NativeArguments helpers and forwards to the processor or to the editor's full-screen window. The
 * ones returning juce::var answer true at once, whatever the processor then does with the call.
 * The three cloud edits instead take a completion and answer through it when the processor calls
 * back. Selection changes go through the applySelected methods, which write the processor state,
 * clear the selected track, and then push status, parameters and projects so the page shows the
 * new selection.
 */
#include "editor/KelvoryAudioProcessorEditor.h"
#include "editor/NativeArguments.h"
#include "core/KelvoryAudioProcessor.h"

using namespace NativeArguments;

juce::var KelvoryAudioProcessorEditor::syncProjects (const juce::Array<juce::var>&)
{
    startProjectsSync();
    return true;
}

juce::var KelvoryAudioProcessorEditor::loginWithToken (const juce::Array<juce::var>& args)
{
    processorRef.loginWithToken (text (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::logout (const juce::Array<juce::var>&)
{
    processorRef.logout();
    return true;
}

juce::var KelvoryAudioProcessorEditor::toggleMode (const juce::Array<juce::var>& args)
{
    processorRef.toggleMode (integer (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::setSelectedProjectId (const juce::Array<juce::var>& args)
{
    // An empty optional from optionalText clears both the project and its version in
    // applySelectedProject.
    applySelectedProject (optionalText (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::setSelectedVersionId (const juce::Array<juce::var>& args)
{
    applySelectedVersion (optionalText (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::setSelectedTrackId (const juce::Array<juce::var>& args)
{
    applySelectedTrack (optionalText (args, 0));
    return true;
}

// The cloud edits complete when the service has answered; the message thread goes on meanwhile.
void KelvoryAudioProcessorEditor::createProject (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion completion)
{
    processorRef.createProject (text (args, 0), [completion] (bool created) { completion (created); });
}

void KelvoryAudioProcessorEditor::createTrack (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion completion)
{
    processorRef.createTrack (text (args, 0), [completion] (bool created) { completion (created); });
}

void KelvoryAudioProcessorEditor::editPictureDescription (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion completion)
{
    // A held cloudDescription draft matching these same two arguments is cleared before the edit
    // goes to the service.
    processorRef.clearDraftIfHolding (TypedDrafts::Kind::cloudDescription, text (args, 0), text (args, 1));
    // The page is told true whether or not the service accepted the edit; the processor's result
    // is ignored here.
    processorRef.editPictureDescription (text (args, 0), text (args, 1), [completion] (bool) { completion (true); });
}

juce::var KelvoryAudioProcessorEditor::onlineLocalPictureReceived (const juce::Array<juce::var>& args)
{
    processorRef.addLocalPictureFromWebsocket (variant (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::downloadPicture (const juce::Array<juce::var>& args)
{
    processorRef.downloadPicture (text (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::openInFullscreen (const juce::Array<juce::var>& args)
{
    showPictureFullscreen (text (args, 0));
    return true;
}

juce::var KelvoryAudioProcessorEditor::closeFullscreen (const juce::Array<juce::var>&)
{
    hideFullscreen();
    return true;
}

//==============================================================================
void KelvoryAudioProcessorEditor::applySelectedProject (const std::optional<juce::String>& projectId)
{
    // Choosing a project also selects its latest version, or an empty version id when the
    // processor has none for it.
    if (projectId.has_value())
    {
        processorRef.setStateProperty ("selectedProjectId", *projectId);
        processorRef.setStateProperty ("selectedVersionId", processorRef.getLatestVersionId (*projectId).value_or (juce::String()));
    }
    else
    {
        processorRef.setStateProperty ("selectedProjectId", juce::String());
        processorRef.setStateProperty ("selectedVersionId", juce::String());
    }

    // A track belongs to the project and version that were selected before, so it is cleared on
    // every project change.
    processorRef.setSelectedTrackId ({});
    // Every selection change ends with these three pushes, so the page never shows a stale
    // selection.
    pushStatus();
    pushParameters();
    pushProjects();
}

void KelvoryAudioProcessorEditor::applySelectedVersion (const std::optional<juce::String>& versionId)
{
    // An absent id empties the version only; the selected project stays as it was.
    processorRef.setStateProperty ("selectedVersionId", versionId.value_or (juce::String()));
    processorRef.setSelectedTrackId ({});
    pushStatus();
    pushParameters();
    pushProjects();
}

void KelvoryAudioProcessorEditor::applySelectedTrack (const std::optional<juce::String>& trackId)
{
    processorRef.setSelectedTrackId (trackId.value_or (juce::String()));
    pushStatus();
    pushParameters();
    pushProjects();
}

void KelvoryAudioProcessorEditor::startProjectsSync()
{
    processorRef.syncProjects();
}

void KelvoryAudioProcessorEditor::showPictureFullscreen (const juce::String& pictureId)
{
    // The viewer's thread ends before the editor, and so before the processor.
    fullScreenWindow->showPicture ([&processor = processorRef, pictureId] { return findPictureImage (processor, pictureId); });
}

void KelvoryAudioProcessorEditor::hideFullscreen()
{
    fullScreenWindow->setVisible (false);
}

juce::Image KelvoryAudioProcessorEditor::findPictureImage (KelvoryAudioProcessor& processor, const juce::String& pictureId)
{
    // The full-size picture when one is held, else the displayed one; decoded outside the lock.
    for (const auto highDefinition : { true, false })
        if (auto image = processor.getDecodedPicture (pictureId, highDefinition); image.isValid())
            return image;

    // An invalid image when neither size is held for this id.
    return {};
}
