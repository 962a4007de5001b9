// mkpayload build on the host: the game's values as the installer reads them, and the installer
// written from a small stub made here (headers, code, resources, relocations, a long-named
// section): its resources, its record, its checksum, the payload in the image or after it, the
// same bytes twice, and the stubs it refuses.
#include "tools/mkpayload/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload/file_record.h"
#include "payload/game_profile_format.h"
#include "payload/limits.h"
#include "payload/little_endian.h"
#include "payload/sha256.h"
#include "tests/common/gzip.h"
#include "tests/common/merge_builder.h"
#include "tools/mkpayload/pe_resource.h"
#include "tools/mkpayload/profile.h"
#include "tools/mkpayload/read_payload.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A folder of this process's own for the files its tests write (test processes may run side by
// side), removed with everything in it when the process ends.
class ProcessFolder {
  public:
    ProcessFolder() {
        std::string pattern = ::testing::TempDir() + "build_test_XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern + "/";
    }
    ~ProcessFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::string Temp(const std::string& name) {
    static const ProcessFolder folder;
    return (folder.path().empty() ? ::testing::TempDir() + "build_test_" : folder.path()) + name;
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put16(Bytes& b, size_t at, uint32_t v) { se::StoreU16(b.data() + at, v); }
void Put32(Bytes& b, size_t at, uint32_t v) { se::StoreU32(b.data() + at, v); }
uint32_t Get32(const Bytes& b, size_t at) { return se::LoadU32(b.data() + at); }

// A PE32 stub as the linker lays ours out: .text, .rsrc holding one dialog (type 5, id 1100),
// .reloc, then a section whose long name (".gnu_debuglink") is in the string table after the
// sections. File alignment 0x200, section alignment 0x1000.
Bytes Stub(const std::string& afterResources = ".reloc") {
    Bytes b(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 0x40);
    Put32(b, 0x40, 0x00004550);
    Put16(b, 0x44, 0x14C);
    Put16(b, 0x46, 4);     // sections
    Put16(b, 0x54, 0xE0);  // optional header size
    const size_t opt = 0x58;
    Put16(b, opt, 0x10B);
    Put32(b, opt + 32, 0x1000);  // section alignment
    Put32(b, opt + 36, 0x200);   // file alignment
    Put32(b, opt + 56, 0x5000);  // image size
    Put32(b, opt + 60, 0x200);   // headers
    Put32(b, opt + 92, 16);
    const size_t dirs = opt + 96;
    Put32(b, dirs + 16, 0x2000);  // resources
    Put32(b, dirs + 20, 0x48);
    Put32(b, dirs + 40, 0x3000);  // relocations
    Put32(b, dirs + 44, 0x0C);
    const size_t table = opt + 0xE0;
    const char* names[] = {".text", ".rsrc", nullptr, "/4"};
    const std::string third = afterResources;
    const uint32_t va[] = {0x1000, 0x2000, 0x3000, 0x4000};
    for (int i = 0; i < 4; ++i) {
        const char* name = i == 2 ? third.c_str() : names[i];
        for (size_t c = 0; c < 8 && name[c]; ++c)
            b[table + 40 * i + c] = static_cast<uint8_t>(name[c]);
        Put32(b, table + 40 * i + 8, 0x100);
        Put32(b, table + 40 * i + 12, va[i]);
        Put32(b, table + 40 * i + 16, 0x200);
        Put32(b, table + 40 * i + 20, 0x200 * (i + 1));
    }
    b.resize(0xA00, 0);
    // .text: recognisable bytes.
    for (size_t i = 0; i < 0x100; ++i) b[0x200 + i] = static_cast<uint8_t>(i);
    // .rsrc: root (1 numbered type) -> type 5 (1 id) -> id 1100 (1 language) -> 0x409 -> data.
    const size_t r = 0x400;
    Put16(b, r + 14, 1);
    Put32(b, r + 16, 5);
    Put32(b, r + 20, 0x80000018);
    Put16(b, r + 0x18 + 14, 1);
    Put32(b, r + 0x18 + 16, 1100);
    Put32(b, r + 0x18 + 20, 0x80000030);
    Put16(b, r + 0x30 + 14, 1);
    Put32(b, r + 0x30 + 16, 0x409);
    Put32(b, r + 0x30 + 20, 0x48);
    Put32(b, r + 0x48, 0x2060);
    Put32(b, r + 0x48 + 4, 4);
    b[r + 0x60] = 'D';
    b[r + 0x61] = 'L';
    b[r + 0x62] = 'G';
    b[r + 0x63] = '!';
    // .reloc: one block.
    Put32(b, 0x600, 0x1000);
    Put32(b, 0x604, 0x0C);
    // .gnu_debuglink: a name.
    const char link[] = "SelfExtractor.debug";
    for (size_t i = 0; i < sizeof link; ++i) b[0x800 + i] = static_cast<uint8_t>(link[i]);
    // The string table: its size, then ".gnu_debuglink".
    Put32(b, 0x4C, 0xA00);  // pointer to the symbols (none): the string table
    const std::string strings = std::string("\x13\0\0\0", 4) + ".gnu_debuglink" + '\0';
    b.insert(b.end(), strings.begin(), strings.end());
    return b;
}

// A gzip member's first bytes are all mkpayload build looks at; the rest is carried as it is.
Bytes Payload(size_t size) {
    Bytes p(size);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
    p[0] = 0x1F;
    p[1] = 0x8B;
    p[2] = 8;
    return p;
}

// The PE checksum of the file, its own field read as zeros.
uint32_t Checksum(Bytes file, size_t field) {
    Put32(file, field, 0);
    uint64_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + file.size());
}

Bytes ResourceData(const Bytes& file, const std::string& type, uint16_t id) {
    Bytes data;
    std::string error;
    return mkpayload::FindPeResource(file, type, id, &data, &error) ? data : Bytes{};
}

struct Built {
    mkpayload::Outcome outcome;
    Bytes file;
};

Built Build(const Bytes& stub, const Bytes& payload, mkpayload::PayloadPlace place,
            const std::string& profile = "") {
    WriteFile(Temp("stub.exe"), stub);
    WriteFile(Temp("payload.gz"), payload);
    mkpayload::BuildOptions options;
    options.stub = Temp("stub.exe");
    options.payload = Temp("payload.gz");
    options.profile = profile;
    options.output = Temp("out.exe");
    options.place = place;
    std::remove(options.output.c_str());
    mkpayload::BuildStats stats;
    Built built{mkpayload::BuildInstaller(options, &stats), ReadFile(options.output)};
    return built;
}

// Every field has its row: a key, and a default the check takes (the default game's profile is
// one the installer runs with).
TEST(GameValues, EveryFieldHasItsRowAndTheDefaultsPass) {
    const char* defaults[se::kProfileFieldCount];
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        ASSERT_NE(se::kProfileFields[f].key, nullptr) << f;
        defaults[f] = se::DefaultProfileValue(static_cast<se::ProfileField>(f));
    }
    EXPECT_EQ(se::CheckGameProfileValues(defaults), se::kProfileFieldCount);
    EXPECT_STREQ(defaults[se::kTextCaption], defaults[se::kFieldTitle]);
    EXPECT_EQ(defaults[se::kFieldMutex], se::MutexName(defaults[se::kFieldRegistryKey]));
}

