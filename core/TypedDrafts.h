#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

/** The newest text typed into each field of the page that sends its edits after a delay: a
    picture's description (local or cloud), the local track title, or a setting. The page hands
    every change over at once, so that the text is not lost when the window closes, the host saves
    or the project closes before the delayed edit arrives. Any thread; guarded by a lock of its
    own that is never held across anything else. */
class TypedDrafts
{
public:
    enum class Kind { localDescription, cloudDescription, title, setting };

    struct Draft
    {
        Kind kind;
        juce::String key;    ///< the picture id or the setting's key; empty for the title
        juce::String text;
    };

    /** The page's name of a kind ("localDescription", "cloudDescription", "title", "setting"). */
    static std::optional<Kind> kindNamed (const juce::String& name);

    enum class Kept { first, replaced, refused };

    /** Keeps the text as the field's draft, replacing the one held: first when the field had none
        (its first change since it was last committed or cleared), refused when it would be one
        field more than maximumDrafts. */
    Kept keep (Kind kind, const juce::String& key, const juce::String& text);

    /** Drops the field's draft. */
    void clear (Kind kind, const juce::String& key);

    /** Drops the field's draft when it holds this text: the delayed edit has brought it. */
    void clearIfHolding (Kind kind, const juce::String& key, const juce::String& text);

    /** Takes every draft out and hands over those not handed out by takeUnapplied with the same
        text, in the order of their fields' first change. */
    std::vector<Draft> takeAll();

    /** Copies of the drafts not handed out by this call before (with the same text), in the order
        of their fields' first change; the drafts stay. */
    std::vector<Draft> takeUnapplied (const std::function<bool (Kind)>& includes);

    /** A bound on the fields with a draft: the page has a handful. */
    static constexpr size_t maximumDrafts = 256;

private:
    struct Held
    {
        Draft draft;
        bool applied = false;
    };

    std::vector<Held>::iterator find (Kind kind, const juce::String& key);

    std::mutex lock;
    std::vector<Held> drafts;
};
