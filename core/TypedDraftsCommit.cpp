#include "core/KelvoryAudioProcessor.h"

using Kind = TypedDrafts::Kind;

bool KelvoryAudioProcessor::keepDraft (Kind kind, const juce::String& key, const juce::String& text)
{
    const auto kept = typedDrafts.keep (kind, key, text);

    // The first change of a field makes the session differ from what the host holds; a host
    // told of it asks to save before it closes the project.
    if (kept == TypedDrafts::Kept::first)
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));

    return kept != TypedDrafts::Kept::refused;
}

void KelvoryAudioProcessor::clearDraft (Kind kind, const juce::String& key)
{
    typedDrafts.clear (kind, key);
}

void KelvoryAudioProcessor::clearDraftIfHolding (Kind kind, const juce::String& key, const juce::String& text)
{
    typedDrafts.clearIfHolding (kind, key, text);
}

void KelvoryAudioProcessor::applyDraft (const TypedDrafts::Draft& draft)
{
    switch (draft.kind)
    {
        case Kind::localDescription:  editLocalDescription (draft.key, draft.text); break;
        case Kind::title:             updateLocalTrackTitle (draft.text); break;
        case Kind::setting:           editAppProperty (draft.key, draft.text); break;
        case Kind::cloudDescription:  editPictureDescription (draft.key, draft.text, [] (bool) {}); break;
    }
}

void KelvoryAudioProcessor::commitDrafts()
{
    // Taken out first: each edit takes locks of its own and may tell the host, which may save.
    for (const auto& draft : typedDrafts.takeAll())
        applyDraft (draft);
}

void KelvoryAudioProcessor::applyDraftsForSave()
{
    // Marked applied before they are applied, so that a host that saves again when an edit tells
    // it of the change finds nothing left to apply. A cloud description is left to its delayed
    // edit, which the open window still sends: sending it now as well would edit it twice.
    const auto drafts = typedDrafts.takeUnapplied ([] (Kind kind) { return kind != Kind::cloudDescription; });

    for (const auto& draft : drafts)
        applyDraft (draft);
}

void KelvoryAudioProcessor::commitSettingDrafts()
{
    // Only the settings outlive the instance; its file writes them when it is released.
    for (const auto& draft : typedDrafts.takeAll())
        if (draft.kind == Kind::setting)
            setSetting (draft.key, draft.text);
}
