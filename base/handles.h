// Move-only owners for Win32 handles.
//
// Two kinds stay apart: handles whose "none" is null (events, threads, processes, LocalAlloc
// blocks) and file handles, which count as failed when 0 or INVALID_HANDLE_VALUE. Copying is
// deleted on purpose: a copyable wrapper is how a handle gets closed twice.
#pragma once

#include <windows.h>

#include <utility>

namespace se {

template <typename Traits>
class UniqueAny {
  public:
    using Handle = typename Traits::Handle;

    UniqueAny() = default;
    explicit UniqueAny(Handle h) : h_(h) {}
    ~UniqueAny() { reset(); }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : h_(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    [[nodiscard]] Handle get() const { return h_; }
    [[nodiscard]] bool valid() const { return Traits::IsValid(h_); }
    explicit operator bool() const { return valid(); }

    [[nodiscard]] Handle release() {
        Handle h = h_;
        h_ = Traits::None();
        return h;
    }
    void reset(Handle h = Traits::None()) {
        if (Traits::IsValid(h_)) Traits::Close(h_);
        h_ = h;
    }

  private:
    Handle h_ = Traits::None();
};

struct NullHandleTraits {
    using Handle = HANDLE;
    static Handle None() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { CloseHandle(h); }
};

struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle None() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { CloseHandle(h); }
};

struct LocalTraits {
    using Handle = HLOCAL;
    static Handle None() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { LocalFree(h); }
};

using UniqueHandle = UniqueAny<NullHandleTraits>;  // events, threads, processes
using UniqueFile = UniqueAny<FileHandleTraits>;    // CreateFileA results
using UniqueLocal = UniqueAny<LocalTraits>;        // LocalAlloc blocks

// A LocalAlloc block seen as an array of T; null when none.
template <typename T>
[[nodiscard]] T* LocalAs(const UniqueLocal& block) {
    return static_cast<T*>(block.get());
}

}  // namespace se
