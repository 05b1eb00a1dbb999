/*
 * Watches folders through one inotify descriptor, read by a background thread that the constructor
 * starts, and posts each event to the message thread for the listeners. The thread blocks in poll
 * on the inotify descriptor and on an eventfd. The destructor sets the stop flag, writes to the
 * eventfd to wake the thread, joins it, and only then closes both descriptors. Watched folders are
 * listed by watch descriptor under watchLock, which the thread also takes to map each event back
 * to its folder. Posted callbacks hold a weak reference, so any that run after destruction do
 * nothing.
 */
#include "core/FileSystemWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

struct FileSystemWatcher::Watch
{
    int descriptor;
    juce::File folder;
};

FileSystemWatcher::FileSystemWatcher()
{
    inotifyFd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    wakeFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    // When either descriptor cannot be made, no thread runs; addFolder refuses every folder when
    // the inotify descriptor failed.
    if (inotifyFd >= 0 && wakeFd >= 0)
        thread = std::thread ([this] { run(); });
}

FileSystemWatcher::~FileSystemWatcher()
{
    stopping = true;

    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write (wakeFd, &one, sizeof (one));
    }

    if (thread.joinable())
        thread.join();

    // Cleared here, before the members are destroyed, so callbacks still queued on the message
    // thread find a null reference.
    masterReference.clear();

    if (inotifyFd >= 0) ::close (inotifyFd);
    if (wakeFd >= 0)    ::close (wakeFd);
}

bool FileSystemWatcher::addFolder (const juce::File& folder)
{
    if (inotifyFd < 0 || ! folder.isDirectory())
        return false;

    const auto mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
                    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    const auto descriptor = inotify_add_watch (inotifyFd, folder.getFullPathName().toRawUTF8(), mask);

    if (descriptor < 0)
        return false;

    const juce::ScopedLock sl (watchLock);

    // inotify returns the existing descriptor when a folder already watched is added again, so a
    // repeat succeeds without adding a second entry.
    for (auto* w : watches)
        if (w->descriptor == descriptor)
            return true;

    watches.add (new Watch { descriptor, folder });
    return true;
}

void FileSystemWatcher::removeAllFolders()
{
    const juce::ScopedLock sl (watchLock);

    // Each watch is removed from the kernel before its entry goes. Later events for those
    // descriptors then find no folder and are skipped.
    for (auto* w : watches)
        inotify_rm_watch (inotifyFd, w->descriptor);

    watches.clear();
}

void FileSystemWatcher::run()
{
    // Aligned so that each event can be read in place as an inotify_event.
    alignas (inotify_event) char buffer[16384];

    while (! stopping)
    {
        pollfd fds[2] = { { inotifyFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }

        // A wake from the eventfd alone loops back to test the stop flag. The eventfd is never
        // read, so it stays readable.
        if (stopping || (fds[0].revents & POLLIN) == 0)
            continue;

        // Reads until the non-blocking descriptor is drained; read then returns -1 with EAGAIN,
        // which ends this loop.
        for (;;)
        {
            const auto length = ::read (inotifyFd, buffer, sizeof (buffer));

            if (length <= 0)
                break;

            for (ssize_t offset = 0; offset + (ssize_t) sizeof (inotify_event) <= length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                // Each record is the fixed header followed by len bytes of name, so the offset
                // moves past both. A record that runs past the bytes read ends the batch.
                offset += (ssize_t) sizeof (inotify_event) + event->len;

                if (offset > length)
                    break;

                juce::File folder;
                {
                    const juce::ScopedLock sl (watchLock);

                    for (auto* w : watches)
                        if (w->descriptor == event->wd)
                            folder = w->folder;
                }

                // Events for a descriptor no longer listed, such as IN_IGNORED after a removal,
                // have no folder and are dropped.
                if (folder == juce::File())
                    continue;

                // Events on the watched folder itself carry no name and are reported with the
                // folder as the file.
                const auto file = event->len > 0 ? folder.getChildFile (juce::String::fromUTF8 (event->name))
                                                 : folder;
                // The first matching flag wins, in this order. Modify, close-after-write,
                // attribute and self events all count as updates.
                const auto kind = (event->mask & IN_CREATE)      ? fileCreated
                                : (event->mask & IN_DELETE)      ? fileDeleted
                                : (event->mask & IN_MOVED_FROM)  ? fileRenamedOldName
                                : (event->mask & IN_MOVED_TO)    ? fileRenamedNewName
                                                                 : fileUpdated;
                deliver (folder, file, kind);
            }
        }
    }
}

void FileSystemWatcher::deliver (const juce::File& folder, const juce::File& file, FileSystemEvent event)
{
    // The folder, the file and the event are captured by value, because this runs on the watcher
    // thread and the references passed in do not outlive the call.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<FileSystemWatcher> (this), folder, file, event]
    {
        if (auto* watcher = weak.get())
        {
            // For each event, every listener hears fileChanged first and then folderChanged for
            // the event's folder.
            watcher->listeners.call ([&] (Listener& l) { l.fileChanged (file, event); });
            watcher->listeners.call ([&] (Listener& l) { l.folderChanged (folder); });
        }
    });
}
