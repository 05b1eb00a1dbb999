/*
 * BuildJob runs one Build on the queue's single-thread pool, stores the result in the shared Built
 * and signals it. It then posts sendReady to the message thread through a weak reference, so a
 * queue already destroyed is never touched. sendReady sends only from the front and only while the
 * front slot is ready, so a ready frame queued behind an unfinished build waits its turn.
 */
#include "editor/EventFrameQueue.h"

class EventFrameQueue::BuildJob : public juce::ThreadPoolJob
{
public:
    BuildJob (Build b, std::shared_ptr<Built> result, juce::WeakReference<EventFrameQueue> q)
        : juce::ThreadPoolJob ("Page event frame"), build (std::move (b)), built (std::move (result)), queue (std::move (q)) {}

    JobStatus runJob() override
    {
        try
        {
            // shouldExit turns true when the destructor removes the job, so a long build can give
            // up early.
            built->frame = build ([this] { return shouldExit(); });
        }
        catch (const std::exception&)
        {
            // A build that throws leaves no frame, and sendFront then reports the slot as not
            // handed.
            built->frame.reset();
        }

        // The copy of the map goes here, on this thread, with the last references to its texts.
        build = nullptr;
        // Signalled after the frame is stored, so isReady on the message thread reads a complete
        // result.
        built->done.signal();

        juce::MessageManager::callAsync ([q = queue]
        {
            if (auto* alive = q.get())
                alive->sendReady();
        });

        return jobHasFinished;
    }

private:
    Build build;
    std::shared_ptr<Built> built;
    juce::WeakReference<EventFrameQueue> queue;
};

EventFrameQueue::EventFrameQueue (Send s) : send (std::move (s)) {}

EventFrameQueue::~EventFrameQueue()
{
    // A frame being built stops within one picture's piece.
    builder.removeAllJobs (true, -1);
}

bool EventFrameQueue::add (const juce::Identifier& eventId, std::string frame)
{
    // With nothing waiting ahead, the frame goes at once and the send's own result is returned.
    if (slots.empty())
        return send (eventId, std::move (frame), {});

    slots.push_back ({ eventId, std::move (frame), nullptr, {}, {} });
    return true;
}

void EventFrameQueue::addBuilt (const juce::Identifier& eventId, Build build, std::function<void()> whenWritten,
                                std::function<void (bool handed)> handed)
{
    auto built = std::make_shared<Built>();
    slots.push_back ({ eventId, std::nullopt, built, std::move (whenWritten), std::move (handed) });
    // The pool deletes the job once it has finished.
    builder.addJob (new BuildJob (std::move (build), built, this), true);
}

void EventFrameQueue::sendReady()
{
    while (! slots.empty() && slots.front().isReady())
        sendFront();
}

void EventFrameQueue::sendFront()
{
    auto slot = std::move (slots.front());
    slots.pop_front();

    // A slot that was built takes its frame from Built; one that came ready keeps its own.
    auto frame = slot.built != nullptr ? std::move (slot.built->frame) : std::move (slot.frame);
    // A missing frame is never sent and counts as not handed.
    const auto wasHanded = frame.has_value() && send (slot.eventId, std::move (*frame), std::move (slot.whenWritten));

    // Told last: what it sends next goes behind the frames still waiting here.
    if (slot.handed)
        slot.handed (wasHanded);
}
