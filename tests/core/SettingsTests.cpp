/*
 * Tests how the processor keeps its settings file. Each test gets a temporary home from the
 * fixture, builds one or more processors, and then checks the XML file on disk, or calls
 * getSetting, setSetting, editAppProperty and saveSettings. The cases cover first-run defaults,
 * merging with stored values, skipping writes when nothing differs, changes reaching other
 * instances through the watched folder, moving unreadable files aside, refusing oversized edits,
 * and file modes. Reloads and delayed saves only show up after the message loop is pumped. Raw
 * POSIX calls produce in-place rewrites, named pipes and mode changes that the framework's file
 * API cannot make.
 */
#include "tests/support/ProcessorFixture.h"
#include "tests/support/ProcessorTestAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using namespace testing_support;

namespace
{
    // Returns null when the file is missing or cannot be parsed; storedValue turns that into its
    // sentinel.
    std::unique_ptr<juce::XmlElement> readSettingsXml (const juce::File& file)
    {
        return juce::XmlDocument::parse (file);
    }

    // Reads a key as the framework's XML properties format stores it: a VALUE child whose name
    // attribute matches, with the text in val. Both an unparseable file and an absent key give
    // "<missing>", so a key stored as "" can still be told apart from one never written.
    juce::String storedValue (const juce::File& file, const juce::String& key)
    {
        if (auto xml = readSettingsXml (file))
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                if (e->getStringAttribute ("name") == key)
                    return e->getStringAttribute ("val");

        return "<missing>";
    }

    // Seeds the file before any processor exists, using the processor's own options so location
    // and format match what its constructor reads. ASSERT_TRUE in a void helper returns only from
    // the helper, so the calling test goes on after a failed save.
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
    // Members initialise in declaration order, so this path is computed after home is in place and
    // points inside the temporary home.
    juce::File settingsFile = KelvoryAudioProcessor::getSettingsOptions().getDefaultFile();
};

TEST_F (Settings, FirstConstructionWritesTheTenKeysAtOnce)
{
    // An absent file proves the home starts empty, so every key checked below came from this one
    // construction.
    ASSERT_FALSE (settingsFile.exists());
    KelvoryAudioProcessor processor;

    ASSERT_TRUE (settingsFile.existsAsFile());
    EXPECT_EQ (settingsFile.getFileName(), "Kelvory.ini");

    // The default save folder is a fixed subfolder of the user's documents directory, so it is
    // computed here rather than written literally.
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

    // Exactly ten children means the constructor writes the defaults and nothing more.
    EXPECT_EQ (readSettingsXml (settingsFile)->getNumChildElements(), 10);
}

TEST_F (Settings, StoredValuesAreKeptAndTheVersionIsReplaced)
{
    // Seeds two known keys with non-default values, an outdated versionText and a key the defaults
    // do not contain.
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
    // versionText is the one stored value overwritten; the other three keep what was seeded.
    EXPECT_EQ (storedValue (settingsFile, "versionText"), "v0.43");
    EXPECT_EQ (storedValue (settingsFile, "custom"), "kept");
    EXPECT_EQ (processor.getSetting ("resize"), "0");
    // A readable file is merged in place, so nothing is moved aside.
    EXPECT_FALSE (settingsFile.getSiblingFile ("Kelvory.ini.unreadable").exists());
}

TEST_F (Settings, ConstructionWritesNothingWhenNothingDiffers)
{
    {
        KelvoryAudioProcessor first;
    }

    const auto contents = settingsFile.loadFileAsString();
    // Moving the time into the past means any rewrite by the second instance would show as a newer
    // time, even if the contents came out identical.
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
    // Pumping first lets both instances finish starting up, so the reader's update can only come
    // from the save below.
    pumpMessages (100);

    writer.setSetting ("userToken", "token-from-writer");
    writer.saveSettings();

    // The reader learns of the change only through the file, so this waits on the message loop
    // until the value arrives or the default timeout ends.
    EXPECT_TRUE (pumpUntil ([&] { return reader.getSetting ("userToken") == "token-from-writer"; }));
}

