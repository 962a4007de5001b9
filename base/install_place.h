// Where the update goes: the install directory and the start directory, made once by the
// resolution on the main thread and handed to the worker by value.
#pragma once

#include <windows.h>

#include "payload/limits.h"

namespace se {

static_assert(kPathCapacity == MAX_PATH, "paths are MAX_PATH buffers");

// Both are narrow strings in the ANSI code page, each empty or ending in a backslash, so a file's
// path is always the directory and the name joined ("%s%s").
struct InstallPlace {
    char installDirectory[kPathCapacity];
    char startDirectory[kPathCapacity];
};

}  // namespace se
