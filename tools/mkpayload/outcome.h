// How every check of mkpayload ends: ok, or a message for the user.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace mkpayload {

struct Outcome {
    bool ok = true;
    std::string message;
    static Outcome Fail(std::string m) { return Outcome{false, std::move(m)}; }
};

// The C library's words for the last error.
inline std::string Errno() { return std::strerror(errno); }

}  // namespace mkpayload
