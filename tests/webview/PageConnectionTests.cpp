#include "tests/webview/BridgeFixture.h"

#include <sys/resource.h>

using testing_support::httpGet;
using testing_support::PageClient;
using namespace std::chrono_literals;

namespace
{
    /** Lowers this process's soft limit of open files for its lifetime. */
    class OpenFileLimit
    {
    public:
        explicit OpenFileLimit (rlim_t files)
        {
            getrlimit (RLIMIT_NOFILE, &original);
            auto lowered = original;
            lowered.rlim_cur = std::min (files, original.rlim_cur);
            setrlimit (RLIMIT_NOFILE, &lowered);
        }

        ~OpenFileLimit() { setrlimit (RLIMIT_NOFILE, &original); }

    private:
        rlimit original {};
    };
}

// Another local process opens thousands of connections and sends nothing; the host keeps the
// usual limit of 1,024 descriptors. The window's page still reloads and its bridge still answers.
TEST_F (BridgeTest, ThePageIsServedWhileAnotherProcessHoldsThousandsOfIdleConnections)
{
    auto browser = makeBrowser();
    PageClient page (browser->getResourceProviderRoot());
    const auto port = page.getPort();
    const std::vector<std::pair<std::string, std::string>> cookie { { "Cookie", page.getCookie() } };

    const OpenFileLimit hostLimit (1024);
    juce::ChildProcess idleClient;
    ASSERT_TRUE (idleClient.start (juce::StringArray { KELVORY_IDLE_CONNECTIONS, juce::String (port), "5000" },
                                   juce::ChildProcess::wantStdOut));

    std::string report;

    for (char c = 0; idleClient.readProcessOutput (&c, 1) == 1 && c != '\n';)
        report += c;

    ASSERT_EQ (report, "established 5000");

    const auto started = std::chrono::steady_clock::now();
    const auto reloaded = httpGet (port, "/", cookie);
    const auto script = httpGet (port, "/__juce__/initialisation.js", cookie);
    const auto called = page.call ("add", { 2, 3 }, 15000);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ (reloaded.status, 200);
    EXPECT_NE (reloaded.body.find ("/assets/bridge-page.js"), std::string::npos);
    EXPECT_EQ (script.status, 200);
    EXPECT_EQ (called, juce::var (5.0));

    // Served among the idle connections, not once their 30 s request time-out has freed places.
    EXPECT_LT (took, 15s);
    EXPECT_FALSE (page.isClosed());

    idleClient.kill();
}
