/*
 * Builds the names of an instance's picture folder and of its saved picture files, in the form
 * "time_title_id.extension", and finds which saved files belong to which picture id. The title and
 * id pass through withSafeNameCharacters, and instanceFolderInside and pictureFileInside return a
 * default File for any name that could reach outside the base folder. Matching first requires the
 * time prefix and a known extension (savedPictureStem), then the "_id" ending. When one file name
 * ends in the endings of several held ids, only the longest ids get the file, whether they are
 * looked up one id at a time or all together.
 */
#include "core/LocalPictureNames.h"

#include "core/TextHelpers.h"

#include <juce_graphics/juce_graphics.h>
#include <algorithm>
#include <set>
#include <vector>

namespace
{
    // On systems whose separator is "/", this holds "/" twice, which changes nothing for
    // containsChar, containsAnyOf or the tokenising below.
    const juce::String separators = juce::String ("/") + juce::File::getSeparatorString();

    // The form of the time at the start of every saved file's name; "0" stands for any digit.
    constexpr char savedTimePattern[] = "0000-00-00_00-00-00_";
    // sizeof counts the closing null, so the prefix is 20 characters long.
    constexpr int savedTimeLength = (int) sizeof (savedTimePattern) - 1;
    constexpr const char* pictureExtensions[] = { "jpeg", "png", "gif", "jpg" };

    bool hasSavedTimePrefix (const juce::String& fileName)
    {
        if (fileName.length() < savedTimeLength)
            return false;

        for (int i = 0; i < savedTimeLength; ++i)
        {
            const auto c = fileName[i];

            // Only the kind of each character is checked, not the ranges of the values, so
            // "9999-99-99_99-99-99_" also counts as a time prefix.
            if (savedTimePattern[i] == '0' ? ! juce::CharacterFunctions::isDigit (c)
                                           : c != (juce::juce_wchar) savedTimePattern[i])
                return false;
        }

        return true;
    }

    bool isUnsafeInName (juce::juce_wchar c)
    {
        // Rejects both slashes, C0 control characters, DEL and C1 controls. Characters such as ':'
        // or '.' pass unchanged.
        return c == '/' || c == '\\' || c < 0x20 || (c >= 0x7f && c <= 0x9f);
    }
}

juce::String withSafeNameCharacters (const juce::String& text)
{
    juce::String safe;
    // The output never needs more bytes than the input, because each replaced character becomes
    // the one-byte '_'.
    safe.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto t = text.getCharPointer(); ! t.isEmpty(); ++t)
        safe += isUnsafeInName (*t) ? (juce::juce_wchar) '_' : *t;

    return safe;
}

juce::String makeLocalFolderName (juce::Time now, const juce::String& trackTitle, const juce::Uuid& uuid)
{
    // getMonth is zero-based, hence the +1. The short id from the Uuid keeps apart two folders
    // made on the same day for the same title.
    return juce::String (now.getYear()) + "-" + juce::String (now.getMonth() + 1).paddedLeft ('0', 2)
         + "-" + juce::String (now.getDayOfMonth()).paddedLeft ('0', 2) + "_" + withSafeNameCharacters (trackTitle) + "_"
         + shortIdFromHex (uuid);
}

juce::String localPictureFileName (juce::Time savedAt, const juce::String& trackTitle,
                                   const juce::String& pictureId, const juce::String& extension)
{
    // The name begins with exactly the form that hasSavedTimePrefix requires, so savedPictureStem
    // can later find this file again.
    return savedAt.formatted ("%Y-%m-%d_%H-%M-%S") + "_" + withSafeNameCharacters (trackTitle) + "_"
         + withSafeNameCharacters (pictureId) + "." + extension;
}

juce::String pictureFileExtension (const void* data, size_t size)
{
    juce::MemoryInputStream stream (data, size, false);

    if (auto* format = juce::ImageFileFormat::findImageFormatForStream (stream))
        return format->getFormatName().toLowerCase();

    // Data that no format recognises, empty data included, is named as a JPEG.
    return "jpg";
}

juce::File instanceFolderInside (const juce::String& baseFolder, const juce::String& folderName)
{
    // A relative base would resolve against the working directory, so it is refused. The default
    // File returned here means refusal to every caller.
    if (! juce::File::isAbsolutePath (baseFolder))
        return {};

    // A leading separator would make the name absolute.
    if (folderName.isNotEmpty() && separators.containsChar (folderName[0]))
        return {};

    for (const auto& part : juce::StringArray::fromTokens (folderName, separators, {}))
    {
        if (part == "..")
            return {};

       #if JUCE_WINDOWS
        // On Windows a colon could name a drive or an alternate stream.
        if (part.containsChar (':'))
            return {};
       #endif
    }

    const juce::File base (baseFolder);

    if (folderName.isEmpty())
        return base;

    // The final isAChildOf check catches any remaining way out of the base. An empty folderName
    // has already returned the base itself.
    const juce::File folder (base.getFullPathName() + "/" + folderName);
    return folder.isAChildOf (base) ? folder : juce::File();
}

