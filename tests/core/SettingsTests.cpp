#include "tests/support/ProcessorFixture.h"

using namespace testing_support;

namespace
{
    std::unique_ptr<juce::XmlElement> readSettingsXml (const juce::File& file)
    {
        return juce::XmlDocument::parse (file);
    }

    juce::String storedValue (const juce::File& file, const juce::String& key)
    {
        if (auto xml = readSettingsXml (file))
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                if (e->getStringAttribute ("name") == key)
                    return e->getStringAttribute ("val");

        return "<missing>";
    }

    void writeSettings (const juce::File& file, const juce::StringPairArray& values)
    {
        juce::PropertiesFile settings (file, KelvoryAudioProcessor::getSettingsOptions());

        for (const auto& key : values.getAllKeys())
            settings.setValue (key, values[key]);

        ASSERT_TRUE (settings.save());
    }
}

class Settings : public ::testing::Test
{
protected:
    ScopedTemporaryHome home;
    juce::File settingsFile = KelvoryAudioProcessor::getSettingsOptions().getDefaultFile();
};

TEST_F (Settings, FirstConstructionWritesTheTenKeysAtOnce)
{
    ASSERT_FALSE (settingsFile.exists());
    KelvoryAudioProcessor processor;

    ASSERT_TRUE (settingsFile.existsAsFile());
    EXPECT_EQ (settingsFile.getFileName(), "Kelvory.ini");

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const std::pair<const char*, juce::String> expected[] = {
        { "platform", "windows" },
        { "versionNumber", "8" },
        { "versionText", "v0.43" },
        { "baseUrl", "https://cloud.vendrake.com" },
        { "wsUrl", "wss://cloud.vendrake.com/socket" },
        { "resize", "1" },
        { "resizeMaxDimensionLocal", "2268" },
        { "resizeMaxDimensionCloud", "1134" },
        { "localSave", "1" },
        { "localSaveFolder", documents.getChildFile ("Kelvory").getFullPathName() },
    };

    for (const auto& [key, value] : expected)
        EXPECT_EQ (storedValue (settingsFile, key), value) << key;

    EXPECT_EQ (readSettingsXml (settingsFile)->getNumChildElements(), 10);
}

TEST_F (Settings, StoredValuesAreKeptAndTheVersionIsReplaced)
{
    writeSettings (settingsFile, [] {
        juce::StringPairArray v;
        v.set ("resize", "0");
        v.set ("localSaveFolder", "");
        v.set ("versionText", "v0.12");
        v.set ("custom", "kept");
        return v;
    }());

    KelvoryAudioProcessor processor;

    EXPECT_EQ (storedValue (settingsFile, "resize"), "0");
    EXPECT_EQ (storedValue (settingsFile, "localSaveFolder"), "");
    EXPECT_EQ (storedValue (settingsFile, "versionText"), "v0.43");
    EXPECT_EQ (storedValue (settingsFile, "custom"), "kept");
    EXPECT_EQ (processor.getSetting ("resize"), "0");
}

TEST_F (Settings, ConstructionWritesNothingWhenNothingDiffers)
{
    {
        KelvoryAudioProcessor first;
    }

    const auto contents = settingsFile.loadFileAsString();
    settingsFile.setLastModificationTime (juce::Time (2020, 0, 1, 0, 0));
    const auto stamp = settingsFile.getLastModificationTime();

    {
        KelvoryAudioProcessor second;
    }

    EXPECT_EQ (settingsFile.getLastModificationTime(), stamp);
    EXPECT_EQ (settingsFile.loadFileAsString(), contents);
}

TEST_F (Settings, AChangeSavedByOneInstanceReachesAnother)
{
    KelvoryAudioProcessor writer, reader;
    pumpMessages (100);

    writer.setSetting ("userToken", "token-from-writer");
    writer.saveSettings();

    EXPECT_TRUE (pumpUntil ([&] { return reader.getSetting ("userToken") == "token-from-writer"; }));
}

TEST_F (Settings, EditAppPropertyStoresAnyKeySignalsAndSavesAfterTheDelay)
{
    KelvoryAudioProcessor processor;
    TriggerRecorder recorder (processor);

    processor.editAppProperty ("resizeMaxDimensionLocal", "1500");
    processor.editAppProperty ("somethingNew", "42");

    EXPECT_EQ (processor.getSetting ("resizeMaxDimensionLocal"), "1500");
    EXPECT_EQ (processor.getSetting ("somethingNew"), "42");
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "<generic>" }));
    EXPECT_EQ (storedValue (settingsFile, "somethingNew"), "<missing>");

    EXPECT_TRUE (pumpUntil ([&] { return storedValue (settingsFile, "somethingNew") == "42"; }, 6000));
    EXPECT_EQ (storedValue (settingsFile, "resizeMaxDimensionLocal"), "1500");
}

TEST_F (Settings, UnusableSettingsFilesStartWithDefaultsAndAreReplaced)
{
    struct Case { const char* name; std::function<void (const juce::File&)> make; };
    const Case cases[] = {
        { "not XML",   [] (const juce::File& f) { f.replaceWithText ("resize=0\nthis is not xml"); } },
        { "empty",     [] (const juce::File& f) { f.replaceWithText (""); } },
        { "truncated", [] (const juce::File& f) { f.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"resize\" va"); } },
        { "binary",    [] (const juce::File& f) { f.replaceWithData ("\0\xff\xfe\x01", 4); } },
    };

    for (const auto& c : cases)
    {
        settingsFile.getParentDirectory().createDirectory();
        c.make (settingsFile);

        {
            KelvoryAudioProcessor processor;
            EXPECT_EQ (processor.getSetting ("resize"), "1") << c.name;
        }

        EXPECT_EQ (storedValue (settingsFile, "platform"), "windows") << c.name;
        settingsFile.deleteFile();
    }
}

TEST_F (Settings, AFolderInPlaceOfTheFileDoesNotStopTheInstance)
{
    settingsFile.createDirectory();   // neither readable nor writable as a file, even for root

    KelvoryAudioProcessor processor;
    EXPECT_EQ (processor.getSetting ("resize"), "1");
    processor.setSetting ("resize", "0");
    EXPECT_EQ (processor.getSetting ("resize"), "0");
}

TEST_F (Settings, ASettingsFolderThatCannotBeCreatedDoesNotStopTheInstance)
{
    // The settings folder's parent is a plain file, so the folder can be neither created nor watched.
    auto blocker = home.getHome().getChildFile ("not-a-folder");
    blocker.replaceWithText ("x");
    setenv ("HOME", blocker.getFullPathName().toRawUTF8(), 1);

    {
        KelvoryAudioProcessor processor;
        EXPECT_EQ (processor.getSetting ("localSave"), "1");
        processor.prepareToPlay (48000.0, 512);
        pumpMessages (20);
    }

    setenv ("HOME", home.getHome().getFullPathName().toRawUTF8(), 1);
}
