#include "tools/host/HostCommands.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <thread>

/** kelvory-host [--plugin PATH] COMMAND [ARGS...]

    A GUI application (so that JUCE sets up its X error handling as for any app), which may run
    without a display: the commands only load and exercise the plug-in. */
class KelvoryHostApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "kelvory-host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override          { return true; }

    void initialise (const juce::String&) override
    {
        const auto arguments = getCommandLineParameterArray();

        worker = std::thread ([this, arguments]
        {
            const auto exitCode = HostCommands::run (arguments);

            juce::MessageManager::callAsync ([exitCode]
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->setApplicationReturnValue (exitCode);

                quit();
            });
        });
    }

    void shutdown() override
    {
        if (worker.joinable())
            worker.join();
    }

    void systemRequestedQuit() override {}

private:
    std::thread worker;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new KelvoryHostApplication(); }

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
