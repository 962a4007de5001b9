#include "tools/mkpayload/build.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "payload/file_record.h"
#include "payload/game_profile_format.h"
#include "payload/gzip_format.h"
#include "payload/limits.h"
#include "payload/little_endian.h"
#include "payload/pe_format.h"
#include "tools/mkpayload/pack.h"
#include "tools/mkpayload/pe_resource.h"
#include "tools/mkpayload/profile.h"

namespace mkpayload {
namespace {

constexpr uint16_t kIconType = 3, kGroupIconType = 14, kVersionType = 16, kManifestType = 24;
constexpr uint16_t kEnglish = 0x0409;

// One resource of the installer: by type name or number, id and language; its bytes, or (for the
// payload) none here, the bytes streamed from the payload file at the end of the table.
struct Resource {
    std::string typeName;
    uint16_t typeId = 0;
    uint16_t id = 0;
    uint16_t language = kEnglish;
    std::vector<uint8_t> data;
    uint64_t streamed = 0;
};

bool SameType(const Resource& r, const std::string& name, uint16_t id) {
    return name.empty() ? r.typeName.empty() && r.typeId == id : r.typeName == name;
}

// The table's order: named types first, by name, then numbered ones; ids and languages rising.
bool TableOrder(const Resource& a, const Resource& b) {
    if (a.typeName.empty() != b.typeName.empty()) return !a.typeName.empty();
    if (a.typeName != b.typeName) return a.typeName < b.typeName;
    if (a.typeId != b.typeId) return a.typeId < b.typeId;
    if (a.id != b.id) return a.id < b.id;
    return a.language < b.language;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) { se::StoreU16(b.data() + at, v); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { se::StoreU32(b.data() + at, v); }

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// The resources' indices grouped into types, then ids (then languages), keeping the table's order.
using ResourceGroups = std::vector<std::vector<std::vector<size_t>>>;

ResourceGroups GroupResources(const std::vector<Resource>& resources) {
    ResourceGroups types;
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        if (types.empty() || !SameType(resources[types.back()[0][0]], r.typeName, r.typeId)) {
            types.push_back({{i}});
        } else if (resources[types.back().back()[0]].id != r.id) {
            types.back().push_back({i});
        } else {
            types.back().back().push_back(i);
        }
    }
    return types;
}

// A type's name as the table keeps it: its length, then UTF-16 (the names are ASCII).
void PutTypeName(std::vector<uint8_t>& out, size_t at, const std::string& name) {
    Put16(out, at, static_cast<uint32_t>(name.size()));
    for (size_t c = 0; c < name.size(); ++c) {
        Put16(out, at + 2 + 2 * c, static_cast<uint8_t>(name[c]));
    }
}

// The section's first bytes: the directories of types, ids and languages, the type names, and a
// data entry per resource (filled in with its data); `entryOf` gets each resource's entry.
std::vector<uint8_t> ResourceDirectories(const std::vector<Resource>& resources,
                                         const ResourceGroups& types,
                                         std::vector<size_t>* entryOf) {
    size_t directories = 16 + 8 * types.size(), names = 0, namedTypes = 0;
    for (const auto& ids : types) {
        directories += 16 + 8 * ids.size();
        for (const auto& languages : ids) directories += 16 + 8 * languages.size();
        const std::string& name = resources[ids[0][0]].typeName;
        names += name.empty() ? 0 : 2 + 2 * name.size();
        namedTypes += name.empty() ? 0 : 1;
    }
    const size_t entries = AlignUp(directories + names, 4);
    std::vector<uint8_t> out(entries + 16 * resources.size(), 0);
    size_t nextDir = 16 + 8 * types.size(), nextName = directories, nextEntry = entries;
    const auto directory = [&](size_t at, size_t named, size_t numbered) {
        Put16(out, at + 12, static_cast<uint32_t>(named));
        Put16(out, at + 14, static_cast<uint32_t>(numbered));
    };
    directory(0, namedTypes, types.size() - namedTypes);
    for (size_t t = 0; t < types.size(); ++t) {
        const Resource& first = resources[types[t][0][0]];
        const size_t typeDir = nextDir;
        nextDir += 16 + 8 * types[t].size();
        if (first.typeName.empty()) {
            Put32(out, 16 + 8 * t, first.typeId);
        } else {
            Put32(out, 16 + 8 * t, 0x80000000u | static_cast<uint32_t>(nextName));
            PutTypeName(out, nextName, first.typeName);
            nextName += 2 + 2 * first.typeName.size();
        }
        Put32(out, 16 + 8 * t + 4, 0x80000000u | static_cast<uint32_t>(typeDir));
        directory(typeDir, 0, types[t].size());
        for (size_t d = 0; d < types[t].size(); ++d) {
            const std::vector<size_t>& languages = types[t][d];
            const size_t idDir = nextDir;
            nextDir += 16 + 8 * languages.size();
            Put32(out, typeDir + 16 + 8 * d, resources[languages[0]].id);
            Put32(out, typeDir + 16 + 8 * d + 4, 0x80000000u | static_cast<uint32_t>(idDir));
            directory(idDir, 0, languages.size());
            for (size_t l = 0; l < languages.size(); ++l) {
                Put32(out, idDir + 16 + 8 * l, resources[languages[l]].language);
                Put32(out, idDir + 16 + 8 * l + 4, static_cast<uint32_t>(nextEntry));
                (*entryOf)[languages[l]] = nextEntry;
                nextEntry += 16;
            }
        }
    }
    return out;
}

// The resource section for the resources (in table order), placed at `rva`: the directories,
// the type names, the data entries, then each resource's data 8-byte aligned. The data of a
// streamed resource (at most one) comes last of all and is left out of the bytes, so that it can
// be copied straight after them.
std::vector<uint8_t> ResourceSection(const std::vector<Resource>& resources, uint32_t rva) {
    std::vector<size_t> entryOf(resources.size());
    std::vector<uint8_t> out = ResourceDirectories(resources, GroupResources(resources), &entryOf);
    for (int streamed = 0; streamed < 2; ++streamed) {
        for (size_t i = 0; i < resources.size(); ++i) {
            const Resource& r = resources[i];
            if ((r.streamed != 0) != (streamed != 0)) continue;
            out.resize(AlignUp(out.size(), 8), 0);
            Put32(out, entryOf[i], rva + static_cast<uint32_t>(out.size()));
            Put32(out, entryOf[i] + 4,
                  static_cast<uint32_t>(r.streamed != 0 ? r.streamed : r.data.size()));
            out.insert(out.end(), r.data.begin(), r.data.end());
        }
    }
    return out;
}

// The PE checksum, fed the file's bytes in order (the checksum field itself as zeros).
class Checksum {
  public:
    void Add(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i, ++length_) {
            if (length_ % 2 == 0) {
                low_ = p[i];
                continue;
            }
            sum_ += low_ | static_cast<uint32_t>(p[i]) << 8;
            sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
        }
    }
    uint32_t Value() const {
        uint64_t sum = sum_;
        if (length_ % 2 != 0) sum = ((sum + low_) & 0xFFFF) + ((sum + low_) >> 16);
        sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<uint32_t>(sum + length_);
    }

