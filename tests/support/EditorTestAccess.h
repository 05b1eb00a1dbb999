#pragma once

#include "editor/KelvoryAudioProcessorEditor.h"

/** What only the tests need of the editor's inside; the plug-in itself has none of it. */
struct EventFrameQueueTestAccess
{
    /** Waits for every frame being built and sends all that wait, now. */
    static void sendAllNow (EventFrameQueue& queue)
    {
        while (! queue.slots.empty())
        {
            if (auto& front = queue.slots.front(); front.built != nullptr)
                front.built->done.wait (-1.0);

            queue.sendFront();
        }
    }
};

struct EditorTestAccess
{
    /** Sends the events that signals have asked for so far, now, waiting for the picture maps
        being built. */
    static void sendPendingEvents (KelvoryAudioProcessorEditor& editor)
    {
        editor.handleUpdateNowIfNeeded();
        EventFrameQueueTestAccess::sendAllNow (editor.frames);
    }
};
