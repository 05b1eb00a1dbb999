#include "tools/host/HostCommands.h"
#include "tools/host/PluginLoader.h"

#include <nlohmann/json.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>
#include <utility>

namespace
{
    std::atomic<bool> stopRequested { false };

    /** Set by a command that watches stopRequested and winds down on its own ("run"). */
    std::atomic<bool> stopsOnRequest { false };

    /** SIGTERM and SIGINT: a command that watches for the request gets one chance to stop
        cleanly; any other command, or a second signal, ends the process at once with the
        signal's own status, wherever it is waiting. */
    void onStopSignal (int signalNumber)
    {
        if (stopsOnRequest.load() && ! stopRequested.exchange (true))
            return;

        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    void print (const nlohmann::json& line)
    {
        std::cout << line.dump() << std::endl;
    }

    int countThreads()
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }

    juce::String defaultBundle()
    {
        // The binary sits in Kelvory.vst3/Contents/<architecture>/.
        return juce::File (KELVORY_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName();
    }

    /** Runs a call on the message thread and waits for it, as hosts make their UI-thread calls. */
    void runOnMessageThread (const std::function<void()>& call)
    {
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&]
        {
            call();
            done.signal();
        });
        done.wait();
    }

    /** Destroys an instance on the message thread, as hosts do. */
    void destroyOnMessageThread (std::unique_ptr<juce::AudioPluginInstance> instance)
    {
        runOnMessageThread ([&] { instance.reset(); });
    }

    /** Lets the message thread run everything posted so far. */
    void drainMessageThread (int rounds = 3)
    {
        for (int i = 0; i < rounds; ++i)
        {
            juce::WaitableEvent done;
            juce::MessageManager::callAsync ([&] { done.signal(); });
            done.wait();
            juce::Thread::sleep (20);
        }
    }

    /** How long run waits for the DNS-SD registration of the instance's port to be announced: far
        beyond the second or so that the responder needs to probe a new name. */
    constexpr juce::uint32 announcementWaitMilliseconds = 20000;

    /** Asks the local DNS-SD responder once for the names under which it announces "_kelvory._udp"
        on the port. False when no responder answers (none runs, or it did not answer in time). */
    bool browseAnnouncedNames (int port, juce::uint32 deadline, nlohmann::json& names)
    {
        juce::ChildProcess browser;

        if (! browser.start ("avahi-browse --resolve --parsable --terminate --no-db-lookup _kelvory._udp"))
            return false;

        // A responder that is busy or stopped keeps the browser waiting: bounded like the whole wait.
        while (browser.isRunning() && ! stopRequested && juce::Time::getMillisecondCounter() < deadline)
            browser.waitForProcessToFinish (100);

        if (browser.isRunning())
        {
            browser.kill();
            return false;
        }

        const auto output = browser.readAllProcessOutput();

        if (browser.getExitCode() != 0)
            return false;

        for (const auto& line : juce::StringArray::fromLines (output))
        {
            const auto fields = juce::StringArray::fromTokens (line, ";", "");

            if (fields.size() >= 9 && fields[0] == "=" && fields[2] == "IPv4" && fields[8].getIntValue() == port)
                names.push_back (fields[3].toStdString());
        }

        return true;
    }

    /** The names under which the local DNS-SD responder announces "_kelvory._udp" on the port. The
        instance registers its name right after its server listens, and the responder lists the name
        only once the registration has been confirmed (after probing the network for the name), so
        this asks again until the name is there, for a bounded time. Without a responder the answer
        is at once an empty list. */
    nlohmann::json announcedNames (int port)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + announcementWaitMilliseconds;

        for (;;)
        {
            auto names = nlohmann::json::array();

            if (! browseAnnouncedNames (port, deadline, names) || ! names.empty()
                || stopRequested || juce::Time::getMillisecondCounter() >= deadline)
                return names;

            juce::Thread::sleep (100);
        }
    }

    /** Waits for the instance's LAN server and prints where a phone can post to it. */
    void printLocalAddress()
    {
        for (int i = 0; i < 100 && ! stopRequested; ++i)
        {
            for (const auto port : listeningPortsOfThisProcess())
            {
                if (port >= 9000 && port <= 9998)
                {
                    print ({ { "localPort", port }, { "announcedAs", announcedNames (port) } });
                    return;
                }
            }

            juce::Thread::sleep (100);
        }

        print ({ { "localPort", nullptr } });
    }

    juce::AudioChannelSet channelSetFromName (const juce::String& name)
    {
        if (name == "mono")   return juce::AudioChannelSet::mono();
        if (name == "stereo") return juce::AudioChannelSet::stereo();
        if (name == "5.1")    return juce::AudioChannelSet::create5point1();
        if (name == "quad")   return juce::AudioChannelSet::quadraphonic();
        return juce::AudioChannelSet::disabled();
    }

    //==============================================================================
    int info (PluginLoader& loader)
    {
        auto instance = loader.create();

        if (instance == nullptr)
            return 1;

        nlohmann::json buses = nlohmann::json::array();

        for (auto isInput : { true, false })
            for (int i = 0; i < instance->getBusCount (isInput); ++i)
                if (auto* bus = instance->getBus (isInput, i))
                    buses.push_back ({ { "input", isInput },
                                       { "name", bus->getName().toStdString() },
                                       { "channels", bus->getNumberOfChannels() },
                                       { "enabled", bus->isEnabled() } });

        nlohmann::json parameters = nlohmann::json::array();

        for (auto* parameter : instance->getParameters())
            parameters.push_back (parameter->getName (100).toStdString());

        const auto& description = loader.getDescription();
        print ({ { "name", instance->getName().toStdString() },
                 { "manufacturer", description.manufacturerName.toStdString() },
                 { "version", description.version.toStdString() },
                 { "category", description.category.toStdString() },
                 { "isInstrument", description.isInstrument },
                 { "acceptsMidi", instance->acceptsMidi() },
                 { "producesMidi", instance->producesMidi() },
                 { "tail", instance->getTailLengthSeconds() },
                 { "programs", instance->getNumPrograms() },
                 { "hasEditor", instance->hasEditor() },
                 { "buses", buses },
                 { "parameters", parameters } });

        destroyOnMessageThread (std::move (instance));
        return 0;
    }

    int layouts (PluginLoader& loader, const juce::StringArray& pairs)
    {
        auto instance = loader.create();

        if (instance == nullptr)
            return 1;

        nlohmann::json result = nlohmann::json::object();

        for (const auto& pair : pairs)
        {
            const auto input = channelSetFromName (pair.upToFirstOccurrenceOf ("/", false, false));
            const auto output = channelSetFromName (pair.fromFirstOccurrenceOf ("/", false, false));

            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (input);
            layout.outputBuses.add (output);
            result[pair.toStdString()] = instance->checkBusesLayoutSupported (layout);
        }

        print (result);
        destroyOnMessageThread (std::move (instance));
        return 0;
    }

    int passthrough (PluginLoader& loader, int blocks, const juce::String& layoutName)
    {
        auto instance = loader.create();

        if (instance == nullptr)
            return 1;

        const auto set = channelSetFromName (layoutName);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        if (! instance->setBusesLayout (layout))
        {
            print ({ { "error", "layout refused" } });
            return 1;
        }

        const int blockSize = 512;
        const int channels = set.size();
        instance->setRateAndBufferSizeDetails (48000.0, blockSize);
        instance->prepareToPlay (48000.0, blockSize);

        juce::Random random (1234);
        juce::AudioBuffer<float> buffer (channels, blockSize), expected (channels, blockSize);
        juce::MidiBuffer midi;
        int64_t differences = 0;

        for (int block = 0; block < blocks; ++block)
        {
            for (int c = 0; c < channels; ++c)
                for (int s = 0; s < blockSize; ++s)
                    buffer.setSample (c, s, random.nextFloat() * 2.0f - 1.0f);

            expected.makeCopyOf (buffer);
            instance->processBlock (buffer, midi);

            for (int c = 0; c < channels; ++c)
                differences += std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c),
                                            sizeof (float) * (size_t) blockSize) != 0 ? 1 : 0;
        }

        instance->releaseResources();
        print ({ { "blocks", blocks }, { "channels", channels }, { "differingChannelBlocks", differences } });
        destroyOnMessageThread (std::move (instance));
        return differences == 0 ? 0 : 1;
    }

    int lifecycle (PluginLoader& loader, int cycles)
    {
        // Load the module once so that its own one-off threads are counted in the baseline.
        destroyOnMessageThread (loader.create());
        drainMessageThread();
        const auto before = countThreads();

        for (int i = 0; i < cycles; ++i)
            destroyOnMessageThread (loader.create());

        drainMessageThread();

        // A finished juce::Thread is detached: it leaves the process a moment after it was waited for.
        auto after = countThreads();

        for (int waited = 0; after != before && waited < 5000; waited += 10)
        {
            juce::Thread::sleep (10);
            after = countThreads();
        }

        print ({ { "cycles", cycles }, { "threadsBefore", before }, { "threadsAfter", after } });
        return after == before ? 0 : 1;
    }

    /** The plug-in's own bytes (what its VST3 component wrote) inside a host-level state. */
    juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock component;

        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());

        return component;
    }

    /** A host-level state that hands the given bytes to the plug-in's VST3 component. */
    juce::MemoryBlock hostStateAround (const juce::MemoryBlock& component)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (state, hostState);
        return hostState;
    }

    /** Saves the instance's host-level state to the file, and the plug-in's own bytes beside it
        (file name + ".component"), then prints what was saved. */
    void saveState (juce::AudioPluginInstance& instance, const juce::File& file)
    {
        juce::MemoryBlock hostState;
        runOnMessageThread ([&] { instance.getStateInformation (hostState); });

        const auto component = componentStateOf (hostState);
        file.replaceWithData (hostState.getData(), hostState.getSize());
        juce::File (file.getFullPathName() + ".component").replaceWithData (component.getData(), component.getSize());

        print ({ { "stateBytes", hostState.getSize() }, { "componentBytes", component.getSize() } });
    }

    /** state-save OUT [--component IN]: a new instance, optionally given the bytes of IN as its
        component state, saved as a DAW saves it. */
    int stateSave (PluginLoader& loader, const juce::StringArray& args)
    {
        auto instance = loader.create();

        if (instance == nullptr)
            return 1;

        const auto componentIndex = args.indexOf ("--component");

        if (componentIndex >= 0)
        {
            juce::MemoryBlock component;
            juce::File (args[componentIndex + 1]).loadFileAsData (component);
            const auto hostState = hostStateAround (component);
            runOnMessageThread ([&] { instance->setStateInformation (hostState.getData(), (int) hostState.getSize()); });
        }

        drainMessageThread();
        saveState (*instance, args[0]);
        destroyOnMessageThread (std::move (instance));
        return 0;
    }

    /** state-restore IN OUT: a new instance given the host-level state IN, saved again to OUT. */
    int stateRestore (PluginLoader& loader, const juce::File& in, const juce::File& out)
    {
        auto instance = loader.create();

        if (instance == nullptr)
            return 1;

        juce::MemoryBlock hostState;
        in.loadFileAsData (hostState);
        runOnMessageThread ([&] { instance->setStateInformation (hostState.getData(), (int) hostState.getSize()); });
        drainMessageThread();

        saveState (*instance, out);
        destroyOnMessageThread (std::move (instance));
        return 0;
    }

    /** The port of the page server that an editor opened since the given listening ports were
        read: the one port on 127.0.0.1 that was not among them, or 0. The host sees only the
        VST3 interface; the page's address and its secret stay the plug-in's and its browser's. */
    int newPagePort (const std::set<int>& before)
    {
        std::vector<int> opened;

        for (const auto port : listeningPortsOfThisProcess (true))
            if (before.count (port) == 0)
                opened.push_back (port);

        return opened.size() == 1 ? opened.front() : 0;
    }

    bool listensOn (int port)
    {
        return port > 0 && listeningPortsOfThisProcess (true).count (port) > 0;
    }

    nlohmann::json portOrNull (int port)
    {
        return port > 0 ? nlohmann::json (port) : nlohmann::json();
    }

    /** Whether anything holds an open connection to the given port on this machine's loopback
        (the kernel's table of TCP connections of this network namespace). */
    bool hasConnectionToPort (int port)
    {
        std::ifstream lines ("/proc/self/net/tcp");

        for (std::string line; std::getline (lines, line);)
        {
            auto fields = juce::StringArray::fromTokens (juce::String (line), " ", "");
            fields.removeEmptyStrings();

            if (fields.size() > 3 && fields[3] == "01"
                && fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32() == port)
                return true;
        }

        return false;
    }

    /** The plug-in's editor, opened through its VST3 view as a DAW opens it, inside a desktop
        window when a display is present. Opened and closed on the message thread. */
    struct PluginWindow
    {
        PluginWindow (juce::AudioPluginInstance& instance, bool evenWithoutDisplay)
        {
            runOnMessageThread ([&]
            {
                const auto hasDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;

                if (! hasDisplay && ! evenWithoutDisplay)
                    return;

                editor = instance.createEditorIfNeeded();

                if (editor != nullptr && hasDisplay)
                {
                    window = std::make_unique<juce::DocumentWindow> ("Kelvory", juce::Colours::black, juce::DocumentWindow::closeButton);
                    window->setUsingNativeTitleBar (true);
                    window->setContentNonOwned (editor, true);
                    window->setVisible (true);
                }
            });
        }

        ~PluginWindow() { close(); }

        void close()
        {
            runOnMessageThread ([this]
            {
                window.reset();
                delete std::exchange (editor, nullptr);
            });
        }

        juce::AudioProcessorEditor* editor = nullptr;
        std::unique_ptr<juce::DocumentWindow> window;
    };

    /** editor [SECONDS]: runs an instance as a DAW does and opens its window through the VST3
        view, in a desktop window when a display is present. Prints the port of the window's page
        server ({"pagePort": ...}), keeps the window open until stopped (Ctrl-C, SIGTERM) or for the
        given seconds, then closes it and prints whether the page server still listens. */
    int openEditor (PluginLoader& loader, int seconds)
    {
        auto instance = loader.create();

        if (instance == nullptr)
            return 1;

        instance->setRateAndBufferSizeDetails (48000.0, 512);
        instance->prepareToPlay (48000.0, 512);

        const auto portsBefore = listeningPortsOfThisProcess (true);
        PluginWindow pluginWindow (*instance, true);
        auto* editor = pluginWindow.editor;
        const auto& window = pluginWindow.window;

        if (editor == nullptr)
        {
            print ({ { "error", "the plug-in opened no editor" } });
            destroyOnMessageThread (std::move (instance));
            return 1;
        }

        const auto pagePort = newPagePort (portsBefore);
        print ({ { "pagePort", portOrNull (pagePort) },
                 { "width", editor->getWidth() }, { "height", editor->getHeight() },
                 { "onScreen", window != nullptr } });

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (0, seconds) * 1000;
        auto pageConnected = false;

        // The first SIGTERM or SIGINT closes the window and destroys the instance as a DAW does.
        stopsOnRequest = true;

        while (! stopRequested && (seconds <= 0 || juce::Time::getMillisecondCounter() < end))
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
            juce::Thread::sleep (10);

            // The window's own browser holds the page's bridge connection once the page runs.
            if (! pageConnected && pagePort > 0 && hasConnectionToPort (pagePort))
            {
                pageConnected = true;
                print ({ { "pageConnected", true } });
            }
        }

        pluginWindow.close();
        print ({ { "editorClosed", true }, { "pageServerListening", listensOn (pagePort) } });
        instance->releaseResources();
        destroyOnMessageThread (std::move (instance));
        return 0;
    }

    /** editor-steps: runs an instance as a DAW does and opens or closes its window on request,
        one step per line of standard input: "open" prints the page server's port as editor
        does, "close" prints {"editorClosed": true, "pageServerListening": BOOL, "closeMilliseconds":
        how long the close held the message thread}, "save PATH" saves the state as state-save
        does, with the window open or not. The end of the input closes a window still open and
        ends the command. */
    int editorSteps (PluginLoader& loader)
    {
        auto instance = loader.create();

        if (instance == nullptr)
            return 1;

        instance->setRateAndBufferSizeDetails (48000.0, 512);
        instance->prepareToPlay (48000.0, 512);

        std::atomic<bool> processing { true };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;

            while (processing)
            {
                buffer.clear();
                instance->processBlock (buffer, midi);
                juce::Thread::sleep (10);
            }
        });

        std::unique_ptr<PluginWindow> pluginWindow;
        int pagePort = 0;

        for (std::string step; std::getline (std::cin, step);)
        {
            if (step == "open" && pluginWindow == nullptr)
            {
                const auto portsBefore = listeningPortsOfThisProcess (true);
                pluginWindow = std::make_unique<PluginWindow> (*instance, true);
                pagePort = newPagePort (portsBefore);
                print ({ { "pagePort", portOrNull (pagePort) }, { "onScreen", pluginWindow->window != nullptr } });
            }
            else if (step == "close" && pluginWindow != nullptr)
            {
                const auto started = juce::Time::getMillisecondCounterHiRes();
                pluginWindow.reset();
                const auto closeMilliseconds = juce::Time::getMillisecondCounterHiRes() - started;
                print ({ { "editorClosed", true }, { "pageServerListening", listensOn (pagePort) },
                         { "closeMilliseconds", closeMilliseconds } });
            }
            else if (step.rfind ("save ", 0) == 0)
            {
                saveState (*instance, juce::File (juce::String (step.substr (5))));
            }
        }

        pluginWindow.reset();
        processing = false;
        audio.join();
        instance->releaseResources();
        destroyOnMessageThread (std::move (instance));
        return 0;
    }

    int runLikeADaw (PluginLoader& loader)
    {
        auto instance = loader.create();

        if (instance == nullptr)
            return 1;

        instance->setRateAndBufferSizeDetails (48000.0, 512);
        instance->prepareToPlay (48000.0, 512);
        print ({ { "loaded", instance->getName().toStdString() }, { "sampleRate", 48000 } });

        // With a display, the plug-in's window opens as in a DAW; headless, the instance runs alone.
        PluginWindow pluginWindow (*instance, false);

        // From here on the first SIGTERM or SIGINT ends the loop below and the instance is destroyed
        // as a DAW destroys it.
        stopsOnRequest = true;

        // The instance starts local mode on its own thread; the host sees only the VST3 interface,
        // so it finds the server among its own listening sockets and asks the DNS-SD responder
        // under which name that port is announced.
        std::thread announcer (printLocalAddress);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        while (! stopRequested)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
            juce::Thread::sleep (10);
        }

        announcer.join();
        pluginWindow.close();
        instance->releaseResources();
        destroyOnMessageThread (std::move (instance));
        return 0;
    }
}