  private:
    uint64_t sum_ = 0;
    uint64_t length_ = 0;
    uint32_t low_ = 0;
};

// The output, written in order, checksummed as it goes.
// Hands the file's `size` bytes (it must hold exactly that many) to `take`, block by block, and
// gives their SHA-256; false when the file cannot be read or hashed, or `take` fails.
template <typename Take>
bool ReadFileBlocks(const std::string& path, uint64_t size, uint8_t (&digest)[se::kSha256Size],
                    Take take) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!in || !hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) return false;
    std::vector<uint8_t> buffer(4u << 20);
    for (uint64_t left = size; left > 0;) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (std::fread(buffer.data(), 1, part, in.get()) != part ||
            EVP_DigestUpdate(hash.get(), buffer.data(), part) != 1 || !take(buffer.data(), part)) {
            return false;
        }
        left -= part;
    }
    uint8_t made[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (std::fgetc(in.get()) != EOF || EVP_DigestFinal_ex(hash.get(), made, &length) != 1 ||
        length != se::kSha256Size) {
        return false;
    }
    std::memcpy(digest, made, se::kSha256Size);
    return true;
}

// The SHA-256 of the file's `size` bytes; false when it cannot be read or hashed.
bool FileSha256(const std::string& path, uint64_t size, uint8_t (&digest)[se::kSha256Size]) {
    return ReadFileBlocks(path, size, digest, [](const uint8_t*, size_t) { return true; });
}

