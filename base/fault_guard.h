// A structured-exception guard that works the same in the 32-bit and the 64-bit build.
//
// gcc has no __try. A vectored handler sees a fault first; when the faulting thread is inside
// RunGuarded, it redirects that thread to a landing routine that jumps back to RunGuarded,
// which then reports the fault. Only faults count: system error codes (access violation,
// division by zero, illegal instruction, stack overflow...). C++ exceptions, debug output
// and other informational or warning exceptions pass on untouched.
#pragma once

#include <windows.h>

namespace se {

// Runs body(context). Returns true when it returned normally, false when a fault on this thread
// ended it. Frames the fault skipped are abandoned without running destructors, so a guarded
// body keeps what the recovery path needs outside its own stack.
[[nodiscard]] bool RunGuarded(void (*body)(void*), void* context);

// The exception codes treated as faults.
[[nodiscard]] bool IsFaultCode(DWORD code);

}  // namespace se
