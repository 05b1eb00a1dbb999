#include "editor/webview/WebBrowser.h"

#include "editor/webview/BridgeProtocol.h"
#include "editor/webview/ChildBrowser.h"
#include "editor/webview/InitialisationScript.h"
#include "editor/webview/PageServer.h"

#include <deque>
#include <mutex>

namespace webview
{
namespace
{
    std::map<std::string, std::string> serverScripts (const Options& options)
    {
        std::map<std::string, std::string> scripts { { initialisationScriptPath, initialisationScript (options) } };

        for (int i = 0; i < options.getUserScripts().size(); ++i)
            scripts.emplace (userScriptPath (i), options.getUserScripts()[i].toStdString());

        return scripts;
    }
}

struct WebBrowser::Impl
{
    Impl (WebBrowser& ownerIn, const Options& o)
        : owner (ownerIn),
          options (o),
          received (std::make_shared<ReceivedCalls>()),
          server (makeCallbacks (owner, received), serverScripts (options), messageLimit, options.getUserScripts().size(), options.getAllowedConnectionOrigins()),
          sender (server.makeSender()),
          view (makePageView ({ options.getLightBackgroundColour(), options.getDarkBackgroundColour() },
                             [&ownerIn] (const juce::String& address) { return ownerIn.pageAboutToLoad (address); }))
    {
        view->onPageLost = [this] { loadPageAgain(); };
    }

    void goToURL (const juce::String& address)
    {
        lastAddress = address;
        view->goToURL (address);
    }

    /** The browser lost the page, and its cookie with it perhaps: the page comes back under a new
        secret, with the state of this moment, at the address it was last sent to. */
    void loadPageAgain()
    {
        try
        {
            const auto oldRoot = juce::String (server.getRootAddress());
            const auto data = owner.initialisationDataForReload != nullptr ? owner.initialisationDataForReload()
                                                                           : options.getInitialisationData();
            server.renewPage (initialisationScript (options, data));

            if (lastAddress.isNotEmpty())
                goToURL (lastAddress == oldRoot ? juce::String (server.getRootAddress()) : lastAddress);
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog ("Page view: the page could not be loaded again: " + juce::String::fromUTF8 (e.what()));
        }
    }

    /** Room for a whole phone photo as a data URL, which a page may hand to a function. */
    static constexpr std::uint64_t messageLimit = std::uint64_t { 256 } << 20;

    /** The native calls the server has received and the message thread not yet run, in the
        order received: the server thread adds, the message thread takes. */
    struct ReceivedCalls
    {
        std::mutex lock;
        std::deque<protocol::Invocation> calls;

        void add (protocol::Invocation call)
        {
            const std::lock_guard guard (lock);
            calls.push_back (std::move (call));
        }

        std::optional<protocol::Invocation> takeFirst()
        {
            const std::lock_guard guard (lock);

            if (calls.empty())
                return std::nullopt;

            auto call = std::move (calls.front());
            calls.pop_front();
            return call;
        }
    };

    /** Runs the calls received so far, in order; each call's own turn of the message loop finds
        it gone then. */
    void runReceivedCalls()
    {
        while (auto call = received->takeFirst())
            invoke (*call);
    }

    static PageServer::Callbacks makeCallbacks (WebBrowser& owner, std::shared_ptr<ReceivedCalls> received)
    {
        // Both run on the server thread and hand the work to the message thread, where the
        // component may have gone by the time it runs.
        juce::Component::SafePointer<WebBrowser> safe (&owner);

        PageServer::Callbacks callbacks;

        callbacks.resource = [safe] (const std::string& path, PageServer::Answer answer)
        {
            juce::MessageManager::callAsync ([safe, path, answer = std::move (answer)]
            {
                std::optional<Resource> resource;

                if (safe != nullptr && safe->getOptions().getResourceProvider())
                {
                    try
                    {
                        resource = safe->getOptions().getResourceProvider() (juce::String::fromUTF8 (path.data(), (int) path.size()));
                    }
                    catch (const std::exception& e)
                    {
                        juce::Logger::writeToLog ("Page server: the resource provider failed: " + juce::String::fromUTF8 (e.what()));
                    }
                }

                answer (std::move (resource));
            });
        };

        callbacks.message = [safe, received] (std::string message)
        {
            auto invocation = protocol::parseInvocation (message);

            if (! invocation.has_value())
            {
                juce::Logger::writeToLog ("Page bridge: dropped a message that is not a native call");
                return;
            }

            // Queued here rather than in the message loop, so that a closing window can still
            // run the calls that reached it (see runReceivedCalls).
            received->add (std::move (*invocation));

            juce::MessageManager::callAsync ([safe, received]
            {
                if (safe == nullptr)
                    return;

                if (auto call = received->takeFirst())
                    safe->impl->invoke (*call);
            });
        };

        return callbacks;
    }

    void invoke (const protocol::Invocation& call)
    {
        if (! options.isNativeIntegrationEnabled())
            return;

        for (const auto& [name, function] : options.getNativeFunctions())
        {
            if (name.toString() != call.name)
                continue;

            auto done = std::make_shared<std::atomic<bool>> (false);

            NativeFunctionCompletion completion = [send = sender, done, id = call.resultId] (juce::var result)
            {
                if (! done->exchange (true))
                    send (protocol::completionFrame (id, result), {});
            };

            try
            {
                function (call.params, std::move (completion));
            }
            catch (const std::exception& e)
            {
                juce::Logger::writeToLog ("Page bridge: native function " + call.name + " failed: " + juce::String::fromUTF8 (e.what()));
            }

            return;
        }
    }

    WebBrowser& owner;
    const Options options;
    const std::shared_ptr<ReceivedCalls> received;
    PageServer server;
    const PageServer::Sender sender;
    std::unique_ptr<PageView> view;
    juce::String lastAddress;
};

WebBrowser::WebBrowser (const Options& options)
    : impl (std::make_unique<Impl> (*this, options))
{
    addAndMakeVisible (*impl->view);
}

WebBrowser::~WebBrowser()
{
    // The page's view goes first: its browser must not ask this component about navigations
    // while the server behind it is stopping.
    impl->view.reset();
}

bool WebBrowser::pageAboutToLoad (const juce::String&)
{
    return true;
}

void WebBrowser::runReceivedCalls()
{
    impl->runReceivedCalls();
}

void WebBrowser::goToURL (const juce::String& address)
{
    impl->goToURL (address);
}

juce::String WebBrowser::getResourceProviderRoot() const
{
    return impl->server.getRootAddress();
}

bool WebBrowser::emitEventFrameIfBrowserIsVisible (std::string frame, std::function<void()> whenWritten)
{
    if (! isVisible())
        return false;

    impl->sender (std::move (frame), std::move (whenWritten));
    return true;
}

std::uint64_t WebBrowser::getBridgeConnectionNumber() const noexcept
{
    return impl->server.getConnectionNumber();
}

const Options& WebBrowser::getOptions() const noexcept
{
    return impl->options;
}

void WebBrowser::resized()
{
    impl->view->setBounds (getLocalBounds());
}

void WebBrowser::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}
} // namespace webview
