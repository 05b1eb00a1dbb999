#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

/*  The page's event frames, handed to the page in the order they were asked for. A frame may be
    built on a background thread meanwhile (a picture map of many megabytes): the frames asked for
    after it wait for it, so the message thread never builds a large frame and the page never
    receives events out of order. Used on the message thread; the building runs on the queue's own
    thread, one frame at a time, in the order asked. */
class EventFrameQueue
{
public:
    /** Hands a frame to the page; false when it was dropped. whenWritten as for the browser. */
    using Send = std::function<bool (const juce::Identifier& eventId, std::string frame, std::function<void()> whenWritten)>;

    /** Builds a frame on the queue's thread; nothing when it cannot (or when shouldStop says so). */
    using Build = std::function<std::optional<std::string> (const std::function<bool()>& shouldStop)>;

    explicit EventFrameQueue (Send send);

    /** Stops the frame being built and waits for the queue's thread; frames not sent are dropped. */
    ~EventFrameQueue();

    /** Sends a ready frame, at once when nothing waits before it. False when it was sent at once
        and dropped. */
    bool add (const juce::Identifier& eventId, std::string frame);

    /** Builds a frame in the background and sends it in its turn. handed is told on the message
        thread whether the frame was handed to the page (not when the queue went first). */
    void addBuilt (const juce::Identifier& eventId, Build build, std::function<void()> whenWritten,
                   std::function<void (bool handed)> handed);

private:
    struct Built
    {
        juce::WaitableEvent done { true };
        std::optional<std::string> frame;  // written before done is signalled, read after
    };

    struct Slot
    {
        juce::Identifier eventId;
        std::optional<std::string> frame;
        std::shared_ptr<Built> built;  // null for a frame that came ready
        std::function<void()> whenWritten;
        std::function<void (bool)> handed;

        bool isReady() const { return built == nullptr || built->done.wait (0.0); }
    };

    class BuildJob;
    /** Defined by the tests only (tests/support/EditorTestAccess.h). */
    friend struct EventFrameQueueTestAccess;

    void sendReady();
    void sendFront();

    Send send;
    std::deque<Slot> slots;
    juce::ThreadPool builder { 1 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (EventFrameQueue)
    JUCE_DECLARE_NON_COPYABLE (EventFrameQueue)
};
