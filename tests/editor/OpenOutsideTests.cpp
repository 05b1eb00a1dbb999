#include "tests/editor/EditorFixture.h"

#include <cstdlib>

using namespace testing_support;

namespace
{
    /** A stand-in for the desktop's opener, first on PATH: each run writes its argument count,
        its parent program and its arguments (one per line) into a file of its own, named
        ".run" once complete. */
    class RecordingOpener
    {
    public:
        explicit RecordingOpener (const juce::File& folder)
            : bin (folder.getChildFile ("bin")), records (folder.getChildFile ("records")),
              previousPath (std::getenv ("PATH"))
        {
            bin.createDirectory();
            records.createDirectory();
            const auto script = bin.getChildFile ("xdg-open");
            script.replaceWithText ("#!/bin/sh\n"
                                    "out=$(mktemp '" + records.getFullPathName() + "/part.XXXXXX')\n"
                                    "{ echo \"$#\"; cat /proc/$PPID/comm; for a in \"$@\"; do echo \"$a\"; done; } > \"$out\"\n"
                                    "mv \"$out\" \"$out.run\"\n",
                                    false, false, "\n");
            script.setExecutePermission (true);
            setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
        }

        ~RecordingOpener() { setenv ("PATH", previousPath.toRawUTF8(), 1); }

        struct Run
        {
            int argumentCount = 0;
            juce::String parent;
            juce::StringArray arguments;
        };

        /** The runs so far, once as many as expected have written their file (the opener runs
            detached, so they may arrive in any order). */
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

                    if (lines.size() >= count + 2)
                        runs.push_back ({ count, lines[1], juce::StringArray (lines.begin() + 2, count) });
                }

                return runs.size() >= expected;
            }, 10000);

            return runs;
        }

    private:
        juce::File bin, records;
        juce::String previousPath;
    };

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

    // Track titles and picture ids as a phone or the cloud may send them, in saved files' paths.
    const juce::StringArray hostileNames {
        "Take #2/100%.jpg",
        "$(cd;touch${IFS}PWNED)/$(cd;touch${IFS}PWNED).jpg",
        "`cd;touch PWNED`/a\"b'c ?d&e.jpg",
        juce::CharPointer_UTF8 ("\xc3\x9c" "n" "\xc3\xaf" "c" "\xc3\xb6" "d" "\xc3\xa9" " {x}/;ls.jpg"),
    };

    std::vector<juce::File> files;

    for (const auto& name : hostileNames)
    {
        files.push_back (folder.getChildFile (name));
        ASSERT_TRUE (files.back().create().wasOk()) << name;
    }

    const juce::StringArray webAddresses { "https://example.com/a?b=c&d=$(touch${IFS}PWNED)#\"x\"",
                                           "http://example.com/`touch PWNED`" };

    RecordingOpener opener (home.getHome().getChildFile ("opener"));

    for (const auto& file : files)
        callNative (*editor, "openToExternal", { "file://" + file.getFullPathName() });

    for (const auto& address : webAddresses)
        callNative (*editor, "openToExternal", { address });

    // Refused: outside the saved pictures' folder, or not a plain absolute path.
    for (const auto& address : { juce::String ("file:///etc/passwd"),
                                 "file://" + folder.getFullPathName() + "/../outside.jpg",
                                 "file://" + folder.getFullPathName(),
                                 juce::String ("file://~/Saved pictures/x.jpg"),
                                 "file:" + files[0].getFullPathName() })
        callNative (*editor, "openToExternal", { address });

    const auto runs = opener.waitForRuns ((size_t) (files.size() + (size_t) webAddresses.size()));
    pumpMessages (300);   // time for a run that should not happen
    EXPECT_EQ (opener.waitForRuns (0).size(), files.size() + (size_t) webAddresses.size());

    juce::StringArray opened;

    for (const auto& run : runs)
    {
        EXPECT_EQ (run.argumentCount, 1) << run.arguments.joinIntoString (" | ");
        EXPECT_FALSE (juce::StringArray ({ "sh", "dash", "bash" }).contains (run.parent)) << run.parent;
        opened.addArray (run.arguments);
    }

    for (const auto& address : webAddresses)
        EXPECT_TRUE (opened.contains (address)) << opened.joinIntoString ("\n");

    for (const auto& file : files)
    {
        const auto found = std::find_if (opened.begin(), opened.end(), [&] (const juce::String& address)
        {
            return address.startsWith ("file:///") && juce::URL::removeEscapeChars (address.substring (7)) == file.getFullPathName();
        });

        if (found == opened.end())
        {
            ADD_FAILURE() << "not opened: " << file.getFullPathName();
            continue;
        }

        EXPECT_FALSE (found->containsAnyOf (" \"#?`;{}&\\")) << *found;
    }

    EXPECT_TRUE (opened.contains ("file://" + folder.getFullPathName().replace (" ", "%20") + "/Take%20%232/100%25.jpg"));
    EXPECT_FALSE (home.getHome().getChildFile ("PWNED").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("PWNED").exists());
    EXPECT_EQ (zombieChildren(), 0);
}
