/*
 * Selects projects and tracks and looks up a project's newest version in the projects cache.
 * setSelectedProjectId records the project together with that version, then clears the track.
 * setSelectedTrackId records the track and the logged-in account id, then clears the pictures and
 * reloads them for the new track. Both return early when the id is unchanged. The cache and the
 * status are read under the callback lock, and the state is written under the state lock.
 */
#include "core/KelvoryAudioProcessor.h"
#include "cloud/ProjectsCacheLookup.h"

std::optional<juce::String> KelvoryAudioProcessor::getLatestVersionId (const juce::String& projectId)
{
    const juce::ScopedLock sl (getCallbackLock());

    const auto* project = findCacheMember (projects, "projects");
    // Each step yields null when a member is missing, so a missing project or a missing versions
    // member both end in nullopt.
    project = project != nullptr ? findCacheMember (*project, projectId) : nullptr;
    const auto* versions = project != nullptr ? findCacheMember (*project, "versions") : nullptr;

    if (versions == nullptr || ! versions->is_object())
        return std::nullopt;

    std::optional<std::string> chosenId;
    std::string chosenInsertedAt;

    // Keys in the cache's order; the texts compare byte-wise. A version whose time is not text is
    // skipped like one without a time.
    for (const auto& [id, version] : versions->items())
    {
        const auto* insertedAt = findCacheMember (version, "inserted_at");

        if (insertedAt == nullptr || ! insertedAt->is_string())
            continue;

        const auto& text = insertedAt->get_ref<const std::string&>();

        // Ties keep the earlier key. An empty time is replaced by any later text. Because the
        // comparison is byte-wise, "b" beats "ab", and "9" beats "10".
        if (! chosenId.has_value() || chosenInsertedAt.empty() || text > chosenInsertedAt)
        {
            chosenId = id;
            chosenInsertedAt = text;
        }
    }

    if (! chosenId.has_value())
        return std::nullopt;

    return juce::String::fromUTF8 (chosenId->c_str());
}

void KelvoryAudioProcessor::setSelectedTrackId (const juce::String& trackId)
{
    // An unchanged selection keeps its pictures and raises no signal.
    if (getStateProperty ("selectedTrackId").toString() == trackId)
        return;

    juce::String accountId;

    {
        const juce::ScopedLock sl (getCallbackLock());
        // Storing the account beside the track lets updateFromAnotherAccount tell later whether
        // the selection is another account's. The id is left empty when it is not a string.
        const auto& account = status["status"]["userAccountId"];

        if (account.is_string())
            accountId = juce::String::fromUTF8 (account.get_ref<const std::string&>().c_str());
    }

    // The selection changes before the pictures are cleared: a download of the old track that
    // finishes in between then finds its track deselected and stores nothing.
    {
        const juce::ScopedLock sl (getStateLock());
        getState().setProperty ("selectedTrackId", trackId, nullptr);
        getState().setProperty ("selectedUserAccountId", accountId, nullptr);
    }

    clearPictures();

    // An empty id only clears the pictures.
    if (trackId.isNotEmpty())
        loadSelectedTrackPictures();

    triggerChange();
}

void KelvoryAudioProcessor::setSelectedProjectId (const juce::String& projectId)
{
    if (getStateProperty ("selectedProjectId").toString() == projectId)
        return;

    // The version is looked up before the state lock is taken. No version found stores an empty
    // version id.
    const auto versionId = getLatestVersionId (projectId);

    {
        const juce::ScopedLock sl (getStateLock());
        getState().setProperty ("selectedProjectId", projectId, nullptr);
        getState().setProperty ("selectedVersionId", versionId.value_or (juce::String()), nullptr);
    }

    // A new project always deselects the track, which also clears its pictures.
    setSelectedTrackId ({});
    triggerChange();
}