class Output {
  public:
    explicit Output(std::FILE* file) : file_(file) {}
    bool Write(const uint8_t* p, size_t n) {
        sum_.Add(p, n);
        written_ += n;
        return std::fwrite(p, 1, n, file_) == n;
    }
    bool Write(const std::vector<uint8_t>& b) { return Write(b.data(), b.size()); }
    bool Zeros(uint64_t n) {
        const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(n, 65536)), 0);
        for (uint64_t left = n; left > 0;) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            if (!Write(zeros.data(), part)) return false;
            left -= part;
        }
        return true;
    }
    // `size` bytes of the file at `path`, which must hold exactly that many; with `sha`, they
    // must also be the bytes of that SHA-256.
    bool Copy(const std::string& path, uint64_t size, const uint8_t* sha = nullptr) {
        uint8_t digest[se::kSha256Size];
        return ReadFileBlocks(path, size, digest,
                              [&](const uint8_t* p, size_t n) { return Write(p, n); }) &&
               (sha == nullptr || std::memcmp(digest, sha, sizeof digest) == 0);
    }
    uint64_t written() const { return written_; }
    uint32_t checksum() const { return sum_.Value(); }

  private:
    std::FILE* file_;
    Checksum sum_;
    uint64_t written_ = 0;
};

std::vector<uint8_t> ReadAll(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = in.is_open();
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

}  // namespace

