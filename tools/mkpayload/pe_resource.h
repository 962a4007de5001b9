// A Windows executable's bytes (PE32 or PE32+), signed or not: its layout, its resources, and
// where its image ends (an Authenticode signature, and an installer's payload when it is carried
// after the image, sit there and change nothing of the resource table).
// Host-side and bounds-checked at every step: the file may be anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkpayload {

struct PeSection {
    std::string name;
    uint32_t virtualAddress = 0, virtualSize = 0, rawOffset = 0, rawSize = 0;
};

struct PeLayout {
    uint64_t fileHeader = 0;      // file offsets of the COFF file header,
    uint64_t optionalHeader = 0;  // file offsets of the optional header, its data directories
    uint64_t directories = 0;     // and the section table
    uint64_t sectionTable = 0;
    uint32_t directoryCount = 0;
    bool pe32Plus = false;
    uint32_t sectionAlignment = 0, fileAlignment = 0;
    std::vector<PeSection> sections;
    // The end of the last section's data in the file: what follows is no part of the image.
    uint64_t imageEnd = 0;
};

// A resource of the table: type (by name, as the resource script names it, or by number), id and
// language, and where its data is in the file.
struct PeResource {
    std::string typeName;  // "" for a numbered type
    uint16_t typeId = 0;
    uint16_t id = 0;
    uint16_t language = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
};

// True when the bytes begin like an executable ("MZ").
[[nodiscard]] bool LooksLikeExecutable(const std::vector<uint8_t>& file);

// The layout; the refusal's text, or null.
[[nodiscard]] const char* ReadPeLayout(const std::vector<uint8_t>& file, PeLayout* layout);

// Data directory `index` (2 resources, 4 the signature, 5 relocations): address (a file offset
// for the signature) and size; 0 and 0 when there is none.
void PeDirectory(const std::vector<uint8_t>& file, const PeLayout& layout, uint32_t index,
                 uint32_t* address, uint32_t* size);

// Every resource the table names by type and id (ids named by a string are left out); false
// with a reason when the table cannot be read.
[[nodiscard]] bool ListPeResources(const std::vector<uint8_t>& file, const PeLayout& layout,
                                   std::vector<PeResource>* resources, std::string* error);

// The data of the resource of the named type (as the resource script names it, "SETUP") and
// numeric id, in whatever language it has (0x0409 first). False with a reason when the file is
// not a PE file, has no resource table, or no such resource.
[[nodiscard]] bool FindPeResource(const std::vector<uint8_t>& file, const std::string& typeName,
                                  uint16_t id, std::vector<uint8_t>* data, std::string* error);

}  // namespace mkpayload
