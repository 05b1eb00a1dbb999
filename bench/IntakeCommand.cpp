// kelvory_intake IN OUT: the local picture store's intake of one photo file as a whole command,
// to be timed against other tools doing the same work on the same file. The file arrives as a
// phone posts it (a JPEG data URL); the thumbnail the store keeps (2268 px, JPEG 0.9, upright) is
// written to OUT. Exit status 1 when the store refuses the picture.
#include "core/KelvoryAudioProcessor.h"
#include "core/PictureEncoding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: kelvory_intake IN OUT\n");
        return 2;
    }

    const auto home = juce::File::createTempFile ("kelvory-intake-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 1;

    {
        juce::ScopedJuceInitialiser_GUI juce;

        juce::MemoryBlock photo;

        if (juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])).loadFileAsData (photo))
        {
            KelvoryAudioProcessor processor;
            processor.setStateProperty ("mode", 2);
            processor.setSetting ("localSave", "0");
            processor.setSetting ("resize", "1");
            processor.setSetting ("resizeMaxDimensionLocal", "2268");

            const auto url = jpegDataUrl (photo.getData(), photo.getSize());

            if (processor.addLocalPicture ("intake", url, nullptr))
            {
                const auto stored = processor.cachedPictures.at ("intake");
                juce::MemoryOutputStream bytes;
                juce::Base64::convertFromBase64 (bytes, stored.fromFirstOccurrenceOf (",", false, false));
                result = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])
                             .replaceWithData (bytes.getData(), bytes.getDataSize()) ? 0 : 1;
            }
        }
    }

    juce::DeletedAtShutdown::deleteAll();
    home.deleteRecursively();
    return result;
}