TEST(GameValues, WrittenAndReadBackAndEveryDamageRefused) {
    std::vector<std::string> values;
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        values.push_back(se::DefaultProfileValue(static_cast<se::ProfileField>(f)));
    }
    values[se::kFieldTitle] = "Emberfall \x96 Update";
    const Bytes blob = se::WriteProfileValues(values);
    std::vector<char> arena(se::kProfileArenaSize);
    const char* read[se::kProfileFieldCount] = {};
    ASSERT_TRUE(se::ReadProfileValues(blob.data(), blob.size(), arena.data(), read));
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) EXPECT_EQ(values[f], read[f]) << f;

    // Each damage on its own: the resource is refused whole.
    struct Case {
        const char* what;
        size_t at;
        int value;  // -1: cut the blob there; -2: one byte more
    } cases[] = {{"magic", 0, 'X'},
                 {"version", 4, 2},
                 {"more values than fields", 6, 0xFF},
                 {"a field past the last", 8, 0xFF},
                 {"a value's length past the end", 10, 0xFF},
                 {"a zero byte in a value", 12, 0},
                 {"cut inside a value", blob.size() - 1, -1},
                 {"a byte after the last value", 0, -2}};
    for (const Case& c : cases) {
        Bytes damaged = blob;
        if (c.value == -1) {
            damaged.resize(c.at);
        } else if (c.value == -2) {
            damaged.push_back(0);
        } else {
            damaged[c.at] = static_cast<uint8_t>(c.value);
        }
        const char* untouched[se::kProfileFieldCount] = {};
        EXPECT_FALSE(se::ReadProfileValues(damaged.data(), damaged.size(), arena.data(), untouched))
            << c.what;
        EXPECT_EQ(untouched[0], nullptr) << c.what;
    }
    // The same field twice.
    Bytes twice = se::WriteProfileValues({"a", "b"});
    twice[6] = 2;
    twice[8 + 4 + 1] = 0;  // the second value's field: 0 again
    EXPECT_FALSE(se::ReadProfileValues(twice.data(), twice.size(), arena.data(), read));
}