juce::File pictureFileInside (const juce::File& folder, const juce::String& fileName)
{
    // Refuses any name that is not a single plain component, so the result is always a direct
    // child of the folder.
    if (folder == juce::File() || fileName.isEmpty() || fileName == "." || fileName == ".."
         || fileName.containsAnyOf (separators))
        return {};

    return folder.getChildFile (fileName);
}

namespace
{
    /** The name without its extension when it has the form of a saved picture's file name up to
        the id: the date and time first, one of the picture extensions last. Empty otherwise. */
    juce::String savedPictureStem (const juce::String& fileName)
    {
        if (! hasSavedTimePrefix (fileName))
            return {};

        const auto dot = fileName.lastIndexOfChar ('.');

        if (dot < 0)
            return {};

        const auto caseSensitive = juce::File::areFileNamesCaseSensitive();
        const auto extension = fileName.substring (dot + 1);
        const auto knownExtension = std::any_of (std::begin (pictureExtensions), std::end (pictureExtensions), [&] (const char* known)
        {
            return caseSensitive ? extension == known : extension.equalsIgnoreCase (known);
        });

        return knownExtension ? fileName.substring (0, dot) : juce::String();
    }

    /** How the stem of a saved file of the picture ends. */
    juce::String savedNameEnding (const juce::String& pictureId)
    {
        return "_" + withSafeNameCharacters (pictureId);
    }

    // With the length check, the ending cannot overlap the 20-character time. For id "7", the
    // ending is "_7", so the stem needs at least 22 characters.
    bool stemHasEnding (const juce::String& stem, const juce::String& ending)
    {
        // The ending starts after the time's closing "_".
        return stem.length() >= savedTimeLength + ending.length()
            && (juce::File::areFileNamesCaseSensitive() ? stem.endsWith (ending) : stem.endsWithIgnoreCase (ending));
    }
}

bool isPictureFileOf (const juce::String& fileName, const juce::String& pictureId)
{
    const auto stem = savedPictureStem (fileName);
    return stem.isNotEmpty() && stemHasEnding (stem, savedNameEnding (pictureId));
}

juce::Array<juce::File> findLocalPictureFiles (const juce::File& folder, const juce::String& pictureId,
                                               const juce::StringArray& heldIds)
{
    if (! folder.isDirectory())
        return {};

    juce::Array<juce::File> result;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        const auto name = file.getFileName();

        if (! isPictureFileOf (name, pictureId))
            continue;

        // With held ids "c7" and "b_c7", a stem ending "_b_c7" also ends "_c7". The file goes to
        // "b_c7" only, and this call for "c7" leaves it out.
        const auto claimedByLongerId = std::any_of (heldIds.begin(), heldIds.end(), [&] (const juce::String& other)
        {
            return other.length() > pictureId.length() && isPictureFileOf (name, other);
        });

        if (! claimedByLongerId)
            result.add (file);
    }

    return result;
}

std::map<juce::String, juce::Array<juce::File>> findLocalPictureFilesOfEach (const juce::Array<juce::File>& folderFiles,
                                                                             const juce::StringArray& heldIds)
{
    // The page's list is built on every change, and a long session leaves thousands of files
    // beside hundreds of pictures: each file's possible endings (from each "_" after the time)
    // are looked up among the ids' endings, rather than every file tried against every id.
    const auto caseSensitive = juce::File::areFileNamesCaseSensitive();
    // On case-insensitive file systems, both the ending keys and the stems are lower-cased, so
    // they compare the way the file system does.
    const auto key = [caseSensitive] (const juce::String& text) { return caseSensitive ? text : text.toLowerCase(); };
    std::map<juce::String, std::set<juce::String>> idsByEnding;

    // A set, because different ids can share one safe ending: "a/b" and "a_b" both give "_a_b".
    for (const auto& id : heldIds)
        idsByEnding[key (savedNameEnding (id))].insert (id);

    std::map<juce::String, juce::Array<juce::File>> result;

    for (const auto& file : folderFiles)
    {
        const auto stem = key (savedPictureStem (file.getFileName()));
        std::vector<const juce::String*> longestIds;

        // The search starts after the time's closing "_", and each later "_" begins a candidate
        // ending. A stem that savedPictureStem rejected is empty, so its file matches nothing.
        for (auto start = stem.indexOfChar (savedTimeLength, '_'); start >= 0; start = stem.indexOfChar (start + 1, '_'))
        {
            const auto found = idsByEnding.find (stem.substring (start));

            if (found == idsByEnding.end())
                continue;

            for (const auto& id : found->second)
            {
                // Across all candidate endings, only the ids of the greatest length are kept. Ids
                // of equal length, such as "a/b" and "a_b", all receive the file.
                if (! longestIds.empty() && id.length() < longestIds.front()->length())
                    continue;

                if (! longestIds.empty() && id.length() > longestIds.front()->length())
                    longestIds.clear();

                // The pointers point into idsByEnding's sets, which outlive this loop.
                longestIds.push_back (&id);
            }
        }

        for (const auto* id : longestIds)
            result[*id].add (file);
    }

    return result;
}
