#pragma once

#include <cstddef>

/*  The web app's zip archive, compiled in as constant bytes. The build defines these in an object
    file of its own (see kelvory_add_web_archive in editor/CMakeLists.txt): the plug-in links the
    product page, the test binaries a fixture page, under the same names. */
extern "C" const unsigned char kelvoryWebArchiveData[];
extern "C" const std::size_t kelvoryWebArchiveSize;