// The record as this release writes it reads back whole; an earlier release's (no digest) still
// reads, saying it has none, which the installer never takes for a payload after the image.
TEST(FileRecord, ReadsThisReleasesAndAnEarlierOne) {
    se::FileRecord written;
    written.payloadOffset = 4096;
    written.payloadSize = 1000;
    written.length = 5096;
    written.hasPayloadSha = true;
    for (size_t i = 0; i < se::kSha256Size; ++i) written.payloadSha[i] = static_cast<uint8_t>(i);
    uint8_t bytes[se::kFileRecordSize];
    se::WriteFileRecord(written, bytes);
    se::FileRecord read;
    ASSERT_TRUE(se::ReadFileRecord(bytes, sizeof bytes, &read));
    EXPECT_EQ(read.payloadOffset, 4096u);
    EXPECT_EQ(read.length, 5096u);
    EXPECT_TRUE(read.hasPayloadSha);
    EXPECT_TRUE(std::equal(read.payloadSha, read.payloadSha + se::kSha256Size, written.payloadSha));

    uint8_t earlier[se::kFileRecordSizeV1];
    std::memcpy(earlier, se::kFileRecordMagicV1, 8);
    std::memcpy(earlier + 8, bytes + 8, 24);
    ASSERT_TRUE(se::ReadFileRecord(earlier, sizeof earlier, &read));
    EXPECT_EQ(read.payloadSize, 1000u);
    EXPECT_FALSE(read.hasPayloadSha);
    // Another size for a magic, or no magic: no record.
    EXPECT_FALSE(se::ReadFileRecord(bytes, se::kFileRecordSizeV1, &read));
    EXPECT_FALSE(se::ReadFileRecord(earlier, se::kFileRecordSize - 1, &read));
    bytes[0] = 'X';
    EXPECT_FALSE(se::ReadFileRecord(bytes, sizeof bytes, &read));
}

