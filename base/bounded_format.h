// The one way text is formatted into the program's fixed buffers.
//
// The buffer is cleared first, the result is always NUL-terminated, and a text that does not fit
// is reported instead of overrunning the buffer. Portable: the host tools use it too.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace se {

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
inline bool
FormatBounded(char* buffer, size_t capacity, const char* format, ...) {
    if (buffer == nullptr || capacity == 0) return false;
    std::memset(buffer, 0, capacity);
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, capacity, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        buffer[capacity - 1] = '\0';
        return false;
    }
    return true;
}

}  // namespace se

#define SE_FORMAT(buffer, ...) ::se::FormatBounded((buffer), sizeof(buffer), __VA_ARGS__)
