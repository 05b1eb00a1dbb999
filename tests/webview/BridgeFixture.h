/*
 * Fixture for the web-bridge tests. options() builds a browser configuration over the compiled-in
 * web resources with native functions that return sums, echo their arguments, complete twice,
 * complete from a detached thread, throw, or report their thread. makeBrowser wraps that
 * configuration in a visible WebBrowser. Only add and echo append their names to calls, so tests
 * can check which of those reached the native side.
 */
#pragma once

#include "editor/WebResources.h"
#include "editor/webview/WebBrowser.h"
#include "tests/support/PageClient.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

/** A web view over the compiled-in test page with a few native functions, and its calls. */
class BridgeTest : public ::testing::Test
{
protected:
    std::vector<juce::String> calls;

    webview::Options options()
    {
        /* The "status" key is given twice, first as JSON text and then as the number 2, and the
           description carries a closing script tag followed by the U+2028 line separator. */
        return webview::Options()
            .withNativeIntegrationEnabled()
            .withInitialisationData ("status", "{\"status\":{}}")
            .withInitialisationData ("description", juce::String::fromUTF8 ("</script><script>window.injected=1</script>\xe2\x80\xa8"))
            .withInitialisationData ("status", 2)
            .withUserScript ("window.userScriptRan = true;")
            .withNativeFunction ("add", [this] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion complete)
            {
                calls.push_back ("add");
                /* Both arguments are converted to double before adding, so for example 2 and 3
                   complete with 5.0. */
                complete ((double) args[0] + (double) args[1]);
            })
            .withNativeFunction ("echo", [this] (const juce::Array<juce::var>& args, webview::NativeFunctionCompletion complete)
            {
                calls.push_back ("echo");
                complete (juce::var (args));
            })
            .withNativeFunction ("twice", [] (const juce::Array<juce::var>&, webview::NativeFunctionCompletion complete)
            {
                complete ("first");
                complete ("second");
            })
            .withNativeFunction ("fromAnotherThread", [] (const juce::Array<juce::var>&, webview::NativeFunctionCompletion complete)
            {
                /* The completion is copied into a detached thread and called there, off the
                   message thread and after the native function has already returned. */
                std::thread ([complete] { complete ("done elsewhere"); }).detach();
            })
            .withNativeFunction ("throws", [] (const juce::Array<juce::var>&, webview::NativeFunctionCompletion)
            {
                /* The exception leaves the native function without its completion ever being
                   called. */
                throw std::runtime_error ("failing function");
            })
            .withNativeFunction ("onMessageThread", [] (const juce::Array<juce::var>&, webview::NativeFunctionCompletion complete)
            {
                /* The answer is true only when the native function itself was invoked on the
                   message thread. */
                complete (juce::MessageManager::getInstance()->isThisTheMessageThread());
            })
            .withResourceProvider ([] (const juce::String& path) { return serveWebResource (path); });
    }

    std::unique_ptr<webview::WebBrowser> makeBrowser()
    {
        auto browser = std::make_unique<webview::WebBrowser> (options());
        browser->setVisible (true);
        return browser;
    }
};
