#include "tools/mkpayload/pe_resource.h"

#include <cctype>

namespace mkpayload {
namespace {

class Reader {
  public:
    explicit Reader(const std::vector<uint8_t>& bytes) : b_(bytes) {}
    bool Has(uint64_t offset, uint64_t size) const { return offset + size <= b_.size(); }
    uint16_t U16(uint64_t o) const {
        return Has(o, 2) ? static_cast<uint16_t>(b_[o] | b_[o + 1] << 8) : 0;
    }
    uint32_t U32(uint64_t o) const {
        return Has(o, 4) ? static_cast<uint32_t>(b_[o]) | static_cast<uint32_t>(b_[o + 1]) << 8 |
                               static_cast<uint32_t>(b_[o + 2]) << 16 |
                               static_cast<uint32_t>(b_[o + 3]) << 24
                         : 0;
    }

  private:
    const std::vector<uint8_t>& b_;
};

struct Section {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// Where a relative virtual address lies in the file, or false.
bool FileOffset(const std::vector<Section>& sections, uint32_t rva, uint64_t* offset) {
    for (const Section& s : sections) {
        const uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
            const uint32_t into = rva - s.virtualAddress;
            if (into >= s.rawSize) return false;  // in memory only, not in the file
            *offset = uint64_t{s.rawOffset} + into;
            return true;
        }
    }
    return false;
}

// The section table and the resource table's address; the refusal's text, or null.
const char* ReadLayout(const std::vector<uint8_t>& file, const Reader& r,
                       std::vector<Section>* sections, uint32_t* resourceRva) {
    if (!LooksLikeExecutable(file) || !r.Has(0x3C, 4)) return "not a Windows executable";
    const uint64_t pe = r.U32(0x3C);
    if (!r.Has(pe, 24) || r.U32(pe) != 0x00004550) return "not a PE file";
    const uint16_t sectionCount = r.U16(pe + 6);
    const uint16_t optionalSize = r.U16(pe + 20);
    const uint64_t optional = pe + 24;
    const uint16_t magic = r.U16(optional);
    if (magic != 0x10B && magic != 0x20B) return "an unknown kind of PE file";
    const uint64_t directories = optional + (magic == 0x10B ? 96 : 112);
    const uint32_t directoryCount = r.U32(optional + (magic == 0x10B ? 92 : 108));
    if (directoryCount < 3 || !r.Has(directories + 16, 8)) return "no resource table";
    *resourceRva = r.U32(directories + 16);
    if (*resourceRva == 0) return "no resource table";
    const uint64_t table = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = table + 40u * i;
        if (!r.Has(s, 40)) return "the section table runs past the end of the file";
        sections->push_back({r.U32(s + 12), r.U32(s + 8), r.U32(s + 20), r.U32(s + 16)});
    }
    return nullptr;
}

// The resource tree at `base` in the file: level 1 the type (by name here), level 2 the id,
// level 3 the language. An entry's target with the top bit set is a directory below base,
// without it a data entry.
class ResourceTree {
  public:
    ResourceTree(const Reader& r, uint64_t base) : r_(r), base_(base) {}

    // The data entry of type `typeName`, id `id`: English (0x0409) where there is one, else the
    // first language; the refusal's text, or null.
    const char* Find(const std::string& typeName, uint16_t id, uint64_t* dataEntry) const {
        uint64_t typeDir = 0, idDir = 0;
        if (!Entries(base_, [&](uint32_t name, uint32_t target) {
                if (!NameIs(name, typeName) || !IsDirectory(target)) return false;
                typeDir = Below(target);
                return true;
            })) {
            return "no resource of that type";
        }
        if (!Entries(typeDir, [&](uint32_t name, uint32_t target) {
                if (name != id || !IsDirectory(target)) return false;
                idDir = Below(target);
                return true;
            })) {
            return "no resource of that id";
        }
        bool english = false;
        *dataEntry = 0;
        (void)Entries(idDir, [&](uint32_t language, uint32_t target) {
            if (IsDirectory(target) || english) return false;
            *dataEntry = base_ + target;
            english = language == 0x0409;
            return english;
        });
        return *dataEntry == 0 || !r_.Has(*dataEntry, 16) ? "the resource has no data" : nullptr;
    }

  private:
    static bool IsDirectory(uint32_t target) { return (target & 0x80000000u) != 0; }
    uint64_t Below(uint32_t target) const { return base_ + (target & 0x7FFFFFFFu); }

    // Calls visit(name, target) for each entry of the directory at `dir` until one says true.
    template <typename Visit>
    bool Entries(uint64_t dir, Visit&& visit) const {
        if (!r_.Has(dir, 16)) return false;
        const uint32_t count = uint32_t{r_.U16(dir + 12)} + r_.U16(dir + 14);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t e = dir + 16 + 8ull * i;
            if (!r_.Has(e, 8)) return false;
            if (visit(r_.U32(e), r_.U32(e + 4))) return true;
        }
        return false;
    }

    bool NameIs(uint32_t name, const std::string& typeName) const {
        if ((name & 0x80000000u) == 0) return false;
        const uint64_t s = Below(name);
        const uint16_t length = r_.U16(s);
        if (length != typeName.size() || !r_.Has(s + 2, 2ull * length)) return false;
        for (uint16_t i = 0; i < length; ++i) {
            const uint16_t c = r_.U16(s + 2 + 2ull * i);
            // Resource scripts store type names in capitals; compare without regard to case.
            if (c > 0x7F ||
                std::toupper(c) != std::toupper(static_cast<unsigned char>(typeName[i]))) {
                return false;
            }
        }
        return true;
    }

    const Reader& r_;
    uint64_t base_;
};

}  // namespace

bool LooksLikeExecutable(const std::vector<uint8_t>& file) {
    return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

bool FindPeResource(const std::vector<uint8_t>& file, const std::string& typeName, uint16_t id,
                    std::vector<uint8_t>* data, std::string* error) {
    const Reader r(file);
    const auto fail = [&](const char* why) {
        *error = why;
        return false;
    };
    std::vector<Section> sections;
    uint32_t resourceRva = 0;
    if (const char* why = ReadLayout(file, r, &sections, &resourceRva)) return fail(why);
    uint64_t base = 0;
    if (!FileOffset(sections, resourceRva, &base)) {
        return fail("the resource table is not in the file");
    }
    uint64_t dataEntry = 0;
    if (const char* why = ResourceTree(r, base).Find(typeName, id, &dataEntry)) return fail(why);
    const uint32_t dataRva = r.U32(dataEntry), size = r.U32(dataEntry + 4);
    uint64_t offset = 0;
    if (!FileOffset(sections, dataRva, &offset) || !r.Has(offset, size)) {
        return fail("the resource's data is not in the file");
    }
    data->assign(file.begin() + static_cast<long>(offset),
                 file.begin() + static_cast<long>(offset + size));
    return true;
}

}  // namespace mkpayload
