#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What a picture download may fetch. The addresses come from the network (the cloud service's
    answers, messages relayed by the page), so they decide neither which files of this machine
    are read nor where the user's token goes. */

/** Largest picture file a download reads, far above any phone photograph (a 200-megapixel JPEG
    is about 40 MB); a larger answer counts as no answer instead of filling the host's memory. */
constexpr size_t maximumPictureBytes = (size_t) 64 << 20;

/** True for an absolute http or https address whose host and port can be read plainly. */
bool isWebAddress (const juce::String& address);

/** True when the address has the scheme, host and port of the cloud service (baseAddress), the
    only origin that may receive the user's token. */
bool hasServiceOrigin (const juce::String& address);

/** GETs a web address (isWebAddress) and returns the whole body of a complete answer, whatever its
    status. Nothing when the address is no web address, or when no complete answer of at most
    maximumPictureBytes arrived within the time-out. */
std::optional<juce::MemoryBlock> downloadPictureBytes (const juce::String& address,
                                                       const juce::String& extraHeaders,
                                                       int timeoutMilliseconds);
