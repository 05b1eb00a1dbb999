/*
 * Tests how saved pictures are named and found again. Folder and file names are built from the
 * time, the track title and the picture id, and one character rule makes titles and ids safe. The
 * extension is chosen from the bytes, and checks keep folder and file paths inside their parent.
 * Lookup is tested for one id against a folder on disk and for every held id at once over a
 * listing, and both must give each id the same files.
 */
#include "core/LocalPictureNames.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
    // Built as local time, so the names below show 13-45-07 in any time zone.
    const juce::Time mayFirst (2024, 4, 1, 13, 45, 7);   // local time; months count from 0
    // The folder name's last part is derived from this id; the tests pin it as "10".
    const juce::Uuid shortId36 (juce::String ("0123456789abcdef0000000000000024"));
}

TEST (LocalPictureNames, FolderAndFileNames)
{
    // A folder name is the date, the title and that part joined by underscores; an empty title
    // leaves two underscores together.
    EXPECT_EQ (makeLocalFolderName (mayFirst, "Bass", shortId36), "2024-05-01_Bass_10");
    EXPECT_EQ (makeLocalFolderName (mayFirst, "", shortId36), "2024-05-01__10");

    // A file name adds the time with dashes, then the title, the id and the given extension.
    EXPECT_EQ (localPictureFileName (mayFirst, "Track", "abc-1", "jpeg"), "2024-05-01_13-45-07_Track_abc-1.jpeg");
    // Letters outside ASCII pass through unchanged.
    EXPECT_EQ (localPictureFileName (mayFirst, juce::String::fromUTF8 ("Voix lead é"), "1", "png"), juce::String::fromUTF8 ("2024-05-01_13-45-07_Voix lead é_1.png"));
}

TEST (LocalPictureNames, SeparatorsAndControlCharactersInTitlesAndIdsBecomeUnderscores)
{
    struct Case { juce::String text, safe; };
    // Only slash, backslash and control characters, DEL and the C1 range included, become
    // underscores; other punctuation, colons, question marks and emoji stay. Dots stay too, so
    // "../.." keeps its dots but loses the separator it would climb with.
    const Case cases[] = {
        { "AC/DC: Live?", "AC_DC: Live?" },
        { "L/R", "L_R" },
        { "1\\2", "1_2" },
        { "tab\there\nline\r", "tab_here_line_" },
        { juce::String::fromUTF8 ("bell\x07 del\x7f c1\xc2\x85"), "bell_ del_ c1_" },
        { "../..", ".._.." },
        { juce::String::fromUTF8 ("#%*<>|\" '~ é 🎸"), juce::String::fromUTF8 ("#%*<>|\" '~ é 🎸") },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (withSafeNameCharacters (c.text), c.safe) << c.text;
        // The same rule applies to the title in folder names and to both title and id in file
        // names.
        EXPECT_EQ (makeLocalFolderName (mayFirst, c.text, shortId36), "2024-05-01_" + c.safe + "_10") << c.text;
        EXPECT_EQ (localPictureFileName (mayFirst, c.text, c.text, "gif"), "2024-05-01_13-45-07_" + c.safe + "_" + c.safe + ".gif") << c.text;
    }

    // A saved file is found again by the id it was saved under.
    EXPECT_TRUE (isPictureFileOf (localPictureFileName (mayFirst, "AC/DC", "shot/1", "jpeg"), "shot/1"));
}

TEST (LocalPictureNames, ExtensionFollowsTheRecognisedFormat)
{
    const auto jpeg = jpegBytes (cornerImage (4, 4, 0));
    const auto png = pngBytes (cornerImage (4, 4, 0));
    // A minimal GIF, enough for the format to be recognised from its first bytes.
    const Bytes gif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0 };
    const Bytes text { 'h', 'e', 'l', 'l', 'o' };

    EXPECT_EQ (pictureFileExtension (jpeg.data(), jpeg.size()), "jpeg");
    EXPECT_EQ (pictureFileExtension (png.data(), png.size()), "png");
    EXPECT_EQ (pictureFileExtension (gif.data(), gif.size()), "gif");
    // Unrecognised bytes get "jpg", not the "jpeg" given to a recognised JPEG.
    EXPECT_EQ (pictureFileExtension (text.data(), text.size()), "jpg");
}

