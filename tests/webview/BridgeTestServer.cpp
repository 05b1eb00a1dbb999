/*  Serves one web view with test functions and data until its standard input closes, for the
    browser tests. Prints "ROOT <root address>" once the page server listens, and "PAGE <user
    agent>" when a page reports that it runs. With "--window" and a display, the view opens in a
    window of its own and the browser program loads the root address. */

#include "editor/WebResources.h"
#include "tests/support/BrowserEvents.h"
#include "editor/webview/WebBrowser.h"

#include <iostream>
#include <thread>

namespace
{
    // browser is captured by reference, so emitTestEvent and setVisible use whatever pointer main
    // stores after building the view; either function would dereference null if it ran before that
    // assignment.
    webview::Options testOptions (webview::WebBrowser*& browser)
    {
        return webview::Options()
            .withNativeIntegrationEnabled()
            .withInitialisationData ("appProperties", "{\"mode\": \"2\"}")
            .withInitialisationData ("description", juce::String::fromUTF8 ("</script><script>window.injected = true;</script>\xe2\x80\xa8 line"))
            .withInitialisationData ("cachedPictures", "{}")
            .withUserScript ("document.addEventListener('contextmenu', event => event.preventDefault());")
            .withUserScript ("window.userScriptRan = true;")
            .withNativeFunction ("add", [] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion complete)
            {
                complete ((double) args[0] + (double) args[1]);
            })
            .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion complete)
            {
                complete (juce::var (args));
            })
            .withNativeFunction ("emitTestEvent", [&browser] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion complete)
            {
                // The call completes first and only then emits bridgeTestEvent, carrying the first
                // argument as its payload.
                complete (true);
                testing_support::emitEvent (*browser, "bridgeTestEvent", args[0]);
            })
            .withNativeFunction ("setVisible", [&browser] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion complete)
            {
                complete (true);
                browser->setVisible ((bool) args[0]);
            })
            .withNativeFunction ("pageLoaded", [] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion complete)
            {
                // std::endl flushes, so a process reading this output sees the PAGE line as soon
                // as the page reports in.
                std::cout << "PAGE " << args[0].toString() << std::endl;
                complete (true);
            })
            .withResourceProvider ([] (const juce::String& path) { return serveWebResource (path); });
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    webview::WebBrowser* browser = nullptr;
    // Only the first argument is checked, so "--window" in any other position is ignored.
    const auto inWindow = argc > 1 && juce::String (argv[1]) == "--window";

    {
        webview::WebBrowser view (testOptions (browser));
        browser = &view;
        view.setVisible (true);

        // The root is printed and flushed before the dispatch loop starts, so the reader gets the
        // address while the view is being served.
        std::cout << "ROOT " << view.getResourceProviderRoot() << std::endl;

        std::unique_ptr<juce::DocumentWindow> window;

        if (inWindow)
        {
            window = std::make_unique<juce::DocumentWindow> ("Bridge", juce::Colours::black, 0);
            window->setUsingNativeTitleBar (true);
            // setContentNonOwned leaves ownership with main, because view is a local that outlives
            // the window within this block.
            window->setContentNonOwned (&view, false);
            view.setSize (900, 650);
            window->setSize (900, 650);
            window->setVisible (true);
            view.goToURL (view.getResourceProviderRoot());
        }

        // The watcher reads and discards standard input until it reaches end of file, then asks
        // the message loop to stop; the program therefore runs for exactly as long as its input
        // stays open.
        std::thread watcher ([]
        {
            std::string line;
            while (std::getline (std::cin, line)) {}
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

        // The main thread runs messages here until the watcher's stop request arrives.
        juce::MessageManager::getInstance()->runDispatchLoop();
        watcher.join();

        // The window is declared after the view, so it is destroyed first; detaching the view here
        // keeps the window's teardown from touching it.
        if (window != nullptr)
            window->clearContentComponent();
    }

    // Singletons registered for deletion at shutdown are freed while the JUCE initialiser is still
    // alive, after the view has already been destroyed.
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
