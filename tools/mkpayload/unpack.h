// Writing a payload's entries out into a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkpayload/outcome.h"

namespace mkpayload {

// Writes every entry below dir with its times; refuses names that would leave dir. With a code
// page, names are converted to UTF-8 file names.
Outcome Unpack(const std::vector<uint8_t>& image, const std::string& dir,
               const std::string& codepage = "");

}  // namespace mkpayload
