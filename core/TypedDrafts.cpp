/*
 * Keeps one draft per field, keyed by kind and key, in a vector ordered by first change and
 * guarded by a mutex. takeUnapplied copies drafts and marks them handed over; takeAll empties the
 * store and returns only those not handed over.
 */
#include "core/TypedDrafts.h"

std::optional<TypedDrafts::Kind> TypedDrafts::kindNamed (const juce::String& name)
{
    // Exact, case-sensitive matches; any other name gives no kind.
    if (name == "localDescription")  return Kind::localDescription;
    if (name == "cloudDescription")  return Kind::cloudDescription;
    if (name == "title")             return Kind::title;
    if (name == "setting")           return Kind::setting;
    return std::nullopt;
}

std::vector<TypedDrafts::Held>::iterator TypedDrafts::find (Kind kind, const juce::String& key)
{
    return std::find_if (drafts.begin(), drafts.end(), [&] (const Held& held)
    {
        return held.draft.kind == kind && held.draft.key == key;
    });
}

TypedDrafts::Kept TypedDrafts::keep (Kind kind, const juce::String& key, const juce::String& text)
{
    const std::lock_guard guard (lock);

    if (const auto held = find (kind, key); held != drafts.end())
    {
        // New text resets applied, so takeUnapplied hands it out again; the same text keeps the
        // flag and the field's place.
        if (held->draft.text != text)
            *held = { { kind, key, text }, false };

        return Kept::replaced;
    }

    // The bound applies only to new fields; an existing field is always replaced.
    if (drafts.size() >= maximumDrafts)
        return Kept::refused;

    drafts.push_back ({ { kind, key, text }, false });
    return Kept::first;
}

void TypedDrafts::clear (Kind kind, const juce::String& key)
{
    const std::lock_guard guard (lock);

    if (const auto held = find (kind, key); held != drafts.end())
        drafts.erase (held);
}

void TypedDrafts::clearIfHolding (Kind kind, const juce::String& key, const juce::String& text)
{
    const std::lock_guard guard (lock);

    // Matching the text keeps a newer draft when an older delayed edit arrives.
    if (const auto held = find (kind, key); held != drafts.end() && held->draft.text == text)
        drafts.erase (held);
}

std::vector<TypedDrafts::Draft> TypedDrafts::takeAll()
{
    std::vector<Held> taken;

    {
        const std::lock_guard guard (lock);
        std::swap (taken, drafts);
    }

    std::vector<Draft> result;

    for (auto& held : taken)
        if (! held.applied)
            result.push_back (std::move (held.draft));

    return result;
}

std::vector<TypedDrafts::Draft> TypedDrafts::takeUnapplied (const std::function<bool (Kind)>& includes)
{
    std::vector<Draft> result;
    const std::lock_guard guard (lock);

    for (auto& held : drafts)
    {
        // includes runs under the mutex, which is not recursive, so it must not call back into
        // this object.
        if (held.applied || ! includes (held.draft.kind))
            continue;

        held.applied = true;
        result.push_back (held.draft);
    }

    return result;
}
