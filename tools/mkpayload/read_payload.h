// Reading a payload as the installer's reader does: a gzip file, a raw merge data file, or a
// built installer (signed or not), whose payload resource is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkpayload/outcome.h"

namespace mkpayload {

// Reads a payload into memory as the installer's reader does: a gzip file, a raw merge data file,
// or a built installer (signed or not), whose payload resource is read. payloadSize, when given,
// receives the size of the payload as stored (the file's, or the resource's); codepage, when
// given, the code page recorded in its gzip header ("" when there is none).
Outcome ReadPayload(const std::string& path, std::vector<uint8_t>* image,
                    uint64_t* payloadSize = nullptr, std::string* codepage = nullptr);

}  // namespace mkpayload
