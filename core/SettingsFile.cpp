#include "core/SettingsFile.h"
#include "core/XmlNesting.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
    // The file holds about a dozen short values.
    constexpr size_t maximumSettingsFileSize = 1 << 20;

    // The file nests two levels deep; a value stored as XML adds its own levels.
    constexpr int maximumSettingsNesting = 32;

    // The framework's XML properties format.
    const juce::Identifier fileTag ("PROPERTIES"), valueTag ("VALUE"), nameAttribute ("name"), valueAttribute ("val");

    /** UTF-8 bytes parsed as XML, when they are plain XML nested within the limit:
        the framework's parser recurses once per nested element and, left to itself, expands a
        DTD's entities, including ones that pull in other files. */
    std::unique_ptr<juce::XmlElement> parseCheckedXml (const char* text, size_t size)
    {
        if (! isPlainXmlNestedWithin (text, size, maximumSettingsNesting))
            return nullptr;

        if (juce::CharPointer_UTF8::isByteOrderMark (text))
        {
            text += 3;
            size -= 3;
        }

        return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
    }

    /** Reads at most one byte past the limit, so that a larger file shows as too large. */
    bool readBounded (const juce::File& file, juce::MemoryBlock& bytes)
    {
        juce::FileInputStream in (file);
        return in.openedOk() && in.readIntoMemoryBlock (bytes, (ssize_t) maximumSettingsFileSize + 1) <= maximumSettingsFileSize;
    }

    void setAside (const juce::File& file)
    {
        // Each file set aside keeps its own name: a later one must not replace it.
        const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling();

        if (file.moveFileTo (aside))
            juce::Logger::writeToLog ("Settings file could not be read; moved to " + aside.getFullPathName());
        else
            juce::Logger::writeToLog ("Settings file could not be read or moved aside: " + file.getFullPathName());
    }

    /** The file's XML document for the values, as the framework's writer lays it out: a value that
        is XML is stored as XML. */
    juce::XmlElement settingsDocument (const juce::StringPairArray& values)
    {
        juce::XmlElement doc (fileTag);

        for (int i = 0; i < values.size(); ++i)
        {
            auto* e = doc.createNewChildElement (valueTag);
            e->setAttribute (nameAttribute, values.getAllKeys()[i]);

            const auto value = values.getAllValues()[i];
            const auto utf8 = value.toUTF8();

            if (auto child = parseCheckedXml (utf8.getAddress(), utf8.sizeInBytes() - 1))
                e->addChildElement (child.release());
            else
                e->setAttribute (valueAttribute, value);
        }

        return doc;
    }

    /** Counts what is written to it and keeps nothing. */
    class ByteCounter : public juce::OutputStream
    {
    public:
        void flush() override {}
        bool setPosition (juce::int64) override        { return false; }
        juce::int64 getPosition() override             { return count; }

        bool write (const void*, size_t bytes) override
        {
            count += (juce::int64) bytes;
            return true;
        }

    private:
        juce::int64 count = 0;
    };

    juce::int64 savedSize (const juce::StringPairArray& values)
    {
        ByteCounter counter;
        settingsDocument (values).writeTo (counter, {});
        return counter.getPosition();
    }

    /** The bytes one value adds to the file: each value's element is written on its own. */
    juce::int64 entrySize (const juce::String& key, const juce::String& value)
    {
        static const auto documentAroundValues = []
        {
            juce::StringPairArray one, two;
            one.set ("a", "b");
            two.set ("a", "b");
            two.set ("c", "d");
            return 2 * savedSize (one) - savedSize (two);
        }();

        juce::StringPairArray entry;
        entry.set (key, value);
        return savedSize (entry) - documentAroundValues;
    }

    /** Only the owner may read the settings: they hold the cloud login. The mode is set only when it
        differs, because setting it is itself a change that every instance watching the folder sees. */
    void keepPrivate (const juce::File& file)
    {
       #if ! JUCE_WINDOWS
        const auto setModeIfDifferent = [] (const juce::File& target, mode_t mode)
        {
            struct stat status {};
            const auto path = target.getFullPathName().toRawUTF8();

            if (::stat (path, &status) == 0 && (status.st_mode & 07777) != mode)
                ::chmod (path, mode);
        };

        setModeIfDifferent (file.getParentDirectory(), 0700);
        setModeIfDifferent (file, 0600);
       #else
        juce::ignoreUnused (file);
       #endif
    }
}

