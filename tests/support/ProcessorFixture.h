/*
 * Test fixtures around one KelvoryAudioProcessor. TriggerRecorder listens on the processor's state
 * tree under the processor's state lock and keeps each "trigger" value along with whether it
 * arrived on the message thread. TestPlayHead reports only the playing and recording flags the
 * test sets. HostNotifications counts the audioProcessorChanged calls whose details flag
 * non-parameter state. ProcessorTest declares its temporary home before the processor: members are
 * built in declaration order, so the processor is created with HOME already pointing at the fresh
 * folder, and it is destroyed before that folder is deleted.
 */
#pragma once

#include "core/KelvoryAudioProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

namespace testing_support
{
    /** Records every value of "trigger" that reaches the state tree's listeners, "null" included. */
    class TriggerRecorder : private juce::ValueTree::Listener
    {
    public:
        explicit TriggerRecorder (KelvoryAudioProcessor& p) : processor (p)
        {
            // The listener is added while holding the same lock the processor uses for its state
            // tree, so adding it waits for other holders of that lock.
            const juce::ScopedLock sl (processor.getStateLock());
            processor.getState().addListener (this);
        }

        ~TriggerRecorder() override
        {
            const juce::ScopedLock sl (processor.getStateLock());
            processor.getState().removeListener (this);
        }

        /** The values other than "null", in order. */
        std::vector<juce::var> signals() const
        {
            std::vector<juce::var> result;

            // The filter compares the text form, so any value whose string is "null" is skipped,
            // whatever its type.
            for (const auto& v : values)
                if (v.toString() != "null")
                    result.push_back (v);

            return result;
        }

        juce::StringArray namedSignals() const
        {
            juce::StringArray result;

            // A string signal keeps its text; any other kind, such as a number or an object, is
            // listed as "<generic>".
            for (const auto& v : signals())
                result.add (v.isString() ? v.toString() : juce::String ("<generic>"));

            return result;
        }

        // values and onMessageThread grow together, so index i of both describes the same arrival.
        std::vector<juce::var> values;
        std::vector<bool> onMessageThread;
        // It is called on whichever thread set the property, after both vectors already hold the
        // new entry.
        std::function<void (const juce::var&)> onSignal;   ///< runs as each value arrives

    private:
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            // Only the "trigger" property is recorded; changes to any other property of the tree
            // are ignored.
            if (property == juce::Identifier ("trigger"))
            {
                values.push_back (tree.getProperty (property));
                // ValueTree listeners run on the thread that changed the property, so this records
                // where the change was made.
                onMessageThread.push_back (juce::MessageManager::getInstance()->isThisTheMessageThread());

                if (onSignal != nullptr)
                    onSignal (values.back());
            }
        }

        // The recorder uses this reference in its destructor, so it must not outlive the
        // processor.
        KelvoryAudioProcessor& processor;
    };

    /** A play head whose transport state the test sets. */
    struct TestPlayHead : juce::AudioPlayHead
    {
        // Only the playing and recording flags are set; every other field of PositionInfo stays
        // unset.
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setIsRecording (recording);
            return info;
        }

        bool playing = false, recording = false;
    };

    /** Counts the host notifications that say the non-parameter state changed. */
    struct HostNotifications : juce::AudioProcessorListener
    {
        // The listener is registered for the object's whole lifetime, so it must not outlive the
        // processor it refers to.
        explicit HostNotifications (juce::AudioProcessor& p) : processor (p)  { processor.addListener (this); }
        ~HostNotifications() override                                          { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Other kinds of change, such as a latency or program change without this flag, are
            // not counted.
            if (details.nonParameterStateChanged)
                ++count;
        }

        juce::AudioProcessor& processor;
        // The count is atomic, so a test can read it while notifications arrive on another thread.
        std::atomic<int> count { 0 };
    };

    /** A fresh home and one processor in it. */
    class ProcessorTest : public ::testing::Test
    {
    protected:
        ScopedTemporaryHome home;
        std::unique_ptr<KelvoryAudioProcessor> processor = std::make_unique<KelvoryAudioProcessor>();
    };
}
