#include "core/KelvoryAudioProcessor.h"

bool KelvoryAudioProcessor::canToggleMode()
{
    const auto mode = (int) getStateProperty ("mode", 1);

    const juce::ScopedLock sl (getCallbackLock());
    const auto pictureDisplayed = ! cachedImages.empty();
    auto& s = status["status"];

    if (mode == 2 && pictureDisplayed)
        return false;

    if (s["fromAnotherAccount"] == true)
        return false;

    return s["logged"] == true || ! pictureDisplayed;
}

void KelvoryAudioProcessor::toggleMode (int newMode)
{
    if (! canToggleMode())
        return;

    if (newMode == 2 && (int) getStateProperty ("mode", 1) != 2)
    {
        // The selection goes before the pictures: a cloud download finishing in between then
        // finds nothing selected and stores nothing into the local pictures.
        clearSelection();
        clearPictures();

        // Queued on local mode's own thread; a later switch back stops local mode after it.
        queueEnableLocal();
    }
    else
    {
        clearPictures();
        disableLocal();
        timerCallback();
    }

    setStateProperty ("mode", newMode);
    setSetting ("mode", newMode);
    saveSettings();
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    triggerChange();
}
