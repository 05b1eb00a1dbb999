#pragma once

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

/** libjpeg's error manager with the place to return to: libjpeg ends its work on damaged data by
    calling error_exit, which must not return, so ours jumps back to where the work began and that
    one call fails instead of the host. */
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] inline void leaveJpegWork (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegError*> (info->err)->jump, 1);
}
