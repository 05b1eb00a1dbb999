#pragma once

#include "editor/KelvoryAudioProcessorEditor.h"
#include "tests/support/ProcessorFixture.h"

namespace testing_support
{
    /** The real editor, recording the events it hands to the page. */
    class RecordingEditor : public KelvoryAudioProcessorEditor
    {
    public:
        using KelvoryAudioProcessorEditor::KelvoryAudioProcessorEditor;

        struct Event
        {
            juce::String name, payload;
        };

        juce::StringArray names() const
        {
            juce::StringArray result;

            for (const auto& event : events)
                result.add (event.name);

            return result;
        }

        std::vector<Event> events;

    protected:
        void sendEvent (const juce::Identifier& eventId, const juce::String& payload) override
        {
            events.push_back ({ eventId.toString(), payload });
            KelvoryAudioProcessorEditor::sendEvent (eventId, payload);
        }
    };

    struct Call
    {
        std::vector<juce::var> results;
        int completionsBeforeReturn = 0;
    };

    /** Calls a native function by name as the page does, recording its completions. */
    inline Call callNative (KelvoryAudioProcessorEditor& editor, const juce::String& name, const std::vector<juce::var>& arguments = {})
    {
        Call call;
        juce::Array<juce::var> args;

        for (const auto& argument : arguments)
            args.add (argument);


        for (const auto& [functionName, function] : editor.getBrowser().getOptions().getNativeFunctions())
        {
            if (functionName.toString() == name)
            {
                function (args, [&call] (juce::var result) { call.results.push_back (result); });
                call.completionsBeforeReturn = (int) call.results.size();
                return call;
            }
        }

        ADD_FAILURE() << "no native function " << name;
        return call;
    }

    /** A fresh home, a processor in it, and an editor of that processor. */
    class EditorTest : public ::testing::Test
    {
    protected:
        void TearDown() override
        {
            editor.reset();
            processor.reset();
        }

        ScopedTemporaryHome home;
        std::unique_ptr<KelvoryAudioProcessor> processor = std::make_unique<KelvoryAudioProcessor>();
        std::unique_ptr<RecordingEditor> editor = std::make_unique<RecordingEditor> (*processor);
    };
}
