#pragma once

#include "editor/KelvoryAudioProcessorEditor.h"
#include "tests/support/EditorTestAccess.h"
#include "tests/support/ProcessorFixture.h"

namespace testing_support
{
    /** The real editor, recording the events it hands to the page. Reading the record first sends
        what the change signals asked for, as the next turn of the message loop would. */
    class RecordingEditor : public KelvoryAudioProcessorEditor
    {
    public:
        using KelvoryAudioProcessorEditor::KelvoryAudioProcessorEditor;

        struct Event
        {
            juce::String name, payload;
        };

        class EventLog
        {
        public:
            explicit EventLog (RecordingEditor& e) : editor (e) {}

            std::vector<Event>& all()                   { EditorTestAccess::sendPendingEvents (editor); return list; }
            size_t size()                               { return all().size(); }
            bool empty()                                { return all().empty(); }
            void clear()                                { all().clear(); }
            Event& operator[] (size_t index)            { return all()[index]; }
            auto begin()                                { return all().begin(); }
            auto end()                                  { return list.end(); }

        private:
            friend class RecordingEditor;
            RecordingEditor& editor;
            std::vector<Event> list;
        };

        juce::StringArray names()
        {
            juce::StringArray result;

            for (const auto& event : events)
                result.add (event.name);

            return result;
        }

        EventLog events { *this };

        /** When set, takes the outside addresses that the editor would hand the desktop's opener. */
        std::function<void (const juce::String&)> launchInstead;

    protected:
        void launchExternalAddress (const juce::String& address) override
        {
            if (launchInstead)
                launchInstead (address);
            else
                KelvoryAudioProcessorEditor::launchExternalAddress (address);
        }

        bool sendEventFrame (const juce::Identifier& eventId, std::string frame, std::function<void()> whenWritten) override
        {
            // The frame is the id, a line feed, then the payload written as a JSON string.
            const auto json = frame.substr (frame.find ('\n') + 1);
            events.list.push_back ({ eventId.toString(), juce::JSON::fromString (juce::String::fromUTF8 (json.data(), (int) json.size())).toString() });
            return KelvoryAudioProcessorEditor::sendEventFrame (eventId, std::move (frame), std::move (whenWritten));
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