SettingsFile::SettingsFile (const juce::PropertiesFile::Options& o)
    : juce::PropertySet (o.ignoreCaseOfKeyNames),
      options (o),
      file (o.getDefaultFile())
{
    load();
}

SettingsFile::~SettingsFile()
{
    saveIfNeeded();
}

void SettingsFile::load()
{
    // Missing, or a folder in its place: nothing to keep, and nothing to move.
    if (! file.existsAsFile())
        return;

    juce::MemoryBlock bytes;
    const auto readable = readBounded (file, bytes);

    if (readable && bytes.isEmpty())
        return;

    const auto xml = readable ? parseCheckedXml (static_cast<const char*> (bytes.getData()), bytes.getSize())
                              : nullptr;

    if (xml == nullptr || ! xml->hasTagName (fileTag))
    {
        setAside (file);
        return;
    }

    // As the framework's reader fills its values: a value's XML child as single-line text, else
    // its attribute.
    auto& values = getAllProperties();

    for (auto* e : xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);

        if (name.isNotEmpty())
            values.set (name, e->getFirstChildElement() != nullptr
                                  ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                  : e->getStringAttribute (valueAttribute));
    }
}

bool SettingsFile::save()
{
    // The values are taken under their lock and written after it, so that readers never wait for
    // the disk; the writes are serialised, so the file ends with the values taken last.
    const juce::ScopedLock writing (writeLock);
    juce::StringPairArray values;

    {
        const juce::ScopedLock sl (getLock());
        stopTimer();

        if (options.doNotSave)
            return false;

        values = getAllProperties();
        needsWriting = false;
    }

    const auto written = ! file.isDirectory() && file.getParentDirectory().createDirectory()
                         && settingsDocument (values).writeTo (file, {});

    if (! written)
    {
        const juce::ScopedLock sl (getLock());
        needsWriting = true;
        return false;
    }

    keepPrivate (file);
    return true;
}

bool SettingsFile::setValueIfReadable (const juce::String& key, const juce::String& value)
{
    const juce::ScopedLock sl (getLock());

    // The size is worked out once, then kept up to date by the size of what each edit changes.
    if (sizeOfFile < 0)
        sizeOfFile = savedSize (getAllProperties());

    const auto& values = getAllProperties();
    const auto newSize = sizeOfFile - (values.containsKey (key) ? entrySize (key, values[key]) : 0) + entrySize (key, value);

    if (newSize > (juce::int64) maximumSettingsFileSize)
        return false;

    setValue (key, value);
    sizeOfFile = newSize;
    return true;
}

bool SettingsFile::saveIfNeeded()
{
    // Taken first, so that a write in progress has reached the file when this returns.
    const juce::ScopedLock writing (writeLock);

    {
        const juce::ScopedLock sl (getLock());

        if (! needsWriting)
            return true;
    }

    return save();
}

bool SettingsFile::hasUnsavedChanges() const
{
    const juce::ScopedLock sl (getLock());
    return needsWriting;
}

void SettingsFile::propertyChanged()
{
    needsWriting = true;
    sizeOfFile = -1;

    // Called under the values' lock, which a save takes after its write lock: a save right away
    // is left to the timer, which runs without the lock.
    if (options.millisecondsBeforeSaving >= 0)
        startTimer (juce::jmax (1, options.millisecondsBeforeSaving));
}

void SettingsFile::timerCallback()
{
    saveIfNeeded();
}