TEST (LocalPictureNames, InstanceFolderStaysInsideTheBase)
{
    const juce::String base ("/tmp/kelvory-base");

    // Separators and dots are allowed as long as the result stays inside the base; an empty name
    // gives the base itself.
    const std::pair<const char*, const char*> inside[] = {
        { "2024-05-01_Bass_1abc", "/tmp/kelvory-base/2024-05-01_Bass_1abc" },
        { "2024-05-01_Bass/Guitar_1abc", "/tmp/kelvory-base/2024-05-01_Bass/Guitar_1abc" },
        { "2024-05-01_..._1abc", "/tmp/kelvory-base/2024-05-01_..._1abc" },
        { "", "/tmp/kelvory-base" },
    };

    for (const auto& [name, expected] : inside)
        EXPECT_EQ (instanceFolderInside (base, name).getFullPathName(), juce::String (expected)) << name;

    // A trailing separator on the base changes nothing.
    EXPECT_EQ (instanceFolderInside (base + "/", "x").getFullPathName(), "/tmp/kelvory-base/x");

    // Each of these is refused with an empty File. That includes absolute names and "a/..", even
    // though the latter would resolve to the base itself.
    for (auto* name : { "..", "../outside", "2024-05-01_../../../etc_1abc", "a/..", "/etc", "//etc", "a/../../b" })
        EXPECT_EQ (instanceFolderInside (base, name), juce::File()) << name;

    // The base must be an absolute path; with a relative or empty base every name is refused.
    EXPECT_EQ (instanceFolderInside ("relative/base", "x"), juce::File());
    EXPECT_EQ (instanceFolderInside ("", "x"), juce::File());
}

TEST (LocalPictureNames, FileNamesCannotPointElsewhere)
{
    const juce::File folder ("/tmp/kelvory-base/f");

    EXPECT_EQ (pictureFileInside (folder, "2024_T_id.jpeg"), folder.getChildFile ("2024_T_id.jpeg"));

    // A file name must be one plain child: any separator, ".", ".." or an empty name is refused.
    for (auto* name : { "2024_T_../../x.jpeg", "2024_T_a/b.jpeg", "..", ".", "" })
        EXPECT_EQ (pictureFileInside (folder, name), juce::File()) << name;

    EXPECT_EQ (pictureFileInside (juce::File(), "x.jpeg"), juce::File());
}