// The one check of the values, shared by mkpayload build and the installer's start: the default
// game's pass, and each value below is refused by the field it is in.
TEST(GameValues, EachFieldIsCheckedAsTheInstallerUsesIt) {
    std::vector<std::string> defaults;
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        defaults.push_back(se::DefaultProfileValue(static_cast<se::ProfileField>(f)));
    }
    const auto check = [&](se::ProfileField field, const std::string& value) {
        std::vector<std::string> values = defaults;
        values[field] = value;
        const char* pointers[se::kProfileFieldCount];
        for (size_t f = 0; f < se::kProfileFieldCount; ++f) pointers[f] = values[f].c_str();
        return se::CheckGameProfileValues(pointers);
    };
    const auto none = se::kProfileFieldCount;
    EXPECT_EQ(check(se::kFieldTitle, defaults[se::kFieldTitle]), none);
    const struct {
        se::ProfileField field;
        std::string value;
        bool taken;
    } cases[] = {
        {se::kFieldRegistryKey, "Software\\Emberfall Studio\\Emberfall", true},
        {se::kFieldRegistryKey, "HKLM\\Software\\Game", false},
        {se::kFieldRegistryKey, "hkey_local_machine\\Software", false},
        {se::kFieldRegistryKey, "Software\\\\Game", false},
        {se::kFieldRegistryKey, "Software\\Game\\", false},
        {se::kFieldRegistryKey, "", false},
        {se::kFieldRegistryValue, "Install\x01Path", false},
        {se::kFieldMarker, "version.txt", true},
        {se::kFieldMarker, "..", false},
        {se::kFieldMarker, "data\\list.mfm", false},
        {se::kFieldMarker, "nul.txt", false},
        {se::kFieldMarker, "list.mfm ", false},
        {se::kFieldUpdater, "..\\pwn.exe", false},
        {se::kFieldUpdater, "C:pwn.exe", false},
        {se::kFieldMinimumVersion, "2006030", false},
        {se::kFieldMinimumVersion, "2006030x", false},
        {se::kFieldTitle, "", false},
        {se::kFieldTitle, "Emberfall\tUpdate", false},
        {se::kFieldTooOld, "too old,\r\nsorry", true},
        {se::kFieldMutex, "", false},
        {se::kFieldLogName, "EmberfallUpdate", true},
        {se::kFieldLogName, "", false},
        {se::kFieldLogName, ".", false},
        {se::kFieldLogName, "..", false},
        {se::kFieldLogName, " ", false},
        {se::kFieldCreateFolders, "2", false},
        {se::kFieldLog, "", false},
        {se::kFieldCheckpointWait, "0", true},
        {se::kFieldCheckpointWait, "101", false},
        {se::kFieldCheckpointWait, "4294967396", false},
        {se::kFieldCheckpointWait, "1a", false},
        {se::kTextCopying, "Installing %s", true},
        {se::kTextCopying, "100%% of %s", true},
        {se::kTextCopying, "%s%s%s%s", false},
        {se::kTextCopying, "%d", false},
        {se::kTextCopying, "%n", false},
        {se::kTextCopying, "no name at all", false},
        {se::kTextNoDiskSpace, "%lu MB on %s", true},
        {se::kTextNoDiskSpace, "%s needs %lu MB", false},
        {se::kTextPreparing, "100% ready", true},  // shown as it is, never formatted
        {se::kTextPreparing, "", false},
        {se::kTextPreparing, std::string(se::kMaxProfileText + 1, 'x'), false},
        {se::kTextCaption, "50% off", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.field, c.value), c.taken ? none : c.field)
            << "field " << c.field << ": " << c.value;
    }
}

TEST(GameValues, AProfilesValuesAreInItsCodePage) {
    const std::string profile = Temp("profile.json");
    WriteText(profile, R"json({"registry_key": "Software\\Emberfall Studio\\Emberfall",
        "marker": "version.txt", "title": "Emberfall Update", "output": "EmberfallUpdate.exe",
        "manifest": "requireAdministrator", "create_folders": true, "checkpoint_wait_ms": 0,
        "version_test_box": false, "log": true, "code_page": 1252,
        "texts": {"caption": "Emberfall Update \u2013 error", "marker_missing": "Absent (\u00e9)",
                  "too_old": "Zu alt",
                  "copying": "Kopiere %s"}})json");
    mkpayload::ProfileResources p;
    std::vector<std::string> faults;
    ASSERT_TRUE(mkpayload::ReadProfileJson(profile, &p, &faults)) << faults[0];
    ASSERT_EQ(p.values.size(), size_t{se::kProfileFieldCount});
    EXPECT_EQ(p.values[se::kTextCaption], "Emberfall Update \x96 error");
    EXPECT_EQ(p.values[se::kFieldMarkerMissing], "Absent (\xE9)");
    EXPECT_EQ(p.values[se::kTextCopying], "Kopiere %s");
    EXPECT_EQ(p.values[se::kTextGateCaption], "error");
    EXPECT_EQ(p.values[se::kTextCompleted], "Update completed.");
    EXPECT_EQ(p.values[se::kFieldMutex],
              "Global\\SelfExtractor/SOFTWARE/EMBERFALL STUDIO/EMBERFALL");
    EXPECT_EQ(p.values[se::kFieldLogName], "EmberfallUpdate");
    EXPECT_EQ(p.values[se::kFieldUpdater], "update.bin");
    const std::string flags = p.values[se::kFieldCreateFolders] + p.values[se::kFieldElevated] +
                              p.values[se::kFieldCheckpointWait] +
                              p.values[se::kFieldVersionTestBox] + p.values[se::kFieldLog];
    EXPECT_EQ(flags, "11001");
    EXPECT_NE(p.manifest.find("level=\"requireAdministrator\""), std::string::npos);
}

