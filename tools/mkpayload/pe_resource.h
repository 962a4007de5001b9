// Reads one resource out of a Windows executable's bytes (PE32 or PE32+), signed or not: an
// Authenticode signature sits after the sections and changes nothing of the resource table.
// Host-side and bounds-checked at every step: the file may be anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkpayload {

// True when the bytes begin like an executable ("MZ").
[[nodiscard]] bool LooksLikeExecutable(const std::vector<uint8_t>& file);

// The data of the resource of the named type (as the resource script names it, "SETUP") and
// numeric id, in whatever language it has (0x0409 first). False with a reason when the file is
// not a PE file, has no resource table, or no such resource.
[[nodiscard]] bool FindPeResource(const std::vector<uint8_t>& file, const std::string& typeName,
                                  uint16_t id, std::vector<uint8_t>* data, std::string* error);

}  // namespace mkpayload
