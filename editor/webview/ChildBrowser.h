#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/*  What shows the page inside the component: JUCE 7's browser (WebKitGTK in a child process that
    is forked from the host) where an X display can be opened, otherwise a plain message. Without
    a display WebKitGTK cannot start, and its dying child would take the host down with it. */
namespace webview
{
    /** Whether an X display can be opened, checked once per call. */
    bool displayCanBeOpened();

    class PageView : public juce::Component
    {
    public:
        virtual void goToURL (const juce::String& address) = 0;
    };

    /** The browser where a display exists, the message otherwise. pageAboutToLoad decides each
        navigation of the browser. */
    std::unique_ptr<PageView> makePageView (std::function<bool (const juce::String&)> pageAboutToLoad);
}
