// Window tests run on a bare virtual X server without a window manager. The framework looks up
// the window-manager protocol atoms without creating them and then uses them unchecked, which a
// bare server answers with a fatal BadAtom error. Creating them once, before the framework
// starts, gives the server what any window manager would have. The connection stays open: a
// bare server forgets its atoms when its last client leaves.

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace
{
    struct WindowManagerAtoms
    {
        WindowManagerAtoms()
        {
            if (std::getenv ("DISPLAY") == nullptr)
                return;

            library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

            if (library == nullptr)
                return;

            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);

            auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<InternAtom> (dlsym (library, "XInternAtom"));

            if (openDisplay != nullptr && internAtom != nullptr)
            {
                display = openDisplay (nullptr);

                if (display != nullptr)
                {
                    for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                                              "WM_CHANGE_STATE", "WM_STATE" })
                        internAtom (display, name, 0);
                }
            }
        }

        void* library = nullptr;
        void* display = nullptr;
    };

    const WindowManagerAtoms windowManagerAtoms;
}
