/*
 * Keeps one process-wide list of open page root addresses behind a single mutex, so add, remove
 * and get can run from any thread. get returns a copy taken under the lock. The exported function
 * joins that copy with newlines and returns its full UTF-8 byte length, so a caller can first pass
 * a null buffer to learn the size.
 */
#include "editor/OpenPageAddresses.h"

#include <mutex>

namespace
{
    std::mutex addressesLock;

    juce::StringArray& addresses()
    {
        // A function-local static, built on first call.
        static juce::StringArray list;
        return list;
    }
}

void OpenPageAddresses::add (const juce::String& rootAddress)
{
    const std::lock_guard<std::mutex> lock (addressesLock);
    addresses().add (rootAddress);
}

void OpenPageAddresses::remove (const juce::String& rootAddress)
{
    const std::lock_guard<std::mutex> lock (addressesLock);
    // removeString drops every equal entry, so an address added twice goes on one removal.
    addresses().removeString (rootAddress);
}

juce::StringArray OpenPageAddresses::get()
{
    const std::lock_guard<std::mutex> lock (addressesLock);
    return addresses();
}

int kelvoryOpenPageAddresses (char* buffer, int bufferSize)
{
    const auto text = OpenPageAddresses::get().joinIntoString ("\n");
    // The length excludes the terminator: "a\nbc" returns 4 and needs a five-byte buffer to arrive
    // whole.
    const auto length = (int) text.getNumBytesAsUTF8();

    if (buffer != nullptr && bufferSize > 0)
        text.copyToUTF8 (buffer, (size_t) bufferSize);

    return length;
}
