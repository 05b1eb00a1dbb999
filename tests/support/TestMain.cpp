#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Nothing the tests do may touch the real user's settings or pictures.
    const auto home = juce::File::createTempFile ("kelvory-test-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("AVAHI_COMPAT_NOWARN", "1", 1);

    // Only the tests of the DNS-SD registration reach the system bus (beside tools/mdns.sh's
    // responder); the others see none, as on a machine without the daemon, whatever else runs here.
    if (std::getenv ("KELVORY_TEST_SYSTEM_BUS") == nullptr)
        setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelvory-test-no-bus", 1);

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    home.deleteRecursively();
    return result;
}
