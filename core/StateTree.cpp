/*
 * Guards the processor's shared state tree and toast queue with locks, and sends change notices on
 * the message thread. Every read or write of parameters.state here holds stateLock. triggerChange
 * rewrites the "trigger" property so that listeners hear of a change. Toasts wait in a bounded
 * queue until takeToasts empties it.
 */
#include "core/KelvoryAudioProcessor.h"

namespace
{
    // The toast queue waits for an editor; without one it would grow for as long as pictures
    // keep arriving. The oldest toasts are dropped first.
    constexpr size_t maximumQueuedToasts = 100;

    // The properties clearSelection blanks; each is set to an empty string rather than removed.
    const juce::Identifier selectionProperties[] = { "selectedUserAccountId", "selectedProjectId",
                                                     "selectedProjectTitle",  "selectedVersionId",
                                                     "selectedVersionTitle",  "selectedTrackId",
                                                     "selectedTrackTitle" };
}

juce::var KelvoryAudioProcessor::getStateProperty (const juce::Identifier& name, const juce::var& fallback) const
{
    const juce::ScopedLock sl (stateLock);
    return parameters.state.getProperty (name, fallback);
}

void KelvoryAudioProcessor::setStateProperty (const juce::Identifier& name, const juce::var& value)
{
    const juce::ScopedLock sl (stateLock);
    parameters.state.setProperty (name, value, nullptr);
}

juce::ValueTree KelvoryAudioProcessor::copyState() const
{
    const juce::ScopedLock sl (stateLock);
    return parameters.state.createCopy();
}

void KelvoryAudioProcessor::replaceState (const juce::ValueTree& newState)
{
    const juce::ScopedLock sl (stateLock);
    parameters.replaceState (newState);
}

//==============================================================================
void KelvoryAudioProcessor::triggerChange()
{
    // Without a message manager there is nowhere to notify, so the call does nothing.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr)
        return;

    if (! messageManager->isThisTheMessageThread())
    {
        // Re-posted to the message thread; the weak reference makes a call that arrives after the
        // processor is destroyed do nothing.
        juce::MessageManager::callAsync ([weak = juce::WeakReference<KelvoryAudioProcessor> (this)]
        {
            if (auto* processor = weak.get())
                processor->triggerChange();
        });
        return;
    }

    const juce::ScopedLock sl (stateLock);
    // Set to "null" first, then to a random number: a ValueTree notifies only when a value
    // changes, so two triggers in a row both reach listeners.
    parameters.state.setProperty ("trigger", "null", nullptr);
    parameters.state.setProperty ("trigger", juce::Random::getSystemRandom().nextInt64(), nullptr);
}

void KelvoryAudioProcessor::triggerChange (const std::string& value)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr)
        return;

    if (! messageManager->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<KelvoryAudioProcessor> (this), value]
        {
            if (auto* processor = weak.get())
                processor->triggerChange (value);
        });
        return;
    }

    const juce::ScopedLock sl (stateLock);
    parameters.state.setProperty ("trigger", "null", nullptr);
    // The "null" step lets the same text sent twice in a row, such as "pictures" then "pictures",
    // notify both times.
    parameters.state.setProperty ("trigger", juce::String::fromUTF8 (value.c_str()), nullptr);
}

void KelvoryAudioProcessor::addToast (nlohmann::json toast)
{
    const juce::ScopedLock sl (toastLock);

    // At 100 queued, the oldest is erased before the new one is added, so the queue stays at 100.
    if (toasts.size() >= maximumQueuedToasts)
        toasts.erase (toasts.begin());

    toasts.push_back (std::move (toast));
}

std::vector<nlohmann::json> KelvoryAudioProcessor::takeToasts()
{
    const juce::ScopedLock sl (toastLock);
    // Hands over the whole queue and leaves it empty in one locked step, so no toast is taken
    // twice or lost.
    return std::exchange (toasts, {});
}

//==============================================================================
void KelvoryAudioProcessor::clearSelection (juce::ValueTree& tree)
{
    const juce::ScopedLock sl (stateLock);

    for (const auto& name : selectionProperties)
        tree.setProperty (name, juce::String(), nullptr);
}

void KelvoryAudioProcessor::clearSelection()
{
    const juce::ScopedLock sl (stateLock);
    clearSelection (parameters.state);
}

void KelvoryAudioProcessor::clearPictures()
{
    {
        const juce::ScopedLock sl (stateLock);
        parameters.state.setProperty ("imageIndex", 0, nullptr);
        parameters.state.removeProperty ("pictures", nullptr);
        parameters.state.removeProperty ("metadata", nullptr);
    }

    // The entries are moved out under the lock and freed after it: freeing tens of pictures takes
    // longer than an audio block, and the audio thread waits for this lock.
    decltype (localPictures) records;
    decltype (cachedImages) images, imagesHD;
    decltype (cachedPictures) pictures, picturesHD;

    {
        const juce::ScopedLock sl (getCallbackLock());
        std::swap (localPictures, records);
        std::swap (cachedImages, images);
        std::swap (cachedImagesHD, imagesHD);
        std::swap (cachedPictures, pictures);
        std::swap (cachedPicturesHD, picturesHD);
    }

    // The swapped-out pictures are still held by the locals; they are freed when the method
    // returns, after both notices.
    triggerChange();
    triggerChange ("pictures");
}

void KelvoryAudioProcessor::resetPictureProperties (juce::ValueTree& tree)
{
    const juce::ScopedLock sl (stateLock);
    tree.setProperty ("imageIndex", 0, nullptr);
    tree.removeProperty ("pictures", nullptr);
    tree.removeProperty ("positions", nullptr);
}

void KelvoryAudioProcessor::resetPictureProperties()
{
    // juce::CriticalSection is re-entrant, so the overload below locks stateLock again on this
    // thread without blocking.
    const juce::ScopedLock sl (stateLock);
    resetPictureProperties (parameters.state);
}
