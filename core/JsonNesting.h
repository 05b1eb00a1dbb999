#pragma once

#include <cstddef>

/** Deepest nesting of arrays and objects accepted in JSON from outside (the cloud service, the LAN
    link, session blobs, the page's bridge). The formats read need about a dozen levels; the JSON
    readers and writers recurse once per level, so text nested much deeper could exhaust a thread's
    stack. */
constexpr int maximumJsonNesting = 256;

/** True when no array or object in the text is nested deeper than the limit and no bracket closes
    more than was opened. Looks at brackets outside strings (double- or single-quoted) only;
    otherwise says nothing about whether the text is valid JSON. */
bool isJsonNestingWithin (const char* text, size_t length, int limit = maximumJsonNesting);