TEST_F (Settings, EditAppPropertyStoresAnyKeySignalsAndSavesAfterTheDelay)
{
    KelvoryAudioProcessor processor;
    TriggerRecorder recorder (processor);

    // editAppProperty also accepts keys that are not among the defaults.
    processor.editAppProperty ("resizeMaxDimensionLocal", "1500");
    processor.editAppProperty ("somethingNew", "42");

    EXPECT_EQ (processor.getSetting ("resizeMaxDimensionLocal"), "1500");
    EXPECT_EQ (processor.getSetting ("somethingNew"), "42");
    // Each edit raises one generic signal and nothing else.
    EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "<generic>" }));
    // Right after the edits the file still lacks the key, which shows the save is deferred.
    EXPECT_EQ (storedValue (settingsFile, "somethingNew"), "<missing>");

    // The 6000 ms bound leaves room for the save delay.
    EXPECT_TRUE (pumpUntil ([&] { return storedValue (settingsFile, "somethingNew") == "42"; }, 6000));
    // One deferred save carries both edits.
    EXPECT_EQ (storedValue (settingsFile, "resizeMaxDimensionLocal"), "1500");
}

namespace
{
    juce::MemoryBlock bytesOf (const std::string& text)
    {
        // The size comes from the std::string, so embedded zero bytes are kept, as the "binary"
        // case needs.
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
        // Only the storage format changes, so the framework writes a file that the plain XML
        // reader must reject.
        auto options = KelvoryAudioProcessor::getSettingsOptions();
        options.storageFormat = format;

        {
            // The scope ends before the bytes are read, so the file is fully written and closed.
            juce::PropertiesFile settings (scratch, options);
            settings.setValue ("resize", "0");
            settings.save();
        }

        juce::MemoryBlock bytes;
        scratch.loadFileAsData (bytes);
        // Removes the scratch file so the binary copy lives only in the returned block.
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
        // On the first pass no processor has created the folder yet.
        settingsFile.getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        {
            KelvoryAudioProcessor processor;
            EXPECT_EQ (processor.getSetting ("resize"), "1");
            // hasSetting checks presence, not value, so even an empty "custom" would fail.
            EXPECT_FALSE (ProcessorTestAccess::hasSetting (processor, "custom"));
        }

        EXPECT_EQ (storedValue (settingsFile, "platform"), "windows");
        EXPECT_EQ (storedValue (settingsFile, "resize"), "1");

        juce::MemoryBlock keptBytes;
        EXPECT_TRUE (aside.loadFileAsData (keptBytes));
        // The aside copy must match the rejected bytes exactly, binary cases included.
        EXPECT_TRUE (keptBytes == c.bytes);

        // Without this cleanup, the next case's aside check could read a stale copy.
        settingsFile.deleteFile();
        aside.deleteFile();
    }
}

TEST_F (Settings, EveryFileMovedAsideKeepsItsOwnName)
{
    juce::Array<juce::MemoryBlock> unreadable;

    for (int i = 0; i < 3; ++i)
    {
        // Each payload differs, so every aside file can be traced back to one pass.
        unreadable.add (bytesOf ("not settings " + std::to_string (i)));
        settingsFile.getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFile.replaceWithData (unreadable.getLast().getData(), unreadable.getLast().getSize()));
        // Constructed and destroyed on each pass, so every pass triggers its own move aside.
        KelvoryAudioProcessor processor;
    }

    const auto asideFiles = settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.unreadable");
    // A non-recursive search for the suffix counts only the aside files in the settings folder;
    // three shows no pass overwrote another.
    ASSERT_EQ (asideFiles.size(), 3);

    for (const auto& bytes : unreadable)
        EXPECT_TRUE (std::any_of (asideFiles.begin(), asideFiles.end(), [&] (const juce::File& f)
        {
            juce::MemoryBlock kept;
            return f.loadFileAsData (kept) && kept == bytes;
        })) << bytes.toString();
}

