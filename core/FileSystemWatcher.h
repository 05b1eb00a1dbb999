#pragma once

#include <juce_events/juce_events.h>
#include <atomic>
#include <memory>
#include <thread>

/** Watches folders for changes (Linux inotify) on a thread of its own and reports each change
    to its listeners on the message thread. */
class FileSystemWatcher
{
public:
    enum FileSystemEvent
    {
        fileCreated,
        fileDeleted,
        fileUpdated,
        fileRenamedOldName,
        fileRenamedNewName
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void folderChanged (const juce::File&) {}
        virtual void fileChanged (const juce::File&, FileSystemEvent) {}
    };

    FileSystemWatcher();
    ~FileSystemWatcher();

    /** Starts watching a folder; returns false when it does not exist or cannot be watched. */
    bool addFolder (const juce::File& folder);
    void removeAllFolders();

    void addListener (Listener* listener)     { listeners.add (listener); }
    void removeListener (Listener* listener)  { listeners.remove (listener); }

private:
    struct Watch;

    void run();
    void deliver (const juce::File& folder, const juce::File& file, FileSystemEvent event);

    int inotifyFd = -1;
    int wakeFd = -1;
    juce::CriticalSection watchLock;
    juce::OwnedArray<Watch> watches;
    std::thread thread;
    std::atomic<bool> stopping { false };
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FileSystemWatcher)
    JUCE_DECLARE_NON_COPYABLE (FileSystemWatcher)
};