TEST (LocalPictureNames, PictureFilesAreRecognisedByTheirWholeEnding)
{
    struct Case { const char* name; const char* id; bool matches; };
    // A name matches when it has the date-and-time prefix, the whole id as its last underscore
    // part and a known extension, "jpg" included. Digits inside the date do not count, "?" and "*"
    // are taken literally, and a title containing underscores still matches.
    const Case cases[] = {
        { "2024-05-01_13-45-07_Track_abc.jpeg", "abc", true },
        { "2024-05-01_13-45-07_Track_abc.png", "abc", true },
        { "2024-05-01_13-45-07_Track_abc.gif", "abc", true },
        { "2024-05-01_13-45-07_Track_abc.jpg", "abc", true },
        { "2024-05-01_13-45-07__abc.jpeg", "abc", true },
        { "2024-05-01_13-45-07_My_Track_1.jpeg", "1", true },
        { "2024-05-01_13-45-07_Track_xabc.jpeg", "abc", false },
        { "2024-05-01_13-45-07_Track_abc.jpeg", "1", false },      // "1" in the date does not count
        { "2024-05-01_13-45-07_Track_abc.jpeg", "45", false },
        { "2024-05-01_13-45-07_Track_abc.jpeg.bak", "abc", false },
        { "2024-05-01_13-45-07_Track_abc.txt", "abc", false },
        { "notes_abc.jpeg", "abc", false },
        { "2024-05-01_13-45-07_Track_a1c.jpeg", "a?c", false },
        { "2024-05-01_13-45-07_Track_abc.jpeg", "*", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isPictureFileOf (c.name, c.id), c.matches) << c.name << " / " << c.id;
}

TEST (LocalPictureNames, LookupKeepsToThePicturesOwnFiles)
{
    ScopedTemporaryHome home;
    const auto folder = home.getHome().getChildFile ("pictures");
    folder.createDirectory();

    for (auto* name : { "2024-05-01_13-45-07_Track_1.jpeg", "2024-05-01_13-46-00_Track_x_1.jpeg",
                        "2024-05-01_13-47-00_Track_abc.png", "2024-05-01_13-48-00_Track_12.jpeg", "notes_1.txt" })
        folder.getChildFile (name).replaceWithText ("x");

    // A directory with a matching name is not a picture file and must not be returned.
    folder.getChildFile ("2024-05-01_13-49-00_Track_1.jpeg").createDirectory();

    const juce::StringArray held { "1", "x_1", "abc", "12" };
    // Only the first file belongs to "1". The Track_x_1 file goes to the held "x_1", Track_12 ends
    // in a different id, and the directory and the text file never match.
    const auto files = findLocalPictureFiles (folder, "1", held);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), "2024-05-01_13-45-07_Track_1.jpeg");

    // Without a picture "x_1" held, its file may be one of picture "1" with the title "Track_x".
    EXPECT_EQ (findLocalPictureFiles (folder, "1", { "1" }).size(), 2);
    EXPECT_EQ (findLocalPictureFiles (folder, "x_1", held).size(), 1);
    // A folder that does not exist gives an empty result rather than an error.
    EXPECT_TRUE (findLocalPictureFiles (folder.getChildFile ("missing"), "1", held).isEmpty());
}

TEST (LocalPictureNames, LookupOfEveryPictureAtOnceGivesEachTheFilesOfItsOwnLookup)
{
    ScopedTemporaryHome home;
    const auto folder = home.getHome().getChildFile ("pictures");
    folder.createDirectory();

    for (auto* name : { "2024-05-01_13-45-07_Track_1.jpeg", "2024-05-01_13-46-00_Track_x_1.jpeg",
                        "2024-05-01_13-46-30_Track_x_1.png", "2024-05-01_13-47-00_Track_abc.png",
                        "2024-05-01_13-48-00_Track_12.jpeg", "2024-05-01_13-48-30_Track_a_b.jpg",
                        "2024-05-01_13-49-30_Track_ABC.GIF", "notes_1.txt", "2024-05-01_13-50-00_Track_1.txt" })
        folder.getChildFile (name).replaceWithText ("x");

    // Listed once and shared by every round below, because the all-at-once lookup takes a listing
    // instead of a folder.
    const auto listed = folder.findChildFiles (juce::File::findFiles, false, "*");

    // Held twice (in both maps), with ids whose safe forms meet ("a/b" and "a\\b" save as "a_b"),
    // and an id without files.
    for (const juce::StringArray held : { juce::StringArray { "1", "x_1", "abc", "12", "1" },
                                          juce::StringArray { "1" },
                                          juce::StringArray { "a/b", "a\\b", "b", "none" } })
    {
        SCOPED_TRACE (held.joinIntoString (" "));
        // An id with no files may be missing from the map, so it is compared as an empty array.
        const auto each = findLocalPictureFilesOfEach (listed, held);

        for (const auto& id : held)
        {
            auto expected = findLocalPictureFiles (folder, id, held);
            const auto found = each.find (id);
            auto actual = found != each.end() ? found->second : juce::Array<juce::File>();
            // Order is part of neither result, so both are sorted before the comparison.
            expected.sort();
            actual.sort();
            EXPECT_EQ (actual, expected) << id;
        }
    }
}
