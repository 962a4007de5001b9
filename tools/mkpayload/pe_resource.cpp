/*
 * Reads a Windows executable held in memory: first its headers, then its three-level resource
 * tree, then the bytes of one resource. ReadPeLayout has to succeed first, because PeDirectory and
 * ListPeResources work from the file offsets and sections it stores. FindPeResource chains the
 * steps: layout, list, choice by type, id and language, and a copy of the data. Headers and tree
 * are read as numbers through Reader, which answers 0 for a number the buffer does not hold whole,
 * so a cut-off table ends in a refusal text.
 */
#include "tools/mkpayload/pe_resource.h"

#include <cctype>
#include <cstdlib>

#include "payload/little_endian.h"
#include "payload/pe_format.h"

namespace mkpayload {
namespace {

// Keeps a reference to the bytes, not a copy: the vector must outlive the Reader, and ResourceTree
// in turn refers to the Reader.
class Reader {
  public:
    explicit Reader(const std::vector<uint8_t>& bytes) : b_(bytes) {}
    // Both operands have 64 bits, so an offset taken from a 32-bit field, such as 0xFFFFFFFF + 4,
    // does not wrap to a small sum and pass.
    bool Has(uint64_t offset, uint64_t size) const { return offset + size <= b_.size(); }
    // A number the file does not hold whole reads as 0.
    uint16_t U16(uint64_t o) const { return Has(o, 2) ? se::LoadU16(&b_[o]) : 0; }
    uint32_t U32(uint64_t o) const { return Has(o, 4) ? se::LoadU32(&b_[o]) : 0; }

  private:
    const std::vector<uint8_t>& b_;
};

// Where a relative virtual address lies in the file, or false.
bool FileOffset(const std::vector<PeSection>& sections, uint32_t rva, uint64_t* offset) {
    for (const PeSection& s : sections) {
        // Either size may be the larger: file alignment pads the raw size, zero-filled memory
        // extends the virtual one. With address 0x3000, raw size 0x200 at 0x800 and virtual size
        // 0x1000, rva 0x3010 gives offset 0x810, while 0x3400 is found in the section but refused
        // as memory only.
        const uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        // The first comparison keeps the unsigned subtraction from wrapping, and subtracting
        // avoids the 32-bit overflow that virtualAddress + extent could have.
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
            const uint32_t into = rva - s.virtualAddress;
            if (into >= s.rawSize) return false;  // in memory only, not in the file
            *offset = uint64_t{s.rawOffset} + into;
            return true;
        }
    }
    return false;
}

bool IsDirectory(uint32_t target) { return (target & 0x80000000u) != 0; }

// The resource tree at `base` in the file: level 1 the type, level 2 the id, level 3 the
// language. An entry's target with the top bit set is a directory below base, without it a data
// entry; a name with the top bit set is a string below base.
class ResourceTree {
  public:
    ResourceTree(const Reader& r, uint64_t base) : r_(r), base_(base) {}

    // Calls visit(name, target) for each entry of the directory at `dir`; false when the
    // directory runs past the file.
    template <typename Visit>
    bool Entries(uint64_t dir, Visit&& visit) const {
        if (!r_.Has(dir, 16)) return false;
        // The 16-byte directory header counts named entries at 12 and numbered ones at 14. The sum
        // is widened to 32 bits because two 16-bit counts can reach 131070.
        const uint32_t count = uint32_t{r_.U16(dir + 12)} + r_.U16(dir + 14);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t e = dir + 16 + 8ull * i;
            // Entries before the cut have already been visited, so after false the caller must
            // discard what its callback gathered.
            if (!r_.Has(e, 8)) return false;
            visit(r_.U32(e), r_.U32(e + 4));
        }
        return true;
    }

    // Dropping the flag bit lets a directory target and a name share this: 0x80000018 lies at base
    // + 0x18.
    uint64_t Below(uint32_t target) const { return base_ + (target & 0x7FFFFFFFu); }

    // A named entry's name, in capitals as resource scripts store type names; false for a name
    // that is no plain ASCII or runs past the file.
    bool Name(uint32_t name, std::string* text) const {
        const uint64_t s = Below(name);
        const uint16_t length = r_.U16(s);
        // The text is a 16-bit count followed by that many UTF-16 units, with no terminator. A
        // count past the file reads as 0, and s + 2 is then past the end too, so this test still
        // refuses it.
        if (!r_.Has(s + 2, 2ull * length)) return false;
        text->clear();
        for (uint16_t i = 0; i < length; ++i) {
            const uint16_t c = r_.U16(s + 2 + 2ull * i);
            if (c == 0 || c > 0x7F) return false;
            text->push_back(static_cast<char>(std::toupper(c)));
        }
        return true;
    }