namespace {

// The stub as the build reads it: its bytes, its layout, where its resources are, and what they
// hold.
struct Stub {
    std::vector<uint8_t> bytes;
    PeLayout layout;
    size_t rsrc = 0;  // the resources' section
    std::vector<PeResource> listed;
    uint32_t U32(uint64_t at) const { return se::LoadU32(bytes.data() + at); }
};

// A stub is an unsigned image whose resources come last but for the relocations and the debug
// link (nothing else may move), with at most the COFF string table after the image.
Outcome ReadStub(const std::string& path, Stub* stub) {
    bool read = false;
    stub->bytes = ReadAll(path, &read);
    if (!read) return Outcome::Fail(path + ": cannot be read: " + Errno());
    const auto refuse = [&](const std::string& why) {
        return Outcome::Fail(path + ": not an installer stub: " + why);
    };
    PeLayout& layout = stub->layout;
    if (const char* why = ReadPeLayout(stub->bytes, &layout)) return refuse(why);
    uint32_t signature = 0, signatureSize = 0, resourceRva = 0, resourceSize = 0;
    PeDirectory(stub->bytes, layout, se::kSecurityDirectory, &signature, &signatureSize);
    PeDirectory(stub->bytes, layout, se::kResourceDirectory, &resourceRva, &resourceSize);
    const uint64_t size = stub->bytes.size();
    if (signature != 0 || layout.imageEnd > size ||
        (size != layout.imageEnd &&
         (stub->U32(layout.fileHeader + se::kSymbolTableField) != layout.imageEnd ||
          stub->U32(layout.fileHeader + se::kSymbolCountField) != 0))) {
        return refuse("it carries data after its image (a signed or built installer?)");
    }
    stub->rsrc = layout.sections.size();
    for (size_t i = 0; i < layout.sections.size(); ++i) {
        if (layout.sections[i].name == ".rsrc") stub->rsrc = i;
    }
    if (stub->rsrc == layout.sections.size() ||
        layout.sections[stub->rsrc].virtualAddress != resourceRva) {
        return refuse("no resource section");
    }
    // What follows the resources moves with their new size: only what no address points into
    // but the relocation directory.
    for (size_t i = stub->rsrc + 1; i < layout.sections.size(); ++i) {
        if (layout.sections[i].name != ".reloc" && layout.sections[i].name != ".gnu_debuglink") {
            return refuse("a section " + layout.sections[i].name + " after the resources");
        }
    }
    std::string why;
    if (!ListPeResources(stub->bytes, layout, &stub->listed, &why)) return refuse(why);
    const uint32_t headers = stub->U32(layout.optionalHeader + se::kHeadersSizeField);
    if (headers > layout.sections[stub->rsrc].rawOffset ||
        layout.sectionTable + se::kSectionHeaderSize * layout.sections.size() > headers) {
        return refuse("the headers overlap the sections");
    }
    return {};
}

// The payload: a gzip file an installer can carry, and where it goes (in the image, or after it).
Outcome CheckPayload(const BuildOptions& options, uint64_t* bytes, bool* overlay) {
    struct stat payloadStat {};
    if (stat(options.payload.c_str(), &payloadStat) != 0 || !S_ISREG(payloadStat.st_mode)) {
        return Outcome::Fail(options.payload + ": cannot be read: " + Errno());
    }
    *bytes = static_cast<uint64_t>(payloadStat.st_size);
    uint8_t head[3] = {};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(options.payload.c_str(), "rb"),
                                                       &std::fclose);
    if (!in || std::fread(head, 1, 3, in.get()) != 3 || !se::StartsAsGzip(head, 2) ||
        head[2] != se::kGzipDeflate) {
        return Outcome::Fail(options.payload + ": not a gzip payload");
    }
    if (*bytes > se::kMaxOverlayPayloadBytes) {
        return Outcome::Fail(options.payload + ": " + std::to_string(*bytes) +
                             " bytes, more than an installer carries (4 GiB less a byte)");
    }
    *overlay = options.place == PayloadPlace::kOverlay ||
               (options.place == PayloadPlace::kAuto && *bytes > se::kMaxResourcePayloadBytes);
    if (!*overlay && *bytes > se::kMaxPayloadBytes) {
        return Outcome::Fail(options.payload + ": too large to be carried in the image");
    }
    return {};
}

// The installer's resources in table order: the stub's, less what the profile sets; the
// profile's (version, manifest, the profile and its values, the icon); the file's record (its
// bytes filled in once the layout is known) and a payload carried in the image (streamed).
std::vector<Resource> InstallerResources(const Stub& stub, const ProfileResources* profile,
                                         uint64_t payloadBytes, bool overlay) {
    std::vector<Resource> resources;
    uint16_t groupId = 0;
    for (const PeResource& p : stub.listed) {
        const bool payloadKind =
            p.typeName == se::kPayloadResourceType || p.typeName == se::kProfileResourceType;
        const bool replaced = profile != nullptr && p.typeName.empty() &&
                              (p.typeId == kVersionType || p.typeId == kManifestType ||
                               (!profile->iconImages.empty() &&
                                (p.typeId == kIconType || p.typeId == kGroupIconType)));
        if (p.typeName.empty() && p.typeId == kGroupIconType && groupId == 0) groupId = p.id;
        if (payloadKind || replaced) continue;
        Resource r{p.typeName, p.typeId, p.id, p.language, {}, 0};
        r.data.assign(stub.bytes.begin() + static_cast<long>(p.offset),
                      stub.bytes.begin() + static_cast<long>(p.offset + p.size));
        resources.push_back(std::move(r));
    }
    if (profile != nullptr) {
        resources.push_back({"", kVersionType, 1, kEnglish, profile->versionResource, 0});
        if (!profile->manifest.empty()) {
            resources.push_back(
                {"", kManifestType, 1, kEnglish,
                 std::vector<uint8_t>(profile->manifest.begin(), profile->manifest.end()), 0});
        }
        resources.push_back(
            {se::kProfileResourceType, 0, se::kProfileResourceId, kEnglish,
             std::vector<uint8_t>(profile->reported.begin(), profile->reported.end()), 0});
        resources.push_back({se::kProfileResourceType, 0, se::kGameValuesResourceId, kEnglish,
                             se::WriteProfileValues(profile->values), 0});
        for (size_t i = 0; i < profile->iconImages.size(); ++i) {
            resources.push_back(
                {"", kIconType, static_cast<uint16_t>(1 + i), kEnglish, profile->iconImages[i], 0});
        }
        if (!profile->iconImages.empty()) {
            resources.push_back({"", kGroupIconType, groupId != 0 ? groupId : uint16_t{1}, kEnglish,
                                 profile->iconGroup, 0});
        }
    }
    resources.push_back({se::kPayloadResourceType, 0, se::kFileRecordResourceId, kEnglish,
                         std::vector<uint8_t>(se::kFileRecordSize), 0});
    if (!overlay) {
        resources.push_back(
            {se::kPayloadResourceType, 0, se::kPayloadResourceId, kEnglish, {}, payloadBytes});
    }
    std::sort(resources.begin(), resources.end(), TableOrder);
    return resources;
}