TEST(BuildInstaller, ThePayloadInTheImageOrAfterItWithTheRecordAndTheChecksum) {
    const Bytes stub = Stub();
    for (const bool overlay : {false, true}) {
        SCOPED_TRACE(overlay ? "after the image" : "in the image");
        const Bytes payload = Payload(overlay ? 70001 : 5003);
        const Built built =
            Build(stub, payload,
                  overlay ? mkpayload::PayloadPlace::kOverlay : mkpayload::PayloadPlace::kAuto);
        ASSERT_TRUE(built.outcome.ok) << built.outcome.message;
        const Bytes& file = built.file;
        mkpayload::PeLayout layout;
        ASSERT_EQ(mkpayload::ReadPeLayout(file, &layout), nullptr);
        EXPECT_EQ(Get32(file, 0x58 + 64), Checksum(file, 0x58 + 64));
        // The code is where it was; the dialog is kept.
        EXPECT_TRUE(std::equal(stub.begin() + 0x200, stub.begin() + 0x400, file.begin() + 0x200));
        EXPECT_EQ(ResourceData(file, "", 0).size(), 0u);
        mkpayload::PeLayout stubLayout;
        ASSERT_EQ(mkpayload::ReadPeLayout(stub, &stubLayout), nullptr);
        std::vector<mkpayload::PeResource> resources;
        std::string error;
        ASSERT_TRUE(mkpayload::ListPeResources(file, layout, &resources, &error)) << error;
        bool dialog = false;
        for (const mkpayload::PeResource& r : resources) {
            dialog =
                dialog || (r.typeId == 5 && r.id == 1100 &&
                           std::string(file.begin() + static_cast<long>(r.offset),
                                       file.begin() + static_cast<long>(r.offset + 4)) == "DLG!");
        }
        EXPECT_TRUE(dialog);
        // The sections after the resources moved with them, the relocations' directory too,
        // and the long name still reads.
        ASSERT_EQ(layout.sections.size(), 4u);
        EXPECT_EQ(layout.sections[2].name, ".reloc");
        EXPECT_EQ(layout.sections[3].name, ".gnu_debuglink");
        EXPECT_EQ(Get32(file, 0x58 + 96 + 40), layout.sections[2].virtualAddress);
        EXPECT_EQ(Get32(file, layout.sections[2].rawOffset), 0x1000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[layout.sections[3].rawOffset])),
                  "SelfExtractor.debug");
        EXPECT_EQ(Get32(file, 0x58 + 56),
                  layout.sections[3].virtualAddress + 0x1000);  // the image's size
        // The record: the file's length, where the payload is, and the SHA-256 of a payload after
        // the image (zeros for one in the image, which vouches for itself).
        const Bytes record = ResourceData(file, "SETUP", se::kFileRecordResourceId);
        ASSERT_EQ(record.size(), se::kFileRecordSize);
        EXPECT_EQ(std::string(record.begin(), record.begin() + 8), "SEPAYLD2");
        uint8_t digest[se::kSha256Size] = {};
        if (overlay) {
            se::Sha256 sha;
            sha.Update(payload.data(), payload.size());
            sha.Finish(digest);
        }
        EXPECT_TRUE(std::equal(digest, digest + se::kSha256Size, record.begin() + 32));
        EXPECT_EQ(Get32(record, 24), file.size());
        const uint32_t offset = Get32(record, 8), size = Get32(record, 16);
        if (overlay) {
            EXPECT_EQ(ResourceData(file, "SETUP", se::kPayloadResourceId).size(), 0u);
            ASSERT_EQ(size, payload.size());
            EXPECT_EQ(offset + size, file.size());
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), file.begin() + offset));
        } else {
            EXPECT_EQ(offset + size, 0u);
            EXPECT_EQ(ResourceData(file, "SETUP", se::kPayloadResourceId), payload);
        }
        // The same inputs, the same bytes.
        EXPECT_EQ(
            Build(stub, payload,
                  overlay ? mkpayload::PayloadPlace::kOverlay : mkpayload::PayloadPlace::kAuto)
                .file,
            file);
    }
}

