#pragma once

#include "editor/webview/BridgeProtocol.h"
#include "editor/webview/WebBrowser.h"

namespace testing_support
{
    /** Sends an event to every connected page while the browser is visible, as the editor's
        events travel; dropped otherwise. */
    inline void emitEvent (webview::WebBrowser& browser, const juce::Identifier& eventId, const juce::var& object)
    {
        if (auto frame = webview::protocol::eventFrame (eventId.toString(), object))
            browser.emitEventFrameIfBrowserIsVisible (std::move (*frame), {});
    }
}
