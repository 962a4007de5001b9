// What the progress dialog and the worker share for one run, owned by WinMain for the life of the
// process: the game's profile, the module, the cancel event, and whether the window is gone.
// Nothing else crosses the two threads.
#pragma once

#include <windows.h>

#include "base/game_profile.h"

namespace se {

struct Session {
    const GameProfile* profile = nullptr;  // read at the entry; the same for the whole run
    HINSTANCE instance = nullptr;  // the module that carries the dialog, the icon and the payload
    // Its file, where the system cannot name it (a module loaded as data); null: the system's.
    const wchar_t* file = nullptr;
    // That file, opened at the program's start and held without delete or write sharing; the
    // worker takes it over (null: it opens the file itself).
    HANDLE ownFile = nullptr;
    // Created by the dialog just before the worker starts, signalled only by its close path and
    // never reset. The worker reads it afresh at every checkpoint.
    HANDLE volatile cancelEvent = nullptr;
    // Set by the main thread once its message loop has ended: from then on the worker's display
    // calls and boxes go nowhere while it rolls back and cleans up, and the main thread waits for
    // it to end (so the process never ends in the middle of a copy or a restore).
    volatile LONG windowClosed = 0;
};

}  // namespace se
