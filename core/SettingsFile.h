#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The user's settings: the framework's XML properties format, at the file the options name, read
    only from bytes that have been checked.

    juce::PropertiesFile reads its file itself, when it is built and on every reload, and cannot be
    handed bytes; a file rewritten between a check and that read would reach the framework's XML
    parser unchecked, and deep nesting there exhausts the stack. So this class reads the file once,
    checks those bytes and fills its values from them. It saves as juce::PropertiesFile does (the
    same format, through a temporary file renamed over the file, the options' delay after a change,
    pending changes when it is destroyed), and leaves the file readable by its owner only: it holds
    the cloud login. */
class SettingsFile : public juce::PropertySet,
                     private juce::Timer
{
public:
    /** Opens the options' default file. A file that cannot be read safely as plain XML properties
        is moved aside to a name no other file has (nothing the user had is lost) and the settings
        start empty; a missing or empty file holds nothing to keep. */
    explicit SettingsFile (const juce::PropertiesFile::Options& options);
    ~SettingsFile() override;

    const juce::File& getFile() const noexcept { return file; }

    /** Sets the value, unless the file would then be larger than it may be to be read again: then
        false, and the value held before stays. */
    bool setValueIfReadable (const juce::String& key, const juce::String& value);

    /** Writes the file now; false when it could not be written (the values stay in memory).
        Writes are serialised, and the values' lock is not held while the file is written. */
    bool save();
    bool saveIfNeeded();

    /** Whether a change has not been written yet. */
    bool hasUnsavedChanges() const;

private:
    void propertyChanged() override;
    void timerCallback() override;
    void load();

    const juce::PropertiesFile::Options options;
    const juce::File file;
    /** Serialises the writes of the file; held across the write, and taken before the values' lock. */
    juce::CriticalSection writeLock;
    bool needsWriting = false;
    juce::int64 sizeOfFile = -1;   ///< the bytes the values take in the file; -1 until worked out

    JUCE_DECLARE_NON_COPYABLE (SettingsFile)
};