  private:
    const Reader& r_;
    uint64_t base_;
};

}  // namespace

bool LooksLikeExecutable(const std::vector<uint8_t>& file) {
    return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

// Fills the layout in file order and stops at the first refusal, so the layout is complete only
// when null is returned. The refusals are string literals and need no freeing.
const char* ReadPeLayout(const std::vector<uint8_t>& file, PeLayout* layout) {
    const Reader r(file);
    if (!LooksLikeExecutable(file) || !r.Has(se::kPeOffsetField, 4)) {
        return "not a Windows executable";
    }
    const uint64_t pe = r.U32(se::kPeOffsetField);
    if (!r.Has(pe, 4 + se::kCoffHeaderSize) || r.U32(pe) != se::kPeSignature) {
        return "not a PE file";
    }
    layout->fileHeader = pe + 4;
    const uint16_t sectionCount = r.U16(layout->fileHeader + 2);
    const uint16_t optionalSize = r.U16(layout->fileHeader + 16);
    const uint64_t optional = layout->fileHeader + se::kCoffHeaderSize;
    // Past the end of the file this reads as 0, which is neither magic and is refused below.
    const uint16_t magic = r.U16(optional);
    if (magic != se::kPe32Magic && magic != se::kPe32PlusMagic) {
        return "an unknown kind of PE file";
    }
    layout->pe32Plus = magic == se::kPe32PlusMagic;
    layout->optionalHeader = optional;
    layout->sectionAlignment = r.U32(optional + se::kSectionAlignmentField);
    layout->fileAlignment = r.U32(optional + se::kFileAlignmentField);
    layout->directories = optional + se::DirectoriesAt(layout->pe32Plus);
    layout->directoryCount = r.U32(optional + se::DirectoryCountAt(layout->pe32Plus));
    // The section table starts where the declared optional header ends, so the directories must
    // not reach beyond it. In PE32 they start at 96: sixteen of 8 bytes end at 224, the least
    // optionalSize that holds them all.
    if (layout->directoryCount > 16 ||
        layout->directories + uint64_t{se::kDirectorySize} * layout->directoryCount >
            optional + optionalSize) {
        return "the data directories run past the optional header";
    }
    layout->sectionTable = optional + optionalSize;
    layout->sections.clear();
    layout->imageEnd = 0;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = layout->sectionTable + uint64_t{se::kSectionHeaderSize} * i;
        if (!r.Has(s, se::kSectionHeaderSize)) {
            return "the section table runs past the end of the file";
        }
        PeSection section;
        // A name that uses all eight bytes has no NUL, hence the count beside the NUL test.
        for (int c = 0; c < 8 && file[s + c] != 0; ++c)
            section.name.push_back(static_cast<char>(file[s + c]));
        // A longer name ("/4") is in the COFF string table, after the symbols.
        if (section.name.size() > 1 && section.name[0] == '/') {
            // Symbols take 18 bytes each and the string table follows them. With the table at
            // 0x1000 and 10 symbols, strings start at 0x10B4 and "/4" names the text at 0x10B8.
            const uint64_t strings = r.U32(layout->fileHeader + se::kSymbolTableField) +
                                     18ull * r.U32(layout->fileHeader + se::kSymbolCountField);
            uint64_t at = strings + std::strtoull(section.name.c_str() + 1, nullptr, 10);
            section.name.clear();
            for (; r.Has(at, 1) && file[at] != 0 && section.name.size() < 256; ++at) {
                section.name.push_back(static_cast<char>(file[at]));
            }
        }
        section.virtualSize = r.U32(s + 8);
        section.virtualAddress = r.U32(s + 12);
        section.rawSize = r.U32(s + 16);
        section.rawOffset = r.U32(s + 20);
        // A section without file data has no end in the file. The others are compared by their
        // ends, not their order, so imageEnd is the furthest one.
        if (section.rawSize != 0 &&
            uint64_t{section.rawOffset} + section.rawSize > layout->imageEnd) {
            layout->imageEnd = uint64_t{section.rawOffset} + section.rawSize;
        }
        layout->sections.push_back(section);
    }
    return nullptr;
}

