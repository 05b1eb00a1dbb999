#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** The text with "/", "\\" and control characters replaced by "_", so that a track title or a
    picture id names one folder or file and cannot point anywhere else. Every other character stays. */
juce::String withSafeNameCharacters (const juce::String& text);

/** The instance folder name: local date, "_", track title, "_", short id of the UUID; the title
    with safe name characters. */
juce::String makeLocalFolderName (juce::Time now, const juce::String& trackTitle, const juce::Uuid& uuid);

/** The name of a saved picture file: local time "%Y-%m-%d_%H-%M-%S", "_", track title, "_",
    picture id, ".", extension; title and id with safe name characters. */
juce::String localPictureFileName (juce::Time savedAt, const juce::String& trackTitle,
                                   const juce::String& pictureId, const juce::String& extension);

/** The extension a received picture is saved with: the lower-cased name of the image format that
    recognises the bytes ("jpeg", "png", "gif"), "jpg" when none does. */
juce::String pictureFileExtension (const void* data, size_t size);

/** The instance folder (base folder, "/", folder name) when it lies inside the base folder or is
    the base folder itself; an invalid File when the base folder is not an absolute path or the
    name would lead out of it (a ".." component, a leading separator, a drive). Separators inside
    the name make nested folders. */
juce::File instanceFolderInside (const juce::String& baseFolder, const juce::String& folderName);

/** The file of that name directly inside the folder; an invalid File when the name holds a path
    separator, so that no id or title can point elsewhere. */
juce::File pictureFileInside (const juce::File& folder, const juce::String& fileName);

/** Whether a file name has the form of a saved file of the picture: the date and time, any
    title, then "_" + id (with safe name characters) + "." + one of the extensions pictures are
    saved with. */
bool isPictureFileOf (const juce::String& fileName, const juce::String& pictureId);

/** The picture's saved files directly inside the folder, in the order in which the file system
    lists it. A name that another held picture with a longer id also claims (picture "1" and
    picture "x_1" both end in "_1") belongs to that one, so no picture reaches another's file. */
juce::Array<juce::File> findLocalPictureFiles (const juce::File& folder, const juce::String& pictureId,
                                               const juce::StringArray& heldIds);

/** The saved files of every held picture among files listed from a folder, by picture id, each
    file given to the picture as findLocalPictureFiles gives it. Ids without files are absent. */
std::map<juce::String, juce::Array<juce::File>> findLocalPictureFilesOfEach (const juce::Array<juce::File>& folderFiles,
                                                                             const juce::StringArray& heldIds);
