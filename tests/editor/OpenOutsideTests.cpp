#include "tests/editor/EditorFixture.h"
#include "editor/ExternalLaunch.h"
#include "tests/support/PictureFixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

using namespace testing_support;

namespace
{
    /** A stand-in for the desktop's opener, first on PATH: each run writes its argument count,
        its parent program, its parent's process id, the targets of its open descriptors (on one
        line) and its arguments (one per line) into a file of its own, named ".run" once complete.
        A hanging opener then waits, like a desktop opener that never returns, until released. */
    class RecordingOpener
    {
    public:
        explicit RecordingOpener (const juce::File& folder, bool hangs = false)
            : bin (folder.getChildFile ("bin")), records (folder.getChildFile ("records")),
              releaseFile (folder.getChildFile ("release")), previousPath (std::getenv ("PATH"))
        {
            bin.createDirectory();
            records.createDirectory();
            const auto script = bin.getChildFile ("xdg-open");
            script.replaceWithText ("#!/bin/sh\n"
                                    "out=$(mktemp '" + records.getFullPathName() + "/part.XXXXXX')\n"
                                    "{ echo \"$#\"; cat /proc/$PPID/comm; echo \"$PPID\";\n"
                                    "  for d in /proc/$$/fd/*; do printf '%s ' \"$(readlink \"$d\")\"; done; echo;\n"
                                    "  for a in \"$@\"; do echo \"$a\"; done; } > \"$out\"\n"
                                    "mv \"$out\" \"$out.run\"\n"
                                    + juce::String (hangs ? "while [ ! -e '" + releaseFile.getFullPathName() + "' ]; do sleep 0.05; done\n" : ""),
                                    false, false, "\n");
            script.setExecutePermission (true);
            setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
        }

        ~RecordingOpener()
        {
            release();
            setenv ("PATH", previousPath.toRawUTF8(), 1);
        }

        /** Lets hanging openers end. */
        void release() { releaseFile.create(); }

        struct Run
        {
            int argumentCount = 0;
            juce::String parent, descriptors;
            int parentId = 0;
            juce::StringArray arguments;
        };

        /** The runs so far, once as many as expected have written their file (the opener runs
            on its own, so they may arrive in any order). */
        std::vector<Run> waitForRuns (size_t expected)
        {
            std::vector<Run> runs;

            pumpUntil ([&]
            {
                runs.clear();

                for (const auto& file : records.findChildFiles (juce::File::findFiles, false, "*.run"))
                {
                    const auto lines = juce::StringArray::fromLines (file.loadFileAsString());
                    const auto count = lines[0].getIntValue();

                    if (lines.size() >= count + 4)
                        runs.push_back ({ count, lines[1], lines[3], lines[2].getIntValue(), juce::StringArray (lines.begin() + 4, count) });
                }

                return runs.size() >= expected;
            }, 10000);

            return runs;
        }

        /** The arguments of every run so far, after a while in which more might have come. */
        juce::StringArray openedAfterAWhile()
        {
            pumpMessages (300);
            juce::StringArray opened;

            for (const auto& run : waitForRuns (0))
                opened.addArray (run.arguments);

            return opened;
        }

    private:
        juce::File bin, records, releaseFile;
        juce::String previousPath;
    };

    /** Adds a held local picture, saved as a file, and returns the path the page is shown for it. */
    juce::String addSavedPicture (KelvoryAudioProcessor& processor, const juce::String& id)
    {
        EXPECT_TRUE (processor.addLocalPicture (id, dataUrl (jpegBytes (cornerImage (32, 24, 0))), nlohmann::json::object()));
        const auto records = processor.getLocalPicturesJson();
        const auto record = records.find (id.toStdString());

        if (record == records.end() || ! record->contains ("local_path"))
        {
            ADD_FAILURE() << "no saved file for " << id;
            return {};
        }

        return juce::String::fromUTF8 (record->at ("local_path").get_ref<const std::string&>().c_str());
    }

    /** The states of this process's children named so, one letter each ('Z' for ended, unreaped). */
    juce::String childStates (const juce::String& name)
    {
        juce::String states;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            for (const auto& pid : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), false))
            {
                const auto stat = juce::File ("/proc/" + pid + "/stat").loadFileAsString();

                if (stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) == name)
                    states << stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
            }
        }

        return states;
    }

    /** Children of this process that have ended and were never reaped. The framework's own theme
        query is left out: on a busy machine it stops waiting for gsettings after 200 ms and never
        reaps it. */
    int zombieChildren()
    {
        int zombies = 0;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            for (const auto& pid : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), false))
            {
                const auto stat = juce::File ("/proc/" + pid + "/stat").loadFileAsString();

                if (stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('Z')
                    && stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) != "gsettings")
                    ++zombies;
            }
        }

        return zombies;
    }
}