void PeDirectory(const std::vector<uint8_t>& file, const PeLayout& layout, uint32_t index,
                 uint32_t* address, uint32_t* size) {
    const Reader r(file);
    // Computed before the index is checked, but read only when the index is below directoryCount.
    const uint64_t at = layout.directories + uint64_t{se::kDirectorySize} * index;
    *address = index < layout.directoryCount ? r.U32(at) : 0;
    *size = index < layout.directoryCount ? r.U32(at + 4) : 0;
}

// The visitors cannot stop the walk, so they record failures in ok, dataInFile and visits, which
// are judged once it is over. After false, *resources may hold part of the list.
bool ListPeResources(const std::vector<uint8_t>& file, const PeLayout& layout,
                     std::vector<PeResource>* resources, std::string* error) {
    const Reader r(file);
    uint32_t rva = 0, size = 0;
    PeDirectory(file, layout, 2, &rva, &size);
    uint64_t base = 0;
    if (rva == 0) {
        *error = "no resource table";
        return false;
    }
    if (!FileOffset(layout.sections, rva, &base)) {
        *error = "the resource table is not in the file";
        return false;
    }
    const ResourceTree tree(r, base);
    bool ok = true, dataInFile = true;
    // One budget for the id and language entries of the whole tree. Past 100000 the callbacks
    // return without descending, and the test after the walk refuses the table.
    size_t visits = 0;
    resources->clear();
    const auto visitTypes = [&](uint32_t typeName, uint32_t typeTarget) {
        PeResource type;
        if (IsDirectory(typeName)) {
            ok = ok && tree.Name(typeName, &type.typeName);
        } else {
            type.typeId = static_cast<uint16_t>(typeName);
        }
        if (!IsDirectory(typeTarget)) return;
        const bool ids = tree.Entries(tree.Below(typeTarget), [&](uint32_t id, uint32_t idTarget) {
            if (IsDirectory(id) || !IsDirectory(idTarget) || ++visits > 100000) return;
            const bool languages =
                tree.Entries(tree.Below(idTarget), [&](uint32_t language, uint32_t target) {
                    // A table that loops or fans out without end is no table.
                    if (IsDirectory(target) || ++visits > 100000) return;
                    // Directory and data entry offsets count from base, but the data's address
                    // inside the entry is a relative virtual address and goes through FileOffset
                    // again.
                    const uint64_t entry = base + target;
                    PeResource found = type;
                    found.id = static_cast<uint16_t>(id);
                    found.language = static_cast<uint16_t>(language);
                    found.size = r.U32(entry + 4);
                    // FileOffset vouches for the first byte alone, so the whole length is tested
                    // as well.
                    if (!r.Has(entry, 16) ||
                        !FileOffset(layout.sections, r.U32(entry), &found.offset) ||
                        !r.Has(found.offset, found.size)) {
                        dataInFile = false;
                        return;
                    }
                    resources->push_back(found);
                });
            ok = languages && ok;
        });
        ok = ids && ok;
    };
    const bool types = tree.Entries(base, visitTypes);
    if (!types || !ok || visits > 100000) {
        *error = "the resource table runs past the end of the file";
        return false;
    }
    if (!dataInFile) {
        *error = "the resource's data is not in the file";
        return false;
    }
    return true;
}

bool FindPeResource(const std::vector<uint8_t>& file, const std::string& typeName, uint16_t id,
                    std::vector<uint8_t>* data, std::string* error) {
    PeLayout layout;
    if (const char* why = ReadPeLayout(file, &layout)) {
        *error = why;
        return false;
    }
    std::vector<PeResource> resources;
    if (!ListPeResources(file, layout, &resources, error)) return false;
    std::string upper;
    for (char c : typeName)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const PeResource* chosen = nullptr;
    bool ofType = false;
    for (const PeResource& res : resources) {
        // A numbered type has an empty name; the first test keeps an empty request from matching
        // it.
        if (res.typeName.empty() || res.typeName != upper) continue;
        ofType = true;
        if (res.id != id) continue;
        // The first match stands until 0x0409 replaces it: 0x0412, 0x0409, 0x0411 gives 0x0409,
        // and without that one 0x0412 stays.
        if (chosen == nullptr || res.language == 0x0409) chosen = &res;
    }
    if (chosen == nullptr) {
        *error = ofType ? "no resource of that id" : "no resource of that type";
        return false;
    }
    // ListPeResources kept only resources whose whole range lies in the file, so both iterators
    // are inside it.
    data->assign(file.begin() + static_cast<long>(chosen->offset),
                 file.begin() + static_cast<long>(chosen->offset + chosen->size));
    return true;
}

}  // namespace mkpayload
