#include "base/fault_guard.h"

#include <cstdint>

namespace se {
namespace {

struct GuardFrame {
    void* jump[5];  // __builtin_setjmp buffer
    GuardFrame* outer;
    uintptr_t landingStack;  // a stack address inside RunGuarded's own frame region
};

thread_local GuardFrame* t_frame = nullptr;

[[noreturn]] void LandAfterFault() {
    GuardFrame* frame = t_frame;
    t_frame = frame->outer;
    __builtin_longjmp(frame->jump, 1);
}

LONG CALLBACK FaultHandler(EXCEPTION_POINTERS* info) {
    GuardFrame* frame = t_frame;
    if (frame == nullptr || !IsFaultCode(info->ExceptionRecord->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Resume on a stack area that is known to be committed (below RunGuarded's frame, in the
    // region the abandoned body used), so even a stack overflow can land.
    CONTEXT* ctx = info->ContextRecord;
#if defined(_WIN64)
    ctx->Rsp = (frame->landingStack & ~uintptr_t{15}) - 8;
    ctx->Rip = reinterpret_cast<DWORD64>(&LandAfterFault);
#else
    ctx->Esp = (frame->landingStack & ~uintptr_t{15}) - 4;
    ctx->Eip = reinterpret_cast<DWORD>(&LandAfterFault);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

void InstallHandlerOnce() {
    static volatile LONG installed = 0;
    if (InterlockedCompareExchange(&installed, 1, 0) != 0) return;
    // Looked up at run time: Windows 2000 has no vectored handlers, only the last-chance filter.
    using AddHandler = PVOID(WINAPI*)(ULONG, PVECTORED_EXCEPTION_HANDLER);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto add = kernel ? reinterpret_cast<AddHandler>(reinterpret_cast<void*>(
                            GetProcAddress(kernel, "AddVectoredExceptionHandler")))
                      : nullptr;
    if (add != nullptr) {
        add(1, &FaultHandler);
    } else {
        SetUnhandledExceptionFilter(&FaultHandler);
    }
}

}  // namespace

bool IsFaultCode(DWORD code) {
    // Severity "error" (top two bits set) and not a customer code: C++ runtimes raise
    // customer codes (0xE06D7363) or success-severity ones (gcc's 0x20474343).
    return (code & 0xC0000000u) == 0xC0000000u && (code & 0x20000000u) == 0;
}

bool RunGuarded(void (*body)(void*), void* context) {
    InstallHandlerOnce();
    GuardFrame frame{};
    frame.outer = t_frame;
    volatile char landing[4096];  // room for LandAfterFault to run in
    landing[0] = 0;
    frame.landingStack = reinterpret_cast<uintptr_t>(&landing[2048]);
    if (__builtin_setjmp(frame.jump) != 0) {
        return false;
    }
    t_frame = &frame;
    body(context);
    t_frame = frame.outer;
    return true;
}

}  // namespace se