// The installer's headers and sections: the resources' section grown or shrunk to `rsrcVirtual`
// bytes, what follows it moved, the sizes, the relocations' directory and the string table's
// offset set, the checksum left for the end.
struct Layout {
    std::vector<PeSection> sections;
    std::vector<uint8_t> head;
    uint64_t sectionsEnd = 0;  // where the sections end: the string table follows
    uint64_t overlayAt = 0;    // then a payload carried after the image
};

void LayOut(const Stub& stub, uint64_t rsrcVirtual, Layout* out) {
    const PeLayout& layout = stub.layout;
    const size_t rsrc = stub.rsrc;
    std::vector<PeSection>& sections = out->sections;
    sections = layout.sections;
    sections[rsrc].virtualSize = static_cast<uint32_t>(rsrcVirtual);
    sections[rsrc].rawSize = static_cast<uint32_t>(AlignUp(rsrcVirtual, layout.fileAlignment));
    for (size_t i = rsrc + 1; i < sections.size(); ++i) {
        const PeSection& before = sections[i - 1];
        sections[i].virtualAddress = static_cast<uint32_t>(
            AlignUp(uint64_t{before.virtualAddress} + before.virtualSize, layout.sectionAlignment));
        sections[i].rawOffset = before.rawOffset + before.rawSize;
    }
    const uint32_t headers = stub.U32(layout.optionalHeader + se::kHeadersSizeField);  // checked
    std::vector<uint8_t>& head = out->head;
    head.assign(stub.bytes.begin(), stub.bytes.begin() + headers);
    for (size_t i = 0; i < sections.size(); ++i) {
        const size_t at = static_cast<size_t>(layout.sectionTable + se::kSectionHeaderSize * i);
        Put32(head, at + 8, sections[i].virtualSize);
        Put32(head, at + 12, sections[i].virtualAddress);
        Put32(head, at + 16, sections[i].rawSize);
        Put32(head, at + 20, sections[i].rawOffset);
    }
    const PeSection& last = sections.back();
    const uint64_t imageSize =
        AlignUp(uint64_t{last.virtualAddress} + last.virtualSize, layout.sectionAlignment);
    const size_t optional = static_cast<size_t>(layout.optionalHeader);
    const int64_t grown = int64_t{sections[rsrc].rawSize} - layout.sections[rsrc].rawSize;
    const uint32_t initialized = se::LoadU32(head.data() + optional + se::kInitializedDataField);
    Put32(head, optional + se::kInitializedDataField, static_cast<uint32_t>(initialized + grown));
    Put32(head, optional + se::kImageSizeField, static_cast<uint32_t>(imageSize));
    Put32(head, optional + se::kChecksumField, 0);
    const size_t directories = static_cast<size_t>(layout.directories);
    Put32(head, directories + se::kResourceDirectory * se::kDirectorySize + 4,
          static_cast<uint32_t>(rsrcVirtual));
    uint32_t relocations = 0, relocationsSize = 0;
    PeDirectory(stub.bytes, layout, se::kRelocationDirectory, &relocations, &relocationsSize);
    for (size_t i = rsrc + 1; i < sections.size(); ++i) {
        const PeSection& old = layout.sections[i];
        if (relocations >= old.virtualAddress &&
            relocations - old.virtualAddress < old.virtualSize) {
            Put32(head, directories + se::kRelocationDirectory * se::kDirectorySize,
                  relocations - old.virtualAddress + sections[i].virtualAddress);
        }
    }
    out->sectionsEnd = uint64_t{last.rawOffset} + last.rawSize;
    out->overlayAt = out->sectionsEnd + (stub.bytes.size() - layout.imageEnd);
    if (stub.bytes.size() != layout.imageEnd) {
        Put32(head, static_cast<size_t>(layout.fileHeader + se::kSymbolTableField),
              static_cast<uint32_t>(out->sectionsEnd));
    }
}

