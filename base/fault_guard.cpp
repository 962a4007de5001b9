#include "base/fault_guard.h"

#include <cstdint>

namespace se {
namespace {

struct GuardFrame {
    void* jump[5];  // __builtin_setjmp buffer
    GuardFrame* outer;
    uintptr_t landingStack;  // a stack address inside RunGuarded's own frame region
    void* sehHead;           // i686: the thread's SEH chain head when the body started
};

thread_local GuardFrame* t_frame = nullptr;

#if !defined(_WIN64)
// The head of the thread's SEH chain, the first field of its TIB (fs:[0]).
void* SehHead() {
    void* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}
void SetSehHead(void* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }
#endif
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

[[noreturn]] void LandAfterException() {
    GuardFrame* frame = t_frame;
    t_frame = frame->outer;
#if !defined(_WIN64)
    // Handlers registered by the abandoned frames (system code the body called into) would
    // otherwise stay at the head of the chain, pointing into dead stack.
    SetSehHead(frame->sehHead);
#endif
    __builtin_longjmp(frame->jump, 1);
}

LONG WINAPI LastChanceFilter(EXCEPTION_POINTERS* info) {
    GuardFrame* frame = t_frame;
    if (frame == nullptr) {
        return g_previousFilter != nullptr ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
    }
    // Execution resumes in the landing routine, not where the exception was raised; that is
    // allowed for an exception raised as non-continuable too.
    info->ExceptionRecord->ExceptionFlags &= ~static_cast<DWORD>(EXCEPTION_NONCONTINUABLE);
    // Resume on a stack area known to be committed (below RunGuarded's frame, in the region the
    // abandoned body used).
    CONTEXT* ctx = info->ContextRecord;
#if defined(_WIN64)
    ctx->Rsp = (frame->landingStack & ~uintptr_t{15}) - 8;
    ctx->Rip = reinterpret_cast<DWORD64>(&LandAfterException);
#else
    ctx->Esp = (frame->landingStack & ~uintptr_t{15}) - 4;
    ctx->Eip = reinterpret_cast<DWORD>(&LandAfterException);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

void InstallFilterOnce() {
    static volatile LONG installed = 0;
    if (InterlockedCompareExchange(&installed, 1, 0) != 0) return;
    g_previousFilter = SetUnhandledExceptionFilter(&LastChanceFilter);
}

}  // namespace

bool RunGuarded(void (*body)(void*), void* context) {
    InstallFilterOnce();
    GuardFrame frame{};
    frame.outer = t_frame;
#if !defined(_WIN64)
    frame.sehHead = SehHead();
#endif
    volatile char landing[4096];  // room for LandAfterException to run in
    landing[0] = 0;
    frame.landingStack = reinterpret_cast<uintptr_t>(&landing[2048]);
    if (__builtin_setjmp(frame.jump) != 0) {
        return false;
    }
    t_frame = &frame;
    try {
        body(context);
    } catch (...) {
        t_frame = frame.outer;
        return false;
    }
    t_frame = frame.outer;
    return true;
}

}  // namespace se
