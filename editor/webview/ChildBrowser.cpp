#include "editor/webview/ChildBrowser.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>

#include <dlfcn.h>

namespace webview
{
namespace
{
    class BrowserView : public PageView
    {
    public:
        explicit BrowserView (std::function<bool (const juce::String&)> filter)
            : browser (std::move (filter))
        {
            addAndMakeVisible (browser);
        }

        void goToURL (const juce::String& address) override { browser.goToURL (address); }
        void resized() override { browser.setBounds (getLocalBounds()); }

    private:
        struct Browser : public juce::WebBrowserComponent
        {
            explicit Browser (std::function<bool (const juce::String&)> f)
                : juce::WebBrowserComponent (Options().withKeepPageLoadedWhenBrowserIsHidden()),
                  filter (std::move (f)) {}

            bool pageAboutToLoad (const juce::String& address) override { return filter (address); }

            std::function<bool (const juce::String&)> filter;
        };

        Browser browser;
    };

    class MessageView : public PageView
    {
    public:
        void goToURL (const juce::String&) override {}

        void paint (juce::Graphics& g) override
        {
            g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
            g.setColour (getLookAndFeel().findColour (juce::Label::textColourId));
            g.setFont (15.0f);
            g.drawFittedText ("This window needs a graphical display to show its page.",
                              getLocalBounds().reduced (20), juce::Justification::centred, 3);
        }
    };
}

bool displayCanBeOpened()
{
    const auto* name = std::getenv ("DISPLAY");

    if (name == nullptr || *name == 0)
        return false;

    // Loaded at run time, as the framework itself does, so that nothing links the X library.
    auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (library == nullptr)
        return false;

    using Open = void* (*) (const char*);
    using Close = int (*) (void*);
    const auto open = reinterpret_cast<Open> (dlsym (library, "XOpenDisplay"));
    const auto close = reinterpret_cast<Close> (dlsym (library, "XCloseDisplay"));
    auto opened = false;

    if (open != nullptr && close != nullptr)
    {
        if (auto* display = open (name))
        {
            opened = true;
            close (display);
        }
    }

    dlclose (library);
    return opened;
}

std::unique_ptr<PageView> makePageView (std::function<bool (const juce::String&)> pageAboutToLoad)
{
    if (displayCanBeOpened())
        return std::make_unique<BrowserView> (std::move (pageAboutToLoad));

    return std::make_unique<MessageView>();
}
} // namespace webview