// Everything an installer's file is made of, in the order it is written.
struct Parts {
    const Stub* stub;
    const Layout* layout;
    std::vector<uint8_t> resourceTable;
    const std::string* payload;
    uint64_t payloadBytes;
    bool overlay;
    se::FileRecord record;
};

// The file's bytes into `out`: headers, the stub's sections before the resources, the resources
// (with a payload carried in the image), the sections after them, the string table, a payload
// carried after the image. False with `changed` when the payload was not the one measured.
bool WriteParts(Output& out, const Parts& p, bool* changed) {
    const PeLayout& stub = p.stub->layout;
    const std::vector<PeSection>& sections = p.layout->sections;
    const uint8_t* bytes = p.stub->bytes.data();
    const size_t rsrc = p.stub->rsrc;
    bool ok = out.Write(p.layout->head);
    for (size_t i = 0; ok && i < rsrc; ++i) {
        const PeSection& s = stub.sections[i];
        if (s.rawSize == 0) continue;  // uninitialized data: nothing in the file
        ok = s.rawOffset >= out.written() && out.Zeros(s.rawOffset - out.written()) &&
             out.Write(bytes + s.rawOffset, s.rawSize);
    }
    ok = ok && out.Zeros(sections[rsrc].rawOffset - out.written()) && out.Write(p.resourceTable);
    if (ok && !p.overlay && !out.Copy(*p.payload, p.payloadBytes)) return !(*changed = true);
    for (size_t i = rsrc + 1; ok && i < sections.size(); ++i) {
        ok = out.Zeros(sections[i].rawOffset - out.written()) &&
             out.Write(bytes + stub.sections[i].rawOffset, stub.sections[i].rawSize);
    }
    ok = ok && out.Zeros(p.layout->sectionsEnd - out.written()) &&
         out.Write(bytes + stub.imageEnd, p.stub->bytes.size() - stub.imageEnd);
    if (ok && p.overlay && !out.Copy(*p.payload, p.payloadBytes, p.record.payloadSha)) {
        return !(*changed = true);
    }
    return ok;
}

