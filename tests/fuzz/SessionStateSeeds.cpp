/*
 * Saves the state blobs of three real instances as fuzzing seeds. The first is a default instance.
 * The second has folder and track names and two pictures. The third is in mode 1 with a selected
 * project, version and track, a projects tree and a matching picture. Each instance lives in its
 * own block, so it is destroyed before the next one starts.
 */
#include "tests/fuzz/FuzzEnvironment.h"
#include "tests/support/SessionBlobs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

using namespace session_blobs;

/** kelvory_fuzz_session_seeds DIR: writes blobs saved by real instances in each mode into DIR. */
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kelvory_fuzz_session_seeds DIR" << std::endl;
        return 2;
    }

    // Declared before the JUCE initialiser, so JUCE shuts down before the scratch folder is
    // deleted.
    fuzzing::ScratchHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    const auto write = [&folder] (const char* name, const juce::MemoryBlock& blob)
    {
        folder.getChildFile (name).replaceWithData (blob.getData(), blob.getSize());
    };

    // Small pictures keep the seeds short, which is what the fuzzer mutates best.
    const auto red = makeJpeg (8, 8, juce::Colours::red);
    // An 8 by 16 picture next to the 8 by 8 one keeps a non-square case among the seeds.
    const auto blue = makeJpeg (8, 16, juce::Colours::blue);

    {
        KelvoryAudioProcessor fresh;
        write ("fresh.blob", save (fresh));
    }

    {
        KelvoryAudioProcessor local;
        local.setStateProperty ("localFolderName", "Session 1");
        local.setStateProperty ("localTrackTitle", "Track");
        addPicture (local, "a-1", red, makeRecord (0, "Mic"));
        addPicture (local, "b-2", blue, makeRecord (1));
        write ("local.blob", save (local));
    }

    {
        KelvoryAudioProcessor cloud;
        cloud.setStateProperty ("mode", 1);
        cloud.setStateProperty ("selectedProjectId", "p1");
        cloud.setStateProperty ("selectedVersionId", "v1");
        cloud.setStateProperty ("selectedTrackId", "t1");
        cloud.projects = nlohmann::json::parse (R"({"projects":{"p1":{"id":"p1","title":"Album","versions":{"v1":{
            "id":"v1","inserted_at":"2026-01-01T00:00:00Z","tracks":{"t1":{"id":"t1","title":"Bass","items":{
            "x1":{"id":"x1","type":"picture","position":0,"description":null,"inserted_at":"2026-01-02T00:00:00Z",
            "url":{"full":"https://example.invalid/x1.jpg"}}}}}}}}}})");
        // The picture id matches the x1 item in the projects tree above.
        addPicture (cloud, "x1", red);
        write ("cloud.blob", save (cloud));
    }

    // Posted messages run, and shutdown-deleted singletons go, before the initialiser ends JUCE.
    fuzzing::dispatchPendingMessages();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
