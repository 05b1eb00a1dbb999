#include "cloud/PictureDownload.h"
#include "cloud/ServiceAddresses.h"
#include "tests/support/ServiceOriginForTests.h"

#include <gtest/gtest.h>

namespace
{
    /** The service's origin for one test. */
    struct ServiceOrigin
    {
        explicit ServiceOrigin (const juce::String& origin) { overrideServiceOriginForTesting (origin, {}); }
        ~ServiceOrigin() { overrideServiceOriginForTesting ({}, {}); }
    };
}

TEST (PictureDownloadAddress, OnlyWebAddressesAreOpened)
{
    struct Case { const char* address; bool web; };
    const Case cases[] = {
        { "https://cloud.example.com/p/1.jpg", true },
        { "http://127.0.0.1:8080/p/1.jpg?size=full#x", true },
        { "HTTPS://Cloud.Example.com", true },
        { "http://[::1]:8080/p", true },
        { "http://host:/p", true },
        { "file:///home/user/secret.jpg", false },
        { "/home/user/secret.jpg", false },
        { "C:\\Users\\secret.jpg", false },
        { "ftp://cloud.example.com/p", false },
        { "data:image/jpeg;base64,AAAA", false },
        { "//cloud.example.com/p", false },
        { "https://", false },
        { "https:///p", false },
        { "https://user:pass@cloud.example.com/p", false },
        { "https://cloud.example.com@evil.example/p", false },
        { "https://evil.example\\@cloud.example.com/p", false },
        { "https://cloud%2Eexample.com/p", false },
        { "https://cloud.example.com:99999/p", false },
        { "https://cloud.example.com:0/p", false },
        { "https://cloud.example.com:80x/p", false },
        { "https://cloud.example.com /p", false },
        { "https://cloud.example.com/p\r\nX: y", false },
        { "https://[::1/p", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isWebAddress (c.address), c.web) << c.address;
}

TEST (PictureDownloadAddress, TheTokenGoesOnlyToTheServicesSchemeHostAndPort)
{
    const ServiceOrigin origin ("https://cloud.example.com");

    struct Case { const char* address; bool service; };
    const Case cases[] = {
        { "https://cloud.example.com/relay/1", true },
        { "https://CLOUD.example.com:443/relay/1", true },
        { "https://cloud.example.com?x=1", true },
        { "http://cloud.example.com/relay/1", false },
        { "https://cloud.example.com:8443/relay/1", false },
        { "https://cloud.example.com.evil.example/relay/1", false },
        { "https://evil.example/cloud.example.com/relay/1", false },
        { "https://cloud.example.com@evil.example/relay/1", false },
        { "https://evil.example#@cloud.example.com/", false },
        { "https://cloud.example.com./relay/1", false },
        { "file://cloud.example.com/relay/1", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hasServiceOrigin (c.address), c.service) << c.address;

    const ServiceOrigin fake ("http://127.0.0.1:8123");
    EXPECT_TRUE (hasServiceOrigin ("http://127.0.0.1:8123/relay/1"));
    EXPECT_FALSE (hasServiceOrigin ("http://127.0.0.1:8124/relay/1"));
    EXPECT_FALSE (hasServiceOrigin ("http://localhost:8123/relay/1"));
}