// Writes the installer as OUTPUT.partial, sets its checksum, makes it executable and renames it;
// a failure leaves no output.
Outcome WriteInstaller(const std::string& output, const Parts& parts, uint64_t* written) {
    const std::string partial = output + ".partial";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(partial.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) return OutputFailed(output, errno);
    PartialOutput interruptible(partial);
    Output out(file.get());
    const auto abandon = [&](const Outcome& why) {
        file.reset();
        std::remove(partial.c_str());
        return why;
    };
    bool changed = false;
    if (!WriteParts(out, parts, &changed)) {
        return abandon(changed ? Outcome::Fail(*parts.payload + ": changed while it was read")
                               : OutputFailed(output, errno));
    }
    std::vector<uint8_t> checksum(4);
    Put32(checksum, 0, out.checksum());
    const long checksumAt =
        static_cast<long>(parts.stub->layout.optionalHeader + se::kChecksumField);
    if (std::fseek(file.get(), checksumAt, SEEK_SET) != 0 ||
        std::fwrite(checksum.data(), 1, 4, file.get()) != 4 || std::fflush(file.get()) != 0) {
        return abandon(OutputFailed(output, errno));
    }
    // An exe, runnable where the system runs it (the umask as for any new file).
    const mode_t mask = umask(0);
    umask(mask);
    (void)fchmod(fileno(file.get()), 0777 & ~mask);
    const int closed = std::fclose(file.release());
    if (closed != 0 || std::rename(partial.c_str(), output.c_str()) != 0) {
        const int error = errno;
        std::remove(partial.c_str());
        return OutputFailed(output, error);
    }
    *written = out.written();
    return {};
}

}  // namespace

Outcome BuildInstaller(const BuildOptions& options, BuildStats* stats) {
    ProfileResources profile;
    const bool given = !options.profile.empty();
    if (given) {
        std::vector<std::string> faults;
        if (!ReadProfileJson(options.profile, &profile, &faults)) {
            for (std::string& f : faults) f = "profile error: " + f;
            return Outcome::Fail(Lines(faults));
        }
        for (const std::string& w : profile.warnings) {
            std::fprintf(stderr, "profile warning: %s\n", w.c_str());
        }
    }
    Stub stub;
    if (Outcome o = ReadStub(options.stub, &stub); !o.ok) return o;
    Parts parts{&stub, nullptr, {}, &options.payload, 0, false, {}};
    if (Outcome o = CheckPayload(options, &parts.payloadBytes, &parts.overlay); !o.ok) return o;
    std::vector<Resource> resources =
        InstallerResources(stub, given ? &profile : nullptr, parts.payloadBytes, parts.overlay);
    const uint32_t rsrcAddress = stub.layout.sections[stub.rsrc].virtualAddress;
    const uint64_t rsrcVirtual =
        ResourceSection(resources, rsrcAddress).size() + (parts.overlay ? 0 : parts.payloadBytes);
    if (rsrcVirtual > se::kMaxPayloadBytes + (16u << 20)) {
        return Outcome::Fail(options.payload + ": too large to be carried in the image");
    }
    Layout layout;
    LayOut(stub, rsrcVirtual, &layout);
    parts.layout = &layout;
    // The record: where a payload after the image is, the file's length, and the payload's
    // digest, which the installer checks as it reads it (its bytes change, not its size, so the
    // table keeps its layout).
    se::FileRecord& record = parts.record;
    record.payloadOffset = parts.overlay ? layout.overlayAt : 0;
    record.payloadSize = parts.overlay ? parts.payloadBytes : 0;
    record.length = layout.overlayAt + record.payloadSize;
    record.hasPayloadSha = parts.overlay;
    if (parts.overlay && !FileSha256(options.payload, parts.payloadBytes, record.payloadSha)) {
        return Outcome::Fail(options.payload + ": cannot be read");
    }
    for (Resource& r : resources) {
        if (r.typeName == se::kPayloadResourceType && r.id == se::kFileRecordResourceId) {
            se::WriteFileRecord(record, r.data.data());
        }
    }
    parts.resourceTable = ResourceSection(resources, rsrcAddress);
    std::string output = options.output;
    if (output.empty()) output = given ? profile.output : "SelfExtractor.exe";
    uint64_t written = 0;
    if (Outcome o = WriteInstaller(output, parts, &written); !o.ok) return o;
    stats->payloadBytes = parts.payloadBytes;
    stats->fileBytes = written;
    stats->overlay = parts.overlay;
    stats->output = output;
    return Outcome();
}

}  // namespace mkpayload
