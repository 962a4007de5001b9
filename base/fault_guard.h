// A guard against structured exceptions that works the same in the 32-bit and the 64-bit build.
//
// gcc has no __try. RunGuarded marks the thread as guarded and installs, once per process, an
// unhandled-exception filter. The system calls that filter only for an exception that nothing
// inside the body handled itself, whatever its code: an access violation, a breakpoint, a
// RaiseException with any code, continuable or not. Code inside the body that handles its own
// exceptions (a probe that catches the fault it expects, a C++ try/catch) goes on undisturbed. The
// filter sends the thread to a landing routine that puts back what the abandoned frames left
// behind (on i686 the head of the thread's SEH chain) and jumps back into RunGuarded, which reports
// the exception. A C++ exception that leaves the body ends it the same way.
#pragma once

#include <windows.h>

namespace se {

// Runs body(context). Returns true when it returned normally, false when an exception on this
// thread ended it. Frames the exception skipped are abandoned without running destructors, so a
// guarded body keeps what the recovery path needs outside its own stack.
[[nodiscard]] bool RunGuarded(void (*body)(void*), void* context);

}  // namespace se
