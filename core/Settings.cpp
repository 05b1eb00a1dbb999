#include "core/KelvoryAudioProcessor.h"
#include "core/XmlNesting.h"
#include "cloud/ServiceAddresses.h"

namespace
{
    // The file holds about a dozen short values.
    constexpr size_t maximumSettingsFileSize = 1 << 20;

    // The file nests two levels deep; a value stored as XML adds its own levels.
    constexpr int maximumSettingsNesting = 32;

    /** Whether the properties file can read the file safely in its XML format. Left to itself it
        would first try its binary and compressed formats (a small compressed file can expand without
        bound), and its XML parser recurses once per nested element and expands a DTD's entities,
        including ones that pull in other files. A missing or empty file holds nothing to keep. */
    bool canReadSettingsFile (const juce::File& file)
    {
        if (! file.existsAsFile() || file.getSize() == 0)
            return true;

        juce::FileInputStream in (file);
        juce::MemoryBlock bytes;

        if (! in.openedOk() || in.readIntoMemoryBlock (bytes, (ssize_t) maximumSettingsFileSize + 1) > maximumSettingsFileSize)
            return false;

        const auto* text = static_cast<const char*> (bytes.getData());
        auto size = bytes.getSize();

        if (! isPlainXmlNestedWithin (text, size, maximumSettingsNesting))
            return false;

        if (juce::CharPointer_UTF8::isByteOrderMark (text))
        {
            text += 3;
            size -= 3;
        }

        return juce::XmlDocument (juce::String::fromUTF8 (text, (int) size)).getDocumentElementIfTagMatches ("PROPERTIES") != nullptr;
    }

    /** Moves a settings file that cannot be read to a name of its own, replacing an older one, so
        that a fresh file takes its place and nothing the user had is lost. */
    void setAsideUnreadableSettingsFile (const juce::File& file)
    {
        if (canReadSettingsFile (file))
            return;

        const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable");

        if (file.moveFileTo (aside))
            juce::Logger::writeToLog ("Settings file could not be read; moved to " + aside.getFullPathName());
        else
            juce::Logger::writeToLog ("Settings file could not be read or moved aside: " + file.getFullPathName());
    }
}

juce::PropertiesFile::Options KelvoryAudioProcessor::getSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".ini";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::String KelvoryAudioProcessor::getSetting (const juce::String& key, const juce::String& fallback) const
{
    const juce::ScopedLock sl (settingsLock);

    if (auto* settings = const_cast<juce::ApplicationProperties&> (appProperties).getUserSettings())
        return settings->getValue (key, fallback);

    return fallback;
}

bool KelvoryAudioProcessor::hasSetting (const juce::String& key) const
{
    const juce::ScopedLock sl (settingsLock);

    if (auto* settings = const_cast<juce::ApplicationProperties&> (appProperties).getUserSettings())
        return settings->containsKey (key);

    return false;
}

juce::StringPairArray KelvoryAudioProcessor::getAllSettings() const
{
    const juce::ScopedLock sl (settingsLock);

    if (auto* settings = const_cast<juce::ApplicationProperties&> (appProperties).getUserSettings())
        return settings->getAllProperties();

    return {};
}

void KelvoryAudioProcessor::setSetting (const juce::String& key, const juce::var& value)
{
    const juce::ScopedLock sl (settingsLock);

    if (auto* settings = appProperties.getUserSettings())
        settings->setValue (key, value);
}

void KelvoryAudioProcessor::saveSettings()
{
    const juce::ScopedLock sl (settingsLock);
    appProperties.saveIfNeeded();
}

juce::File KelvoryAudioProcessor::getSettingsFile() const
{
    return getSettingsOptions().getDefaultFile();
}

void KelvoryAudioProcessor::openSettings()
{
    const juce::ScopedLock sl (settingsLock);
    setAsideUnreadableSettingsFile (getSettingsFile());
    appProperties.getUserSettings();
}

void KelvoryAudioProcessor::writeSettingsDefaults()
{
    {
        const juce::ScopedLock sl (settingsLock);

        if (auto* settings = appProperties.getUserSettings())
        {
            settings->setValue ("platform", "windows");
            settings->setValue ("versionNumber", 8);
            settings->setValue ("versionText", juce::String ("v") + JucePlugin_VersionString);
            settings->setValue ("baseUrl", baseAddress());
            settings->setValue ("wsUrl", socketAddress());

            const std::pair<const char*, juce::String> defaults[] = {
                { "resize", "1" },
                { "resizeMaxDimensionLocal", "2268" },
                { "resizeMaxDimensionCloud", "1134" },
                { "localSave", "1" },
                { "localSaveFolder", juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                         .getChildFile (JucePlugin_Name).getFullPathName() }
            };

            for (const auto& [key, value] : defaults)
                if (! settings->containsKey (key))
                    settings->setValue (key, value);
        }

        appProperties.saveIfNeeded();
    }

    settingsWatcher.addFolder (getSettingsFile().getParentDirectory());
    settingsWatcher.addListener (this);
}

void KelvoryAudioProcessor::editAppProperty (const juce::String& key, const juce::String& value)
{
    setSetting (key, value);
    triggerChange();
}

void KelvoryAudioProcessor::fileChanged (const juce::File&, FileSystemWatcher::FileSystemEvent)
{
    const juce::ScopedLock sl (settingsLock);
    appProperties.closeFiles();
    openSettings();
}
