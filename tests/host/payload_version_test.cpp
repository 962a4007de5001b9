// The versions a payload records in its gzip header, how an installer judges a game by them, and
// what pack and diff record.
#include "payload/payload_version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "payload/gzip_format.h"
#include "tools/mkpayload/read_payload.h"

namespace fs = std::filesystem;

namespace {

// A gzip member's header carrying `extra` as its extra field.
std::vector<uint8_t> HeaderWith(const std::vector<uint8_t>& extra) {
    std::vector<uint8_t> h = {0x1f, 0x8b, 8, se::kGzipFlagExtra, 0, 0, 0, 0, 0, 3};
    h.push_back(static_cast<uint8_t>(extra.size()));
    h.push_back(static_cast<uint8_t>(extra.size() >> 8));
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

se::PayloadVersions Patch(const std::string& version, std::vector<std::string> bases) {
    se::PayloadVersions v;
    v.version = version;
    v.patch = true;
    v.bases = std::move(bases);
    return v;
}

TEST(PayloadVersions, RecordedBesideTheCodePageAndReadBack) {
    const se::PayloadVersions patch = Patch("20070101", {"20060305", "20061111", "20060305"});
    std::vector<uint8_t> extra = {'C', 'P', 5, 0, 'C', 'P', '9', '4', '9'};
    const std::vector<uint8_t> records = se::VersionRecords(patch);
    extra.insert(extra.end(), records.begin(), records.end());
    const std::vector<uint8_t> header = HeaderWith(extra);
    EXPECT_EQ(se::GzipExtraEnd(header.data(), header.size()), header.size());
    const se::PayloadVersions read = se::ReadPayloadVersions(header.data(), header.size());
    EXPECT_EQ(read.version, "20070101");
    EXPECT_TRUE(read.patch);
    EXPECT_EQ(read.bases, (std::vector<std::string>{"20060305", "20061111"}));  // each once

    // Nothing recorded: no version, a version that is none, a header cut short or lying.
    se::PayloadVersions none;
    none.version = "a;b";
    EXPECT_TRUE(se::VersionRecords(none).empty());
    for (const std::vector<uint8_t>& damaged :
         {std::vector<uint8_t>(header.begin(), header.end() - 1), HeaderWith({'V', 'N', 9, 0, '1'}),
          HeaderWith({'V', 'N', 2, 0, '1', '\n'}), HeaderWith({'V', 'B', 1, 0, '1'})}) {
        const se::PayloadVersions r = se::ReadPayloadVersions(damaged.data(), damaged.size());
        EXPECT_TRUE(r.version.empty());
        EXPECT_FALSE(r.patch);
    }
}

TEST(PayloadVersions, AGameIsJudgedByTheVersionsTheUpdateRecords) {
    using V = se::VersionVerdict;
    se::PayloadVersions whole;
    whole.version = "20070101";
    const struct {
        std::string installed;
        se::PayloadVersions versions;
        V verdict;
    } cases[] = {
        {"20080101", whole, V::kNewerGame},
        {"20070101", whole, V::kGoOn},  // a full installer repairs its own version
        {"20060305", whole, V::kGoOn},
        {"20080101", Patch("20070101", {"20060305"}), V::kNewerGame},
        {"20070101", Patch("20070101", {"20060305"}), V::kUpToDate},
        {"20060305", Patch("20070101", {"20060305", "20061111"}), V::kGoOn},
        {"20060501", Patch("20070101", {"20060305", "20061111"}), V::kGoOn},  // the files tell
        {"20050101", Patch("20070101", {"20060305", "20061111"}), V::kTooOld},
        {"20050101", Patch("20070101", {}), V::kGoOn},    // bases of unknown versions
        {"", Patch("20070101", {"20060305"}), V::kGoOn},  // a marker that names no version
        {"20080101", se::PayloadVersions{}, V::kGoOn},    // nothing recorded: as before
        {"1.10", Patch("1.9", {"1.8"}), V::kNewerGame},   // each number by its value
        {"0999", Patch("1000", {"998"}), V::kGoOn},
        {"2.4.0-beta", Patch("2.4.0", {"2.3.0"}), V::kNewerGame},  // anything else byte by byte
        {"2.3", Patch("2.4", {"2.3.1"}), V::kTooOld},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed + " against " + c.versions.version);
        EXPECT_EQ(se::JudgeVersion(c.installed, c.versions), c.verdict);
    }
    const std::string marker = "  20070101 \r\nmore";
    EXPECT_EQ(se::MarkerVersion(reinterpret_cast<const uint8_t*>(marker.data()), marker.size()),
              "20070101");
}

// pack records the version the folder's marker names (the profile's marker, or list.mfm), diff
// that and the old folder's; a folder without the marker records none.
TEST(PayloadVersions, PackAndDiffRecordTheMarkersTheFoldersHold) {
    const fs::path work = fs::temp_directory_path() / ("versions-" + std::to_string(getpid()));
    fs::remove_all(work);
    const auto write = [&](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    write(work / "old/list.mfm", "20060305\r\n");
    write(work / "old/a.txt", "old a");
    write(work / "new/list.mfm", "20070101\r\n");
    write(work / "new/a.txt", "new a");
    write(work / "new/version.txt", "2.4.0\n");
    write(work / "game.json", "{\"marker\": \"version.txt\"}");
    const std::string tool = MKPAYLOAD_PATH, w = work.string();
    const auto versions = [&](const std::string& args) {
        EXPECT_EQ(std::system((tool + " " + args + " >/dev/null 2>&1").c_str()), 0) << args;
        std::vector<uint8_t> image;
        mkpayload::PayloadSource source;
        EXPECT_TRUE(mkpayload::ReadPayload(w + "/out.gz", &image, &source).ok);
        return source.versions;
    };
    se::PayloadVersions v = versions("pack " + w + "/new -o " + w + "/out.gz");
    EXPECT_EQ(v.version, "20070101");
    EXPECT_FALSE(v.patch);
    v = versions("pack " + w + "/new -o " + w + "/out.gz --profile " + w + "/game.json");
    EXPECT_EQ(v.version, "2.4.0");
    v = versions("diff " + w + "/old " + w + "/new -o " + w + "/out.gz");
    EXPECT_EQ(v.version, "20070101");
    EXPECT_TRUE(v.patch);
    EXPECT_EQ(v.bases, std::vector<std::string>{"20060305"});
    v = versions("pack " + w + "/old -o " + w + "/out.gz --profile " + w + "/game.json");
    EXPECT_TRUE(v.version.empty());
    fs::remove_all(work);
}

}  // namespace