TEST_F (Settings, AValueThatWouldMakeTheFileUnreadableIsRefusedAndTheOldSettingsKept)
{
    // 700 KiB: one such value fits under the limit, two do not.
    const std::string large (700 * 1024, 'x');

    {
        KelvoryAudioProcessor processor;
        processor.setSetting ("userToken", "token-1");
        processor.editAppProperty ("note", "short");
        processor.editAppProperty ("first", large);
        ASSERT_EQ (processor.getSetting ("first").length(), (int) large.size());
        // Drains earlier toasts so only the three refusals below are counted.
        processor.takeToasts();
        TriggerRecorder recorder (processor);

        // Each alone would fit; together, or as one value past the limit, they would not.
        processor.editAppProperty ("second", large);
        // 2 << 20 is 2,097,152 characters, past the limit in a single value.
        processor.editAppProperty ("note", juce::String (std::string (2 << 20, 'y')));
        // Escaping counts: 200,000 quotes take six bytes each in the file.
        processor.editAppProperty ("note", juce::String (std::string (200000, '"')));

        // The refused key is not kept in memory either.
        EXPECT_FALSE (ProcessorTestAccess::hasSetting (processor, "second"));
        // A refused replacement leaves the previous value in place.
        EXPECT_EQ (processor.getSetting ("note"), "short");
        std::vector<std::string> toasts;

        for (const auto& toast : processor.takeToasts())
            toasts.push_back (toast["type"].get<std::string>() + ": " + toast["message"].get<std::string>());

        // Each refusal adds one error toast with this exact text.
        EXPECT_EQ (toasts, std::vector<std::string> (3, "error: An error occured"));
        // A refused edit still raises its generic signal, followed by a toasts signal.
        EXPECT_EQ (recorder.namedSignals(), juce::StringArray ({ "<generic>", "toasts", "<generic>", "toasts", "<generic>", "toasts" }));

        // Making room lets a value in again.
        processor.editAppProperty ("first", "");
        processor.editAppProperty ("second", large);
        EXPECT_EQ (processor.getSetting ("second").length(), (int) large.size());
        // An explicit save lets the next instance read the result without waiting for the deferred
        // save.
        processor.saveSettings();
    }

    // The next instance reads every setting back.
    KelvoryAudioProcessor next;
    EXPECT_EQ (next.getSetting ("userToken"), "token-1");
    EXPECT_EQ (next.getSetting ("note"), "short");
    EXPECT_EQ (next.getSetting ("second").length(), (int) large.size());
    // No aside files: the file stayed readable through every refusal.
    EXPECT_TRUE (settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.unreadable").isEmpty());
}

TEST_F (Settings, AnEmptyFileHoldsNothingToKeep)
{
    settingsFile.getParentDirectory().createDirectory();
    // A zero-length file is treated like a missing one: defaults are written and nothing is moved
    // aside.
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
    // A byte-order mark, comments, single-quoted attributes, character and entity references,
    // markup inside a VALUE and multibyte text all have to parse.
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

    // The VALUE inside the comment must not override the real one.
    EXPECT_EQ (processor.getSetting ("resize"), "0");
    EXPECT_EQ (processor.getSetting ("localSaveFolder"), juce::String::fromUTF8 ("/tmp/Caf\xc3\xa9 & <Co>"));
    // A VALUE with child elements yields its inner markup as the string.
    EXPECT_EQ (processor.getSetting ("layout"), "<panel side=\"left\"><size>3</size></panel>");
    EXPECT_EQ (processor.getSetting ("note"), juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE (settingsFile.getSiblingFile ("Kelvory.ini.unreadable").exists());
}

TEST_F (Settings, AnUnreadableFileWrittenWhileAnInstanceLivesIsMovedAsideOnReopening)
{
    KelvoryAudioProcessor processor;
    pumpMessages (100);

    const auto aside = settingsFile.getSiblingFile ("Kelvory.ini.unreadable");
    // No XML declaration is needed for the rejection; the nesting depth alone makes the file
    // unreadable.
    const auto deep = bytesOf ("<PROPERTIES><VALUE name=\"userToken\" val=\"planted\"/><VALUE name=\"deep\">"
                               + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</VALUE></PROPERTIES>");
    ASSERT_TRUE (settingsFile.replaceWithData (deep.getData(), deep.getSize()));

    // The watcher notices the replacement and the reload moves it aside; pumping drives both.
    ASSERT_TRUE (pumpUntil ([&] { return aside.existsAsFile(); }));
    juce::MemoryBlock keptBytes;
    aside.loadFileAsData (keptBytes);
    EXPECT_TRUE (keptBytes == deep);
    // The whole file is rejected, so the readable token in it is not taken either.
    EXPECT_FALSE (ProcessorTestAccess::hasSetting (processor, "userToken"));

    // The instance goes on with a fresh file.
    processor.setSetting ("resize", "0");
    processor.saveSettings();
    EXPECT_EQ (storedValue (settingsFile, "resize"), "0");
    // Pumping after the save lets the instance handle its own change notice, and the value must
    // survive that reload.
    pumpMessages (100);
    EXPECT_EQ (processor.getSetting ("resize"), "0");
}

TEST_F (Settings, AFolderInPlaceOfTheFileDoesNotStopTheInstance)
{
    settingsFile.createDirectory();   // neither readable nor writable as a file, even for root

    // With a folder at the file's path, defaults and edits still work in memory.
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
    // HOME now names a regular file, so nothing beneath it can be created.
    setenv ("HOME", blocker.getFullPathName().toRawUTF8(), 1);

    {
        KelvoryAudioProcessor processor;
        EXPECT_EQ (processor.getSetting ("localSave"), "1");
        // Audio setup and message handling must also run with no usable settings folder.
        processor.prepareToPlay (48000.0, 512);
        pumpMessages (20);
    }

    // Restores HOME for the rest of the process; a failed EXPECT above does not return, so this
    // still runs.
    setenv ("HOME", home.getHome().getFullPathName().toRawUTF8(), 1);
}

namespace
{
    /** Writes the bytes into the file through its own inode, as an editor that does not replace
        files does: readers can see it empty, partly written or whole. */
    void rewriteInPlace (const juce::File& file, const std::string& bytes)
    {
        // O_TRUNC empties the existing inode first, so readers can see an empty file, and the
        // inode number stays the same.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        // A file that cannot be opened is left as it is.
        if (fd < 0)
            return;

        // write may accept fewer bytes than asked, so the loop resumes from the offset; a zero or
        // negative result ends it.
        for (size_t written = 0; written < bytes.size();)
        {
            const auto n = ::write (fd, bytes.data() + written, bytes.size() - written);

            if (n <= 0)
                break;

            written += (size_t) n;
        }

        ::close (fd);
    }

    struct stat statusOf (const juce::File& file)
    {
        // Zero-initialised, so a failed stat returns zeros rather than garbage.
        struct stat status {};
        ::stat (file.getFullPathName().toRawUTF8(), &status);
        return status;
    }

    mode_t permissionsOf (const juce::File& file)
    {
        // The 07777 mask drops the file-type bits and keeps permissions plus setuid, setgid and
        // sticky, so results compare directly with 0600 and 0700.
        return statusOf (file).st_mode & 07777;
    }
}

TEST_F (Settings, AFileRewrittenInPlaceOverAndOverNeverStopsTheInstance)
{
    KelvoryAudioProcessor processor;
    pumpMessages (100);

    // Each rewrite passes through an empty file, which holds nothing to keep, on its way to
    // elements nested far deeper than the framework's parser can take.
    const auto deep = "<PROPERTIES><VALUE name=\"deep\">" + repeated ("<a>", 100000) + repeated ("</a>", 100000)
                    + "</VALUE></PROPERTIES>";
    // Atomic because the editor thread writes it while the test thread polls it.
    std::atomic<bool> rewriting { true };

    std::thread editor ([&]
    {
        // 600 cycles, each empty then deep, with pauses so reloads can land on either state.
        for (int i = 0; i < 600; ++i)
        {
            rewriteInPlace (settingsFile, {});
            std::this_thread::sleep_for (std::chrono::microseconds (200));
            rewriteInPlace (settingsFile, deep);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        rewriting = false;
    });

    // The message loop keeps running during the rewrites so reloads overlap them; 120000 ms bounds
    // the wait.
    pumpUntil ([&] { return ! rewriting.load(); }, 120000);
    editor.join();

    // The instance still follows the file. It reopens only on this thread, so none of its reopens
    // is under way while the file is written here.
    rewriteInPlace (settingsFile, "<PROPERTIES><VALUE name=\"resize\" val=\"0\"/></PROPERTIES>");
    EXPECT_TRUE (pumpUntil ([&] { return processor.getSetting ("resize") == "0"; }));
    // Deep content was never accepted during the rewrites.
    EXPECT_FALSE (ProcessorTestAccess::hasSetting (processor, "deep"));
}

TEST_F (Settings, TheFileAndItsFolderAreKeptPrivateAfterEverySave)
{
    const auto folder = settingsFile.getParentDirectory();
    KelvoryAudioProcessor processor;

    // First construction creates the folder as 0700 and the file as 0600.
    EXPECT_EQ (permissionsOf (folder), 0700u);
    EXPECT_EQ (permissionsOf (settingsFile), 0600u);

    // Left open by an older version; the page's next edit is saved through a new file.
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    ::chmod (settingsFile.getFullPathName().toRawUTF8(), 0644);
    // The save must go through a new file, so its inode will differ from this one.
    const auto replacedFile = statusOf (settingsFile).st_ino;
    pumpMessages (100);

    processor.editAppProperty ("userToken", "secret-token");
    ASSERT_TRUE (pumpUntil ([&] { return storedValue (settingsFile, "userToken") == "secret-token"; }, 6000));
    EXPECT_NE (statusOf (settingsFile).st_ino, replacedFile);
    // Modes may be restored a little after the write, so this polls.
    EXPECT_TRUE (pumpUntil ([&] { return permissionsOf (settingsFile) == 0600u && permissionsOf (folder) == 0700u; }));

    // Setting the modes is itself a change in the watched folder. The instance reopens the file,
    // which writes nothing, so nothing changes in the folder again.
    const auto settled = statusOf (settingsFile);
    const auto settledFolder = statusOf (folder);
    // If restoring the modes set off a save, and that save set off another change, the inode or
    // ctime would move during this second.
    pumpMessages (1000);
    const auto later = statusOf (settingsFile);
    const auto laterFolder = statusOf (folder);
    EXPECT_EQ (later.st_ino, settled.st_ino);
    // ctime moves on any write or mode change, so matching seconds and nanoseconds show nothing
    // touched the file.
    EXPECT_EQ (later.st_ctim.tv_sec, settled.st_ctim.tv_sec);
    EXPECT_EQ (later.st_ctim.tv_nsec, settled.st_ctim.tv_nsec);
    EXPECT_EQ (laterFolder.st_ctim.tv_nsec, settledFolder.st_ctim.tv_nsec);
    EXPECT_EQ (processor.getSetting ("userToken"), "secret-token");
}

TEST_F (Settings, ReadingASettingNeverWaitsWhileTheFileIsReadAgain)
{
    KelvoryAudioProcessor processor;
    const auto path = settingsFile.getFullPathName();

    // A named pipe in place of the file: reading it again waits until something is written into
    // it. The reopening runs on a thread of its own so that this thread can write.
    ASSERT_TRUE (settingsFile.deleteFile());
    // Opening a FIFO to read blocks until a writer opens it, and reading blocks until data arrives
    // or the writer closes.
    ASSERT_EQ (mkfifo (path.toRawUTF8(), 0600), 0);
    // fileChanged is called directly rather than through the watcher, so the reload is the one
    // blocked on the pipe.
    std::thread reopening ([&] { processor.fileChanged (settingsFile, FileSystemWatcher::fileUpdated); });

    // Opening the pipe for writing returns once the instance has opened it to read.
    const auto pipe = open (path.toRawUTF8(), O_WRONLY);
    std::atomic<bool> answered { false };
    // getSetting runs on a third thread, so a blocked read cannot stall this one.
    std::thread reader ([&] { processor.getSetting ("resize"); answered = true; });

    // Waits up to about five seconds for getSetting to return.
    for (int i = 0; i < 5000 && ! answered; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Captured before the pipe is written, so it records whether getSetting returned while the
    // reload was still blocked.
    const bool answeredWhileReading = answered;
    const std::string contents = "<PROPERTIES><VALUE name=\"resize\" val=\"0\"/></PROPERTIES>";
    EXPECT_EQ (write (pipe, contents.data(), contents.size()), (ssize_t) contents.size());
    // Closing the write end gives the reload end-of-file, so it finishes and can be joined.
    close (pipe);
    reopening.join();
    reader.join();

    EXPECT_TRUE (answeredWhileReading);
    EXPECT_EQ (processor.getSetting ("resize"), "0");
    // Removes the FIFO so a regular file can take its place.
    settingsFile.deleteFile();
}
