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
    EXPECT_FALSE (settingsFile.getSiblingFile ("Kelvory.ini.unreadable").exists());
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

namespace
{
    juce::MemoryBlock bytesOf (const std::string& text)
    {
        return { text.data(), text.size() };
    }

    std::string repeated (const std::string& part, int count)
    {
        std::string result;

        for (int i = 0; i < count; ++i)
            result += part;

        return result;
    }

    /** A properties file in one of the framework's binary formats, with "resize" set to "0". */
    juce::MemoryBlock binaryProperties (const juce::File& scratch, juce::PropertiesFile::StorageFormat format)
    {
        auto options = KelvoryAudioProcessor::getSettingsOptions();
        options.storageFormat = format;

        {
            juce::PropertiesFile settings (scratch, options);
            settings.setValue ("resize", "0");
            settings.save();
        }

        juce::MemoryBlock bytes;
        scratch.loadFileAsData (bytes);
        scratch.deleteFile();
        return bytes;
    }
}

TEST_F (Settings, UnreadableSettingsFilesAreMovedAsideAndStartWithDefaults)
{
    const auto aside = settingsFile.getSiblingFile ("Kelvory.ini.unreadable");
    const auto scratch = home.getHome().getChildFile ("scratch.ini");
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string secret = home.getHome().getChildFile ("secret.txt").getFullPathName().toStdString();
    home.getHome().getChildFile ("secret.txt").replaceWithText ("<!ENTITY x \"secret-content\">");

    struct Case { const char* name; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "not XML", bytesOf ("resize=0\nthis is not xml") },
        { "truncated", bytesOf (header + "<PROPERTIES><VALUE name=\"resize\" va") },
        { "binary", bytesOf (std::string ("\0\xff\xfe\x01", 4)) },
        { "other root element", bytesOf (header + "<SETTINGS><VALUE name=\"resize\" val=\"0\"/></SETTINGS>") },
        { "deeply nested elements",
          bytesOf (header + "<PROPERTIES><VALUE name=\"resize\" val=\"0\"/><VALUE name=\"deep\">"
                   + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</VALUE></PROPERTIES>") },
        { "nesting hidden in an unknown entity",
          bytesOf (header + "<PROPERTIES><VALUE name=\"resize\" val=\"0\"/><VALUE name=\"deep\">&"
                   + repeated ("<a>", 100000) + ";</VALUE></PROPERTIES>") },
        { "self-referencing entity",
          bytesOf (header + "<!DOCTYPE PROPERTIES [<!ENTITY a \"&a;&a;\">]>\n"
                   "<PROPERTIES><VALUE name=\"resize\" val=\"&a;\"/></PROPERTIES>") },
        { "entity read from another file",
          bytesOf (header + "<!DOCTYPE PROPERTIES SYSTEM \"" + secret + "\">\n"
                   "<PROPERTIES><VALUE name=\"resize\" val=\"0\"/><VALUE name=\"custom\">&x;</VALUE></PROPERTIES>") },
        { "malformed UTF-8", bytesOf (header + "<PROPERTIES><VALUE name=\"resize\" val=\"0\"/>\xf0</VALUE></PROPERTIES>") },
        { "framework binary format", binaryProperties (scratch, juce::PropertiesFile::storeAsBinary) },
        { "framework compressed format", binaryProperties (scratch, juce::PropertiesFile::storeAsCompressedBinary) },
        { "larger than any settings file",
          bytesOf (header + "<PROPERTIES><VALUE name=\"resize\" val=\"0\"/><VALUE name=\"big\" val=\""
                   + std::string (1100000, 'x') + "\"/></PROPERTIES>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile.getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        {
            KelvoryAudioProcessor processor;
            EXPECT_EQ (processor.getSetting ("resize"), "1");
            EXPECT_FALSE (processor.hasSetting ("custom"));
        }

        EXPECT_EQ (storedValue (settingsFile, "platform"), "windows");
        EXPECT_EQ (storedValue (settingsFile, "resize"), "1");

        juce::MemoryBlock keptBytes;
        EXPECT_TRUE (aside.loadFileAsData (keptBytes));
        EXPECT_TRUE (keptBytes == c.bytes);

        settingsFile.deleteFile();
    }
}

TEST_F (Settings, AnEmptyFileHoldsNothingToKeep)
{
    settingsFile.getParentDirectory().createDirectory();
    settingsFile.create();

    {
        KelvoryAudioProcessor processor;
        EXPECT_EQ (processor.getSetting ("resize"), "1");
    }

    EXPECT_EQ (storedValue (settingsFile, "platform"), "windows");
    EXPECT_FALSE (settingsFile.getSiblingFile ("Kelvory.ini.unreadable").exists());
}

TEST_F (Settings, HandEditedFilesInThePlainFormatAreRead)
{
    settingsFile.getParentDirectory().createDirectory();
    settingsFile.replaceWithText (juce::String::fromUTF8 (
        "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- edited by hand -->\n"
        "<PROPERTIES>\n"
        "  <VALUE name='resize' val=\"0\"/>\n"
        "  <VALUE name=\"localSaveFolder\" val=\"/tmp/Caf&#233; &amp; &lt;Co&gt;\"/>\n"
        "  <VALUE name=\"layout\"><panel side=\"left\"><size>3</size></panel></VALUE>\n"
        "  <!-- <VALUE name=\"resize\" val=\"1\"/> -->\n"
        "  <VALUE name=\"note\" val=\"\xc3\xa9t\xc3\xa9\"/>\n"
        "</PROPERTIES>\n"));

    KelvoryAudioProcessor processor;

    EXPECT_EQ (processor.getSetting ("resize"), "0");
    EXPECT_EQ (processor.getSetting ("localSaveFolder"), juce::String::fromUTF8 ("/tmp/Caf\xc3\xa9 & <Co>"));
    EXPECT_EQ (processor.getSetting ("layout"), "<panel side=\"left\"><size>3</size></panel>");
    EXPECT_EQ (processor.getSetting ("note"), juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE (settingsFile.getSiblingFile ("Kelvory.ini.unreadable").exists());
}

TEST_F (Settings, AnUnreadableFileWrittenWhileAnInstanceLivesIsMovedAsideOnReopening)
{
    KelvoryAudioProcessor processor;
    pumpMessages (100);

    const auto aside = settingsFile.getSiblingFile ("Kelvory.ini.unreadable");
    const auto deep = bytesOf ("<PROPERTIES><VALUE name=\"userToken\" val=\"planted\"/><VALUE name=\"deep\">"
                               + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</VALUE></PROPERTIES>");
    ASSERT_TRUE (settingsFile.replaceWithData (deep.getData(), deep.getSize()));

    ASSERT_TRUE (pumpUntil ([&] { return aside.existsAsFile(); }));
    juce::MemoryBlock keptBytes;
    aside.loadFileAsData (keptBytes);
    EXPECT_TRUE (keptBytes == deep);
    EXPECT_FALSE (processor.hasSetting ("userToken"));

    // The instance goes on with a fresh file.
    processor.setSetting ("resize", "0");
    processor.saveSettings();
    EXPECT_EQ (storedValue (settingsFile, "resize"), "0");
    pumpMessages (100);
    EXPECT_EQ (processor.getSetting ("resize"), "0");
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
