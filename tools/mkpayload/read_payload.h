// Reading a payload as the installer's reader does: a gzip file, a raw merge data file, or a
// built installer (signed or not), whose payload resource is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload/payload_version.h"
#include "tools/mkpayload/outcome.h"

namespace mkpayload {

// Where a payload was read from, besides its merge data file.
struct PayloadSource {
    uint64_t payloadSize = 0;      // the payload as stored (the file's size, or the resource's)
    std::string codepage;          // recorded in its gzip header; "" when there is none
    bool executable = false;       // read out of a built installer
    std::string profile;           // that installer's profile (JSON); "" when built without one
    std::string payloadSha256;     // of the payload as stored (hex): what the installer's log names
    se::PayloadVersions versions;  // what its gzip header records
};

// Reads a payload into memory as the installer's reader does: a gzip file, a raw merge data file,
// or a built installer (signed or not), whose payload resource is read. `source`, when given,
// receives where it came from.
Outcome ReadPayload(const std::string& path, std::vector<uint8_t>* image,
                    PayloadSource* source = nullptr);

}  // namespace mkpayload