TEST(BuildInstaller, AProfileSetsTheResources) {
    const std::string profile = Temp("game.json");
    WriteText(profile, R"({"title": "Emberfall Update", "manifest": "asInvoker",
        "version_info": {"version": "2.4.0.17"}})");
    const Built built = Build(Stub(), Payload(100), mkpayload::PayloadPlace::kAuto, profile);
    ASSERT_TRUE(built.outcome.ok) << built.outcome.message;
    mkpayload::ProfileResources p;
    std::vector<std::string> faults;
    ASSERT_TRUE(mkpayload::ReadProfileJson(profile, &p, &faults));
    EXPECT_EQ(ResourceData(built.file, "PROFILE", se::kGameValuesResourceId),
              se::WriteProfileValues(p.values));
    const Bytes reported = ResourceData(built.file, "PROFILE", se::kProfileResourceId);
    EXPECT_EQ(std::string(reported.begin(), reported.end()), p.reported);
    mkpayload::PeLayout layout;
    ASSERT_EQ(mkpayload::ReadPeLayout(built.file, &layout), nullptr);
    std::vector<mkpayload::PeResource> resources;
    std::string error;
    ASSERT_TRUE(mkpayload::ListPeResources(built.file, layout, &resources, &error));
    int version = 0, manifest = 0;
    for (const mkpayload::PeResource& r : resources) {
        version += r.typeId == 16 ? 1 : 0;
        manifest += r.typeId == 24 ? 1 : 0;
    }
    EXPECT_EQ(version, 1);
    EXPECT_EQ(manifest, 1);
}

// An earlier release's installer carries the profile as PROFILE 2001 (the id of the file's
// record, in another type): list still reports it.
TEST(BuildInstaller, ListReadsTheProfileOfAnEarlierReleasesInstaller) {
    const std::string profile = Temp("earlier.json");
    WriteText(profile, R"({"title": "Emberfall Update"})");
    const std::string merge = testdata::BuildMerge({{"a.txt", "new a"}});
    const std::string gzip = testdata::Gzip(merge);
    Built built =
        Build(Stub(), Bytes(gzip.begin(), gzip.end()), mkpayload::PayloadPlace::kAuto, profile);
    ASSERT_TRUE(built.outcome.ok) << built.outcome.message;
    const Bytes reported = ResourceData(built.file, "PROFILE", se::kProfileResourceId);
    ASSERT_FALSE(reported.empty());
    // The id's entry in the resource directory: the id, then its language directory's offset
    // with the high bit set.
    std::vector<size_t> entries;
    for (size_t at = 0; at + 8 <= built.file.size(); at += 4) {
        if (se::LoadU32(built.file.data() + at) == se::kProfileResourceId &&
            (se::LoadU32(built.file.data() + at + 4) & 0x80000000u) != 0) {
            entries.push_back(at);
        }
    }
    ASSERT_EQ(entries.size(), 1u);
    Put32(built.file, entries[0], se::kEarlierProfileResourceId);
    const std::string earlier = Temp("earlier.exe");
    WriteFile(earlier, built.file);
    std::vector<uint8_t> image;
    mkpayload::PayloadSource source;
    const mkpayload::Outcome read = mkpayload::ReadPayload(earlier, &image, &source);
    ASSERT_TRUE(read.ok) << read.message;
    EXPECT_EQ(source.profile, std::string(reported.begin(), reported.end()));
    EXPECT_EQ(std::string(image.begin(), image.end()), merge);
}

TEST(BuildInstaller, RefusesWhatIsNoStubOrNoPayloadAndWritesNothing) {
    Bytes signedStub = Stub();
    Put32(signedStub, 0x58 + 96 + 32, 0xA00);  // a signature's directory
    Put32(signedStub, 0x58 + 96 + 36, 0x10);
    const std::string bad = Temp("bad.json");
    WriteText(bad, R"({"marker": "con.mfm"})");
    struct Case {
        const char* what;
        Bytes stub;
        Bytes payload;
        std::string profile;
        const char* message;
    } cases[] = {
        {"signed", signedStub, Payload(10), "", "after its image"},
        {"another section after the resources", Stub(".data2"), Payload(10), "", ".data2"},
        {"not a PE file", Bytes(100, 'x'), Payload(10), "", "not a Windows executable"},
        {"no gzip", Stub(), Bytes(10, 'x'), "", "not a gzip payload"},
        {"a faulty profile", Stub(), Payload(10), bad, "marker: \"con.mfm\""},
    };
    for (const Case& c : cases) {
        const Built built = Build(c.stub, c.payload, mkpayload::PayloadPlace::kAuto, c.profile);
        EXPECT_FALSE(built.outcome.ok) << c.what;
        EXPECT_NE(built.outcome.message.find(c.message), std::string::npos)
            << c.what << ": " << built.outcome.message;
        EXPECT_TRUE(built.file.empty()) << c.what;
        EXPECT_TRUE(ReadFile(Temp("out.exe.partial")).empty()) << c.what;
    }
}

}  // namespace