using OpenOutside = EditorTest;

TEST_F (OpenOutside, SavedPicturesAndWebAddressesReachTheOpenerAsOneArgumentWithoutAShell)
{
    const auto folder = home.getHome().getChildFile ("Saved pictures");
    processor->editAppProperty ("localSaveFolder", folder.getFullPathName());
    processor->setStateProperty ("localTrackTitle", "Take #2 $(cd;touch${IFS}PWNED) 100%");

    // Picture ids as a phone or the cloud may send them, in saved files' names.
    const juce::StringArray hostileIds {
        "a/b?c=d&e",
        "$(cd;touch${IFS}PWNED)",
        "`cd;touch PWNED` a\"b'c #d",
        juce::CharPointer_UTF8 ("\xc3\x9c" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" "\xc3\xa9" " {x};ls"),
    };

    juce::StringArray paths;

    for (const auto& id : hostileIds)
        paths.add (addSavedPicture (*processor, id));

    const juce::StringArray webAddresses { "https://example.com/a?b=c&d=$(touch${IFS}PWNED)#\"x\"",
                                           "http://example.com/`touch PWNED`" };

    // Open in the host's process, where the opener must not find it.
    const auto marker = home.getHome().getChildFile ("host-only descriptor");
    const auto markerDescriptor = ::open (marker.getFullPathName().toRawUTF8(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE (markerDescriptor, 0);

    RecordingOpener opener (home.getHome().getChildFile ("opener"));
    juce::StringArray addresses (webAddresses);

    for (const auto& path : paths)
        addresses.add ("file://" + path);

    // Spaced so that none is refused as one too many.
    for (const auto& address : addresses)
    {
        callNative (*editor, "openToExternal", { address });
        pumpMessages (1000 / ExternalLaunch::maximumStartsPerSecond + 50);
    }

    const auto runs = opener.waitForRuns ((size_t) addresses.size());
    EXPECT_EQ (opener.openedAfterAWhile().size(), addresses.size());
    ::close (markerDescriptor);

    juce::StringArray opened;

    for (const auto& run : runs)
    {
        EXPECT_EQ (run.argumentCount, 1) << run.arguments.joinIntoString (" | ");
        EXPECT_FALSE (juce::StringArray ({ "sh", "dash", "bash" }).contains (run.parent)) << run.parent;

        // Started by the host itself, not by a copy of it.
        EXPECT_EQ (run.parentId, (int) getpid());
        EXPECT_FALSE (run.descriptors.contains (marker.getFullPathName())) << run.descriptors;
        opened.addArray (run.arguments);
    }

    for (const auto& address : webAddresses)
        EXPECT_TRUE (opened.contains (address)) << opened.joinIntoString ("\n");

    for (const auto& path : paths)
    {
        const auto found = std::find_if (opened.begin(), opened.end(), [&] (const juce::String& address)
        {
            return address.startsWith ("file:///") && juce::URL::removeEscapeChars (address.substring (7)) == path;
        });

        if (found == opened.end())
        {
            ADD_FAILURE() << "not opened: " << path;
            continue;
        }

        EXPECT_FALSE (found->containsAnyOf (" \"#?`;{}&\\")) << *found;
    }

    EXPECT_FALSE (home.getHome().getChildFile ("PWNED").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("PWNED").exists());

    // Each opener is reaped once it has ended.
    EXPECT_TRUE (pumpUntil ([] { return zombieChildren() == 0; }, 10000));
}

// The folder of saved pictures is a setting the page may change: it vouches for nothing.
TEST_F (OpenOutside, OnlyAHeldPicturesSavedFileOpens)
{
    const auto folder = home.getHome().getChildFile ("Saved pictures");
    processor->editAppProperty ("localSaveFolder", folder.getFullPathName());

    const auto held = addSavedPicture (*processor, "held");
    const auto linked = addSavedPicture (*processor, "linked");
    ASSERT_TRUE (held.isNotEmpty() && linked.isNotEmpty());

    // A held picture's saved file replaced by a link to a program.
    ASSERT_TRUE (juce::File (linked).deleteFile());
    ASSERT_TRUE (juce::File ("/usr/bin/env").createSymbolicLink (juce::File (linked), true));

    const auto instanceFolder = juce::File (held).getParentDirectory();
    const auto stranger = instanceFolder.getChildFile ("2026-01-02_03-04-05_Track_stranger.jpeg");
    ASSERT_TRUE (stranger.replaceWithText ("not a held picture's"));

    RecordingOpener opener (home.getHome().getChildFile ("opener"));

    const juce::StringArray refused {
        "file:///etc/passwd",
        "file:///usr/bin/xterm",
        "file://" + stranger.getFullPathName(),
        "file://" + linked,
        "file://" + instanceFolder.getFullPathName() + "/../" + instanceFolder.getFileName() + "/" + juce::File (held).getFileName(),
        "file://" + instanceFolder.getFullPathName() + "/./" + juce::File (held).getFileName(),
        "file://" + instanceFolder.getFullPathName() + "//" + juce::File (held).getFileName(),
        "file://" + instanceFolder.getFullPathName(),
        "file:" + held,
        "FILE://" + held,
    };

    for (const auto& address : refused)
        callNative (*editor, "openToExternal", { address });

    EXPECT_EQ (opener.openedAfterAWhile(), juce::StringArray());

    callNative (*editor, "openToExternal", { "file://" + held });
    const auto runs = opener.waitForRuns (1);
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_EQ (runs[0].arguments, juce::StringArray (ExternalLaunch::fileAddress (juce::File (held))));

    // Once the folder setting points elsewhere, neither the held picture's old file nor any file
    // in the new folder opens.
    for (const auto& newFolder : { juce::String ("/"), juce::String ("/etc"), folder.getParentDirectory().getFullPathName() })
    {
        processor->editAppProperty ("localSaveFolder", newFolder);

        for (const auto& address : { "file://" + held, juce::String ("file:///etc/passwd"), juce::String ("file:///usr/bin/xterm") })
            callNative (*editor, "openToExternal", { address });
    }

    EXPECT_EQ (opener.openedAfterAWhile().size(), 1);
}

TEST_F (OpenOutside, CallsBeyondAFewASecondStartNoOpener)
{
    RecordingOpener opener (home.getHome().getChildFile ("opener"));

    // The limit counts the starts of the last second in the whole process: an earlier test's
    // opener must not count here.
    pumpMessages (1100);
    const auto started = std::chrono::steady_clock::now();

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (callNative (*editor, "openToExternal", { "https://example.com/" + juce::String (i) }).results,
                   std::vector<juce::var> { true });

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    // However slow the calls were on a busy machine, no second saw more than the limit.
    const auto atMost = ExternalLaunch::maximumStartsPerSecond * (1 + (int) std::ceil (seconds));
    const auto runs = opener.waitForRuns ((size_t) ExternalLaunch::maximumStartsPerSecond);
    EXPECT_GE ((int) runs.size(), ExternalLaunch::maximumStartsPerSecond);
    const auto opened = opener.openedAfterAWhile();
    EXPECT_LE (opened.size(), atMost);

    // A second later, an address opens again.
    pumpMessages (1100);
    callNative (*editor, "openToExternal", { juce::String ("https://example.com/later") });
    opener.waitForRuns ((size_t) opened.size() + 1);
    EXPECT_TRUE (opener.openedAfterAWhile().contains ("https://example.com/later"));
    EXPECT_TRUE (pumpUntil ([] { return zombieChildren() == 0; }, 10000));
}

TEST_F (OpenOutside, OpenersThatNeverEndAreNotJoinedByMore)
{
    RecordingOpener opener (home.getHome().getChildFile ("opener"), true);

    // Spaced so that only the running openers can be the reason for a refusal.
    for (int i = 0; i < 3 * ExternalLaunch::maximumRunningOpeners; ++i)
    {
        EXPECT_EQ (callNative (*editor, "openToExternal", { "https://example.com/" + juce::String (i) }).results,
                   std::vector<juce::var> { true });
        pumpMessages (1000 / ExternalLaunch::maximumStartsPerSecond + 50);
    }

    EXPECT_EQ ((int) opener.waitForRuns ((size_t) ExternalLaunch::maximumRunningOpeners).size(), ExternalLaunch::maximumRunningOpeners);
    EXPECT_EQ (opener.openedAfterAWhile().size(), ExternalLaunch::maximumRunningOpeners);
    EXPECT_EQ (childStates ("xdg-open").length(), ExternalLaunch::maximumRunningOpeners);

    // Once they end, they are reaped and openers start again.
    opener.release();
    EXPECT_TRUE (pumpUntil ([] { return childStates ("xdg-open").isEmpty(); }, 10000)) << childStates ("xdg-open");
    callNative (*editor, "openToExternal", { juce::String ("https://example.com/later") });
    opener.waitForRuns ((size_t) ExternalLaunch::maximumRunningOpeners + 1);
    EXPECT_TRUE (opener.openedAfterAWhile().contains ("https://example.com/later"));
}
