#include <X11/Xlib.h>

/*  Xlib's default error handler ends the process. Applications built on the framework replace it,
    and hosts do for their plug-ins; a test program is neither. Without a window manager (Xvfb)
    some window hints name atoms that do not exist, which the server answers with an error. */
namespace
{
    const auto installed = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
