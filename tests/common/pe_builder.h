// A minimal 32-bit PE file with one resource of a named type, for the host tests of mkpayload's
// resource reader and the fuzz corpus. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testdata {

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Headers, one section ".rsrc" at RVA 0x1000 (file offset 0x200) holding a resource directory
// with type `typeName`, id `id`, language `language`, and the data.
inline std::vector<uint8_t> BuildPe(const std::string& typeName, uint16_t id,
                                    const std::string& data, uint16_t language = 0x0409) {
    const uint32_t rsrcRva = 0x1000, rsrcFile = 0x200;
    // Layout inside the section: root dir + 1 entry (24), type dir + 1 entry (24), id dir + 1
    // entry (24), data entry (16), type name, then the data.
    const uint32_t typeDir = 24, idDir = 48, dataEntry = 72, name = 88;
    const uint32_t dataAt = (name + 2 + 2 * static_cast<uint32_t>(typeName.size()) + 3) & ~3u;
    const uint32_t sectionSize = dataAt + static_cast<uint32_t>(data.size());
    std::vector<uint8_t> b(rsrcFile + sectionSize, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 0x40);
    Put32(b, 0x40, 0x00004550);  // "PE\0\0"
    Put16(b, 0x44, 0x14C);       // i386
    Put16(b, 0x46, 1);           // one section
    Put16(b, 0x54, 224);         // optional header size
    const size_t opt = 0x58;
    Put16(b, opt, 0x10B);
    Put32(b, opt + 92, 16);  // data directories
    Put32(b, opt + 96 + 16, rsrcRva);
    Put32(b, opt + 96 + 20, sectionSize);
    const size_t section = opt + 224;
    std::copy(std::begin(".rsrc"), std::end(".rsrc") - 1, b.begin() + static_cast<long>(section));
    Put32(b, section + 8, sectionSize);
    Put32(b, section + 12, rsrcRva);
    Put32(b, section + 16, sectionSize);
    Put32(b, section + 20, rsrcFile);
    const size_t r = rsrcFile;
    Put16(b, r + 12, 1);  // one named entry
    Put32(b, r + 16, 0x80000000u | name);
    Put32(b, r + 20, 0x80000000u | typeDir);
    Put16(b, r + typeDir + 14, 1);  // one id entry
    Put32(b, r + typeDir + 16, id);
    Put32(b, r + typeDir + 20, 0x80000000u | idDir);
    Put16(b, r + idDir + 14, 1);
    Put32(b, r + idDir + 16, language);
    Put32(b, r + idDir + 20, dataEntry);
    Put32(b, r + dataEntry, rsrcRva + dataAt);
    Put32(b, r + dataEntry + 4, static_cast<uint32_t>(data.size()));
    Put16(b, r + name, static_cast<uint16_t>(typeName.size()));
    for (size_t i = 0; i < typeName.size(); ++i) {
        Put16(b, r + name + 2 + 2 * i, static_cast<unsigned char>(typeName[i]));
    }
    std::copy(data.begin(), data.end(), b.begin() + static_cast<long>(r + dataAt));
    return b;
}

}  // namespace testdata
