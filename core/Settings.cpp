#include "core/KelvoryAudioProcessor.h"
#include "core/SettingsFile.h"
#include "cloud/ServiceAddresses.h"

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
    return appProperties != nullptr ? appProperties->getValue (key, fallback) : fallback;
}

juce::StringPairArray KelvoryAudioProcessor::getAllSettings() const
{
    const juce::ScopedLock sl (settingsLock);

    return appProperties != nullptr ? appProperties->getAllProperties() : juce::StringPairArray();
}

bool KelvoryAudioProcessor::setSetting (const juce::String& key, const juce::var& value)
{
    const juce::ScopedLock sl (settingsLock);
    return appProperties != nullptr && appProperties->setValueIfReadable (key, value.toString());
}

std::shared_ptr<SettingsFile> KelvoryAudioProcessor::currentSettings() const
{
    const juce::ScopedLock sl (settingsLock);
    return appProperties;
}

void KelvoryAudioProcessor::saveSettings()
{
    // Written outside settingsLock: the file object serialises its own writes.
    if (const auto settings = currentSettings())
        settings->saveIfNeeded();
}

juce::File KelvoryAudioProcessor::getSettingsFile() const
{
    return getSettingsOptions().getDefaultFile();
}

void KelvoryAudioProcessor::openSettings()
{
    auto opened = std::make_shared<SettingsFile> (getSettingsOptions());
    const juce::ScopedLock sl (settingsLock);
    appProperties = std::move (opened);
}

void KelvoryAudioProcessor::writeSettingsDefaults()
{
    {
        const juce::ScopedLock sl (settingsLock);

        if (auto* settings = appProperties.get())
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
    }

    saveSettings();

    settingsWatcher.addFolder (getSettingsFile().getParentDirectory());
    settingsWatcher.addListener (this);
}

void KelvoryAudioProcessor::editAppProperty (const juce::String& key, const juce::String& value)
{
    // A value that would make the file too large to read would cost every setting at the next
    // reading: it is refused, and the page gets the value held before back with the signal.
    const auto stored = setSetting (key, value);

    if (! stored)
        addToast ({ { "type", "error" }, { "message", "An error occured" } });

    triggerChange();

    if (! stored)
        triggerChange ("toasts");
}

void KelvoryAudioProcessor::fileChanged (const juce::File&, FileSystemWatcher::FileSystemEvent)
{
    // The old file object writes a pending change of this instance before the file is read again,
    // both outside settingsLock. setSetting changes the file object under settingsLock: a change
    // that reached the old object after its write is written, and the file read, once more.
    for (;;)
    {
        const auto previous = currentSettings();
        const auto saved = previous == nullptr || previous->saveIfNeeded();
        auto reread = std::make_shared<SettingsFile> (getSettingsOptions());

        const juce::ScopedLock sl (settingsLock);

        if (saved && previous != nullptr && previous->hasUnsavedChanges())
            continue;

        // The old object is released after the lock, with reread and previous.
        std::swap (appProperties, reread);
        return;
    }
}
