#pragma once

#include "editor/webview/WebViewOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace webview
{
/*  A component that shows the page of its options. It owns a page server on 127.0.0.1 that serves
    the resource provider's files under a per-instance secret and carries the page's native calls
    and the native side's events over a WebSocket; where a display exists, our browser program
    shows the root address. Lives on the message thread: native functions run there.

    When the browser loses the page (its web process or program ended), the page is loaded again
    under a new secret, with the initialisation data of initialisationDataForReload. */
class WebBrowser : public juce::Component
{
public:
    explicit WebBrowser (const Options& options);
    ~WebBrowser() override;

    /** Called before the page goes to another address; false keeps the page where it is. */
    virtual bool pageAboutToLoad (const juce::String& address);

    void goToURL (const juce::String& address);

    /** Runs, now and in order, the native calls of the page that have reached the page server and
        not run yet; for an owner about to go, whose page's last calls would go with it. Message
        thread. */
    void runReceivedCalls();

    /** The page server's root address, secret included; a new one once the page was loaded
        again after its browser lost it. */
    juce::String getResourceProviderRoot() const;

    /** The initialisation data for a page loaded again after its browser lost it, taken at that
        moment on the message thread; when empty, the options' data serve again. */
    std::function<InitialisationData()> initialisationDataForReload;

    /** Sends a frame built with the bridge protocol's text event frame, as it is, while this
        component is visible; false when it was dropped. Large payloads travel without being
        converted again. A frame handed over is followed by whenWritten (when given), called on
        the page server's thread once the frame is written to the page's connection or dropped. */
    bool emitEventFrameIfBrowserIsVisible (std::string frame, std::function<void()> whenWritten = {});

    /** Counts the page's bridge connections so far: a new value means a page that may not have
        received what was sent before. */
    std::uint64_t getBridgeConnectionNumber() const noexcept;

    const Options& getOptions() const noexcept;

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowser)
};
} // namespace webview