int HostCommands::run (const juce::StringArray& arguments)
{
    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);

    auto args = arguments;
    auto bundle = defaultBundle();

    if (args.size() >= 2 && args[0] == "--plugin")
    {
        bundle = args[1];
        args.removeRange (0, 2);
    }

    const auto command = args[0];
    PluginLoader loader (bundle);

    if (! loader.isValid())
    {
        print ({ { "error", ("no VST3 plug-in found in " + bundle).toStdString() } });
        return 2;
    }

    if (command == "info")         return info (loader);
    if (command == "layouts")      return layouts (loader, juce::StringArray (args.begin() + 1, args.size() - 1));
    if (command == "passthrough")  return passthrough (loader, args[1].getIntValue(), args[2].isEmpty() ? "stereo" : args[2]);
    if (command == "lifecycle")    return lifecycle (loader, args[1].getIntValue());
    if (command == "run")          return runLikeADaw (loader);
    if (command == "state-save")   return stateSave (loader, juce::StringArray (args.begin() + 1, args.size() - 1));
    if (command == "state-restore") return stateRestore (loader, args[1], args[2]);
    if (command == "editor")       return openEditor (loader, args[1].getIntValue());
    if (command == "editor-steps") return editorSteps (loader);

    print ({ { "error", "usage: kelvory-host [--plugin PATH] info|layouts PAIRS...|passthrough BLOCKS [mono|stereo]"
                        "|lifecycle N|run|state-save OUT [--component IN]|state-restore IN OUT|editor [SECONDS]|editor-steps" } });
    return 2;
}
