// mkpayload: pack, list and unpack round trips, refusals, and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/gzip.h"
#include "tests/common/merge_builder.h"
#include "tests/common/name_cases.h"
#include "tests/common/pe_builder.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/file_times.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/pack.h"
#include "tools/mkpayload/parallel_gzip.h"
#include "tools/mkpayload/read_payload.h"
#include "tools/mkpayload/unpack.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own temporary directory and deletes it with everything in it when the object
// goes out of scope. Inputs go below "in" and the packed output beside it as "out.gz", so a test
// can pack In() without its own output, stderr or JSON files turning up among the inputs. Hand it
// on by reference, as the case tables do: a copy would hold the same path and delete the directory
// at its own end.
class Folder {
  public:
    Folder() {
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/mkpayload-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path); }
    // Puts a file below "in", making the folders in its name first, and returns its host path for
    // SetTimes, truncate or Slurp. The stream is a temporary that closes at the end of its
    // statement, so the bytes are on file before the path is returned; a later flush would move
    // the write time a test has just set. Binary mode and std::string keep zero bytes.
    std::string Write(const std::string& relative, const std::string& data) {
        const fs::path p = fs::path(path) / "in" / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        return p.string();
    }
    // This only builds the path. The folder itself appears with the first Write, which is why the
    // empty_folder case below has to create it by hand.
    std::string In() const { return path + "/in"; }
    std::string Out() const { return path + "/out.gz"; }
    std::string path;
};

// Reads a whole file as bytes; the {} is the end-of-stream iterator. A file that cannot be opened
// reads as an empty string, so a check that expects "" does not tell a missing file from an empty
// one, and tests that care ask fs::exists as well.
std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// utimensat takes the access time first and the write time second. The two get different
// fractions, a quarter and three quarters of a second, so that a test notices when they are
// swapped or cut to whole seconds: 1220339786 lists as 07:16:26.7500000Z. A failed ASSERT here
// leaves this function, not the test that called it.
void SetTimes(const std::string& p, time_t access, time_t write) {
    const struct timespec t[2] = {{access, 250000000}, {write, 750000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

}  // namespace

TEST(Mkpayload, PackListUnpackKeepsBytesNamesAndTimes) {
    Folder f;
    // The sizes are checked further down: 100000 letters and "end" make the 100003 bytes of the
    // listing, and the different tail shows up a file that comes back short.
    const std::string a = f.Write("update.dat", std::string(100000, 'u') + "end");
    // The length 13 lets the string take in the zero byte, where a plain literal would stop;
    // substr then keeps the first 9 characters, "map bytes". So the file has no zero byte in it
    // and lists as 9 bytes.
    const std::string b =
        f.Write("data/maps/level1.map", std::string("map bytes\0nul", 13).substr(0, 9));
    // The two files get different times, and in each the access time is later than the write time.
    // With keepTimes set, both must come back as they were: 1220342086 is 07:54:46 and 1220339786
    // is 07:16:26, 2300 seconds earlier.
    SetTimes(a, 1220342086, 1220339786);
    SetTimes(b, 1300000000, 1200000000);
    mkpayload::PackOptions keep;
    keep.keepTimes = true;
    ASSERT_TRUE(mkpayload::Pack(f.In(), f.Out(), keep).ok);

    std::vector<uint8_t> image;
    ASSERT_TRUE(mkpayload::ReadPayload(f.Out(), &image).ok);
    std::string listing;
    ASSERT_TRUE(mkpayload::List(image, &listing).ok);
    // Sorted by stored name, '\' between folders, header name = first entry's.
    EXPECT_NE(listing.find("entries: 2\nheader name: data\\maps\\level1.map\n"
                           "data\\maps\\level1.map  9 bytes"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("update.dat  100003 bytes"), std::string::npos);
    EXPECT_NE(
        listing.find("accessed 2008-09-02T07:54:46.2500000Z  written 2008-09-02T07:16:26.7500000Z"),
        std::string::npos)
        << listing;

    const std::string out = f.path + "/unpacked";
    ASSERT_TRUE(mkpayload::Unpack(image, out).ok);
    struct stat st {};  // before anything reads the file and moves its access time
    ASSERT_EQ(stat((out + "/update.dat").c_str(), &st), 0);
    // Seconds and nanoseconds are checked apart, since the fraction has to survive the trip from
    // the file system into the payload's time fields and back. The access time shows that unpack
    // sets it after writing the data.
    EXPECT_EQ(st.st_mtim.tv_sec, 1220339786);
    EXPECT_EQ(st.st_mtim.tv_nsec, 750000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1220342086);
    EXPECT_EQ(Slurp(out + "/update.dat"), Slurp(a));
    EXPECT_EQ(Slurp(out + "/data/maps/level1.map"), Slurp(b));
}

TEST(Mkpayload, TimesAreTheLastWriteTimeCappedBySourceDateEpoch) {
    // Reading a folder, or checking it out afresh, moves access and creation times: by default
    // only the last-write time counts, in all three fields; SOURCE_DATE_EPOCH caps it.
    struct Case {
        const char* label;
        // -1 means no cap here, and -1 in fixedTime means no fixed time; the first case passes
        // both and expects the file's own write time.
        int64_t epoch;
        bool keepTimes;
        int64_t fixedTime;
        // An empty string leaves the creation time unchecked. SetTimes cannot set that time, so
        // where the files' own times are kept there is no fixed value to expect.
        const char* created;
        const char* accessed;
        const char* written;
    };
    // The cap replaces a time later than itself, fraction included: 1220000000 is
    // 2008-08-29T08:53:20, earlier than the write time 1220339786, so the result ends in .0000000.
    // With kept times the cap works on each field by itself: 1220340000 is 07:20:00, which cuts
    // the access time of 07:54:46 but leaves the write time of 07:16:26.75 alone.
    const Case cases[] = {
        {"last_write_everywhere", -1, false, -1, "2008-09-02T07:16:26.7500000Z",
         "2008-09-02T07:16:26.7500000Z", "2008-09-02T07:16:26.7500000Z"},
        {"epoch_caps_a_later_time", 1220000000, false, -1, "2008-08-29T08:53:20.0000000Z",
         "2008-08-29T08:53:20.0000000Z", "2008-08-29T08:53:20.0000000Z"},
        {"epoch_leaves_an_earlier_time", 1300000000, false, -1, "2008-09-02T07:16:26.7500000Z",
         "2008-09-02T07:16:26.7500000Z", "2008-09-02T07:16:26.7500000Z"},
        {"kept_times_capped_too", 1220340000, true, -1, "", "2008-09-02T07:20:00.0000000Z",
         "2008-09-02T07:16:26.7500000Z"},
        // --time: one time for every file, whatever the files' own times are.
        {"one_time_for_every_file", -1, false, 946684800, "2000-01-01T00:00:00.0000000Z",
         "2000-01-01T00:00:00.0000000Z", "2000-01-01T00:00:00.0000000Z"},
    };
    for (const Case& c : cases) {
        Folder f;
        SetTimes(f.Write("a.txt", "alpha"), 1220342086, 1220339786);
        mkpayload::PackOptions options;
        options.sourceDateEpoch = c.epoch;
        options.keepTimes = c.keepTimes;
        options.fixedTime = c.fixedTime;
        ASSERT_TRUE(mkpayload::Pack(f.In(), f.Out(), options).ok) << c.label;
        std::vector<uint8_t> image;
        ASSERT_TRUE(mkpayload::ReadPayload(f.Out(), &image).ok);
        // The folder holds one file, so entry 0 is the one whose times were set.
        const se::MergeEntry e = se::ReadMergeEntry(image.data(), 0);
        if (*c.created) EXPECT_EQ(mkpayload::FormatFileTime(e.creationTime), c.created) << c.label;
        EXPECT_EQ(mkpayload::FormatFileTime(e.lastAccessTime), c.accessed) << c.label;
        EXPECT_EQ(mkpayload::FormatFileTime(e.lastWriteTime), c.written) << c.label;
    }
}

TEST(Mkpayload, SameFolderGivesTheSameBytesWithMtimeZero) {
    Folder f;
    // The file's times are pinned so that the two runs below have the same input in content and in
    // time. The second pack also has to replace the output of the first, which is still there.
    SetTimes(f.Write("a.txt", "alpha"), 1000000000, 1000000000);
    ASSERT_TRUE(mkpayload::Pack(f.In(), f.Out(), {}).ok);
    const std::string first = Slurp(f.Out());
    ASSERT_TRUE(mkpayload::Pack(f.In(), f.Out(), {}).ok);
    EXPECT_EQ(Slurp(f.Out()), first);
    // This has to be an ASSERT: substr throws when its start lies past the end of the string, so
    // on a short file the checks below would end in an exception and not in a clear failure.
    ASSERT_GE(first.size(), 10u);
    EXPECT_EQ(first.substr(0, 3), std::string("\x1f\x8b\x08", 3));
    EXPECT_EQ(first.substr(4, 4), std::string(4, '\0'));  // MTIME 0
}

// Every file refused is named in one pass, each on its own line, and nothing is written.
TEST(Mkpayload, EveryRefusedFileIsNamedAtOnce) {
    // Of the five names, a.txt and z.txt are good and the other three are refused, each for a
    // different reason. The link points at a file that exists, so it is refused for being a link
    // and not for leading nowhere.
    Folder f;
    f.Write("a.txt", "x");
    f.Write("empty.txt", "");
    f.Write("sub/b:c.txt", "x");
    f.Write("z.txt", "target");
    ASSERT_EQ(symlink("z.txt", (f.In() + "/link.txt").c_str()), 0);
    const mkpayload::Outcome outcome = mkpayload::Pack(f.In(), f.Out(), {});
    ASSERT_FALSE(outcome.ok);
    EXPECT_FALSE(fs::exists(f.Out()));
    std::vector<std::string> lines;
    std::stringstream text(outcome.message);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << outcome.message;
    for (const char* named :
         {"empty.txt: the file is empty", "b:c.txt: ", "link.txt: a symbolic link"}) {
        // Each expected text must be in exactly one line: none means a refusal was lost, two mean
        // a file was reported twice. With the count of three lines above, this leaves no room for
        // an extra message.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(named) != std::string::npos; }),
            1)
            << named << " in " << outcome.message;
    }
    // The command line gives each its own "mkpayload: ".
    const std::string err = f.Out() + ".err";
    // Runs the same folder through the tool itself. The error file lies beside "in", not below it,
    // so it does not become another input.
    EXPECT_NE(std::system(
                  (std::string(MKPAYLOAD_PATH) + " pack " + f.In() + " -o " + f.Out() + " 2>" + err)
                      .c_str()),
              0);
    const std::string printed = Slurp(err);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
    // rfind with start 0 can match only at the front, so this asks whether the text begins with
    // the prefix. The next check finds the prefix again after a line break, which shows it is not
    // printed just once for the whole message.
    EXPECT_EQ(printed.rfind("mkpayload: ", 0), 0u);
    EXPECT_NE(printed.find("\nmkpayload: "), std::string::npos);
}

TEST(Mkpayload, RefusesWhatTheInstallerWouldRefuseAndWritesNothing) {
    struct Case {
        const char* label;
        // A lambda that captures nothing converts to this plain function pointer. An ASSERT that
        // fails inside one returns from the lambda alone, and the case then goes on with whatever
        // was prepared.
        void (*prepare)(Folder&);
        const char* reason;
        // The default lets most rows leave the code page out; only the row whose names are not
        // ASCII sets one.
        const char* codepage = "";
    };
    // Each row makes one folder that must be refused and gives a piece of the reason. The long
    // name is 200 + 1 + 60 = 261 bytes, past the limit of 256, yet each part stays short enough
    // for a Linux file system to hold. The accented twins differ on this machine and are the same
    // name only once upper and lower case are folded in the player's code page.
    const Case cases[] = {
        {"empty_folder", [](Folder& f) { fs::create_directories(f.In()); }, "no files"},
        {"zero_length_file", [](Folder& f) { f.Write("a.txt", "x"), f.Write("empty.txt", ""); },
         "empty"},
        {"name_too_long",
         [](Folder& f) { f.Write(std::string(200, 'd') + "/" + std::string(60, 'n'), "x"); },
         "at most 256"},
        {"non_ascii_name", [](Folder& f) { f.Write("caf\xC3\xA9.txt", "x"); }, "not plain ASCII"},
        {"colon_in_name", [](Folder& f) { f.Write("a:b.txt", "x"); }, "does not allow"},
        {"backslash_in_a_host_name", [](Folder& f) { f.Write("a\\b.txt", "x"); }, "backslash"},
        {"link_to_a_file",
         [](Folder& f) {
             f.Write("z.txt", "target");
             ASSERT_EQ(symlink("z.txt", (f.In() + "/b.txt").c_str()), 0);
         },
         "b.txt: a symbolic link"},
        {"link_to_a_folder",
         [](Folder& f) {
             f.Write("data/x.txt", "x");
             ASSERT_EQ(symlink("data", (f.In() + "/more").c_str()), 0);
         },
         "more: a symbolic link"},
        {"fifo",
         [](Folder& f) {
             f.Write("a.txt", "x");
             ASSERT_EQ(mkfifo((f.In() + "/pipe").c_str(), 0600), 0);
         },
         "pipe: a special file"},
        {"case_twins",
         [](Folder& f) {
             f.Write("a.txt", "x");
             f.Write("A.TXT", "y");
         },
         "same one"},
        {"twins_in_the_players_code_page",
         [](Folder& f) {
             f.Write("caf\xC3\xA9.txt", "x");  // the second is E with an acute accent
             f.Write("CAF\xC3\x89.TXT", "y");
         },
         "same one", "CP1252"},
        {"four_gibibytes",
         [](Folder& f) {
             const std::string p = f.Write("huge.bin", "x");
             // The data alone is 500 bytes short of 4 GiB, so the limit must be tested on the
             // whole merge file: with 560 bytes around the data it comes to 60 bytes past 4 GiB.
             // truncate makes the size without filling the disk.
             ASSERT_EQ(truncate(p.c_str(), 4294967296LL - 500),
                       0);  // sparse; 560 bytes of header and record
         },
         "below 4 GiB"},
    };
    for (const Case& c : cases) {
        Folder f;
        c.prepare(f);
        mkpayload::PackOptions options;
        options.codepage = c.codepage;
        const mkpayload::Outcome outcome = mkpayload::Pack(f.In(), f.Out(), options);
        EXPECT_FALSE(outcome.ok) << c.label;
        EXPECT_NE(outcome.message.find(c.reason), std::string::npos)
            << c.label << ": " << outcome.message;
        // Neither the output nor the .partial file that pack writes on the way may be left,
        // whether the refusal comes before writing begins or during it.
        EXPECT_FALSE(fs::exists(f.Out())) << c.label;
        EXPECT_FALSE(fs::exists(f.Out() + ".partial")) << c.label;
    }
}

// The names of the shared table that a Linux folder can hold: the packer keeps or refuses each
// as the installer does, naming the file and the reason.
TEST(Mkpayload, NameRuleOfTheInstaller) {
    for (const testdata::NameCase& c : testdata::NameCases()) {
        std::string relative = c.name;
        // The shared table spells names as the payload does, with backslashes. Here they become
        // slashes, so that Write makes real folders and pack turns them back; a backslash left in
        // a host name would be refused for that alone and hide the rule under test.
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // Skips what cannot be a file below the input folder: the empty name, a rooted one, one
        // ending in a slash, an empty part, "." and steps to the parent folder. Writing "../x"
        // would put the file outside the folder that is packed.
        if (relative.empty() || relative[0] == '/' || relative.back() == '/' ||
            relative.find("//") != std::string::npos || relative == "." ||
            relative.find("../") != std::string::npos ||
            relative.find("/..") != std::string::npos) {
            continue;  // no such file can be made below a folder
        }
        Folder f;
        f.Write(relative, "x");
        mkpayload::PackOptions options;
        options.codepage = "CP1252";  // for the superscript one of COM\xB9
        std::string utf8;
        ASSERT_TRUE(mkpayload::ConvertName(relative, "CP1252", "UTF-8", &utf8));
        // For a name beyond ASCII the table's bytes are CP1252, while pack reads host names as
        // UTF-8: the byte B9 has to be C2 B9 on disk. The file already written under the raw bytes
        // is removed first, or pack would find two files and refuse the wrong one. ASCII names
        // come out of ConvertName unchanged and skip this.
        if (utf8 != relative) {
            fs::remove_all(f.In());
            f.Write(utf8, "x");
        }
        const mkpayload::Outcome outcome = mkpayload::Pack(f.In(), f.Out(), options);
        if (c.problem == se::NameProblem::kNone) {
            EXPECT_TRUE(outcome.ok) << c.label << ": " << outcome.message;
        } else {
            EXPECT_FALSE(outcome.ok) << c.label;
            // The wording comes from the same function for the whole table, so a changed text
            // needs no change here. The message must also hold the input folder's path, so that
            // the user can find the file on disk.
            EXPECT_NE(outcome.message.find(se::DescribeNameProblem(c.problem)), std::string::npos)
                << c.label << ": " << outcome.message;
            EXPECT_NE(outcome.message.find(f.In()), std::string::npos) << c.label;
            EXPECT_FALSE(fs::exists(f.Out())) << c.label;
        }
    }
}

// Pack would refuse these names, so the merge data is built directly and handed to List without
// gzip around it. Entries are counted from 0 in the messages: in the first case ok.txt is entry 0
// and the device name is entry 1.
TEST(Mkpayload, ListReportsTheSameProblemsInAPayload) {
    // Payloads made by hand (not by pack): list names the entries and the reason.
    struct Case {
        const char* label;
        std::vector<testdata::Entry> entries;
        const char* message;
    };
    const Case cases[] = {
        {"device",
         {{"ok.txt", "x"}, {"data\\COM1.dat", "y"}},
         "entry 1: a part of the name is a Windows device name"},
        {"trailing_dot", {{"update.bin.", "x"}}, "entry 0: a part of the name ends in a dot"},
        {"case_twins",
         {{"a.txt", "x"}, {"A.TXT", "y"}},
         "entries 0 and 1: two entries name the same file on Windows"},
    };
    for (const Case& c : cases) {
        std::string listing;
        const mkpayload::Outcome outcome =
            mkpayload::List(testdata::ToBytes(testdata::BuildMerge(c.entries)), &listing);
        EXPECT_FALSE(outcome.ok) << c.label;
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    }
}

// Takes names from this machine's UTF-8 to the player's code page and back. In the CP949 row each
// of the four letters shrinks from three bytes to two, so the stored name differs in length as
// well as in content. A character the code page lacks, or a code page that does not exist, has to
// stop the pack rather than store a replacement.
TEST(Mkpayload, NamesInThePlayersCodePage) {
    struct Case {
        const char* codepage;
        const char* utf8;    // the name on this machine
        const char* stored;  // its bytes in the payload; null: refused
    } cases[] = {
        {"CP1252", "caf\xC3\xA9.txt", "caf\xE9.txt"},
        {"CP949", "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8.dat",
         "\xBE\xF7\xB5\xA5\xC0\xCC\xC6\xAE.dat"},
        {"CP1252", "\xEC\x97\x85.dat", nullptr},  // Hangul has no CP1252 form
        {"NO-SUCH-CODEPAGE", "caf\xC3\xA9.txt", nullptr},
    };
    for (const Case& c : cases) {
        Folder f;
        f.Write(c.utf8, "x");
        mkpayload::PackOptions options;
        options.codepage = c.codepage;
        const mkpayload::Outcome outcome = mkpayload::Pack(f.In(), f.Out(), options);
        // One comparison covers both kinds of row: pack must succeed exactly where stored bytes
        // are given. The rows without them end here, as there is no payload to read.
        ASSERT_EQ(outcome.ok, c.stored != nullptr) << c.codepage << " " << outcome.message;
        if (!c.stored) continue;
        std::vector<uint8_t> image;
        ASSERT_TRUE(mkpayload::ReadPayload(f.Out(), &image).ok);
        // Compares the raw bytes of the entry, before anything converts them, since these are what
        // the installer will read.
        EXPECT_STREQ(se::ReadMergeEntry(image.data(), 0).fileName, c.stored);
        // Listed and unpacked under their own names again.
        std::string listing;
        // The code page must be given again: the image is the merge data after decompression and
        // no longer has the gzip header in which it is recorded.
        ASSERT_TRUE(mkpayload::List(image, &listing, c.codepage).ok);
        EXPECT_NE(listing.find(std::string(c.utf8) + "  1 bytes"), std::string::npos) << listing;
        ASSERT_TRUE(mkpayload::Unpack(image, f.path + "/u", c.codepage).ok);
        EXPECT_EQ(Slurp(f.path + "/u/" + c.utf8), "x");
    }
}

// The code page a payload was packed for is recorded in its gzip header: list, list --json and
// unpack read it from there, from the payload or from a built installer; a different --codepage is
// refused. A payload without the record (another gzip tool) still needs --codepage.
TEST(Mkpayload, TheCodePageTravelsWithThePayload) {
    Folder f;
    const std::string korean = "\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8";  // UTF-8
    f.Write(korean + "/" + korean + ".dat", "hangul");
    mkpayload::PackOptions options;
    // Given as a bare number, the code page is still recorded and printed as CP949, which the
    // cases below expect. They also give it in lower case, and that must count as the same one and
    // not as a conflict.
    options.codepage = "949";
    ASSERT_TRUE(mkpayload::Pack(f.In(), f.Out(), options).ok);
    const std::string gz = Slurp(f.Out());
    std::vector<uint8_t> image;
    ASSERT_TRUE(mkpayload::ReadPayload(f.Out(), &image).ok);
    // The same merge data file in a plain gzip member, and the packed one in an installer.
    const std::string plain = f.path + "/plain.gz", exe = f.path + "/setup.exe";
    std::ofstream(plain, std::ios::binary)
        << testdata::Gzip(std::string(image.begin(), image.end()));
    // Wraps the packed gzip bytes unchanged as a resource, so the record in the gzip header goes
    // into the executable with them. The plain file above holds the same merge data compressed
    // afresh, and so lacks the record.
    const std::vector<uint8_t> pe = testdata::BuildPe("SETUP", 2000, gz);
    std::ofstream(exe, std::ios::binary)
        .write(reinterpret_cast<const char*>(pe.data()), static_cast<long>(pe.size()));

    const std::string tool = MKPAYLOAD_PATH;
    const std::string out = f.path + "/stdout", err = f.path + "/stderr";
    const std::string listed = korean + "\\" + korean + ".dat  6 bytes";
    struct Case {
        std::string args;
        int code;
        std::string found;  // in stdout on success, in stderr on failure
    };
    // The rows with a record work without an option, and a different code page is an error rather
    // than an override. Without a record the stored bytes cannot be read as a name until the
    // caller gives the code page. The text sought has a backslash between folders, as names are
    // listed in their Windows form, and "hangul" is 6 bytes.
    const Case cases[] = {
        {"list " + f.Out(), 0, listed},
        {"list " + exe, 0, listed},
        {"list " + f.Out() + " --codepage cp949", 0, listed},
        {"list --json " + f.Out(), 0, "{\n  \"codepage\": \"CP949\",\n  \"entries\": ["},
        {"list " + f.Out() + " --codepage CP1252", 1,
         "--codepage CP1252 differs from the code page the payload was packed for (CP949)"},
        {"unpack " + exe + " -o " + f.path + "/u2 --codepage CP932", 1, "differs"},
        {"list " + plain, 1, "the name is not plain ASCII"},
        {"list " + plain + " --codepage CP949", 0, listed},
        {"list --json " + plain + " --codepage CP949", 0, "\"codepage\": \"CP949\""},
    };
    for (const Case& c : cases) {
        const int status = std::system((tool + " " + c.args + " >" + out + " 2>" + err).c_str());
        // system returns a wait status, not an exit code. A tool that was killed by a signal gives
        // -1 here, which no case expects, so a crash cannot pass for a refusal.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code) << c.args;
        const std::string text = Slurp(c.code == 0 ? out : err);
        EXPECT_NE(text.find(c.found), std::string::npos) << c.args << ": " << text;
    }
    // The refused unpack must fail before it creates its target folder.
    EXPECT_FALSE(fs::exists(f.path + "/u2"));
    ASSERT_EQ(std::system((tool + " unpack " + exe + " -o " + f.path + "/u").c_str()), 0);
    EXPECT_EQ(Slurp(f.path + "/u/" + korean + "/" + korean + ".dat"), "hangul");

    // Plain ASCII names need no code page and get no record.
    Folder ascii;
    ascii.Write("a.txt", "alpha");
    ASSERT_TRUE(mkpayload::Pack(ascii.In(), ascii.Out(), {}).ok);
    const std::string asciiGz = Slurp(ascii.Out());
    EXPECT_EQ(mkpayload::RecordedCodepage(reinterpret_cast<const uint8_t*>(asciiGz.data()),
                                          asciiGz.size()),
              "");
}

TEST(Mkpayload, ReadsRawMergeFilesAndRefusesDamagedGzip) {
    Folder f;
    f.Write("a.txt", "alpha");
    ASSERT_TRUE(mkpayload::Pack(f.In(), f.Out(), {}).ok);
    std::string gz = Slurp(f.Out());
    std::vector<uint8_t> image;
    ASSERT_TRUE(mkpayload::ReadPayload(f.Out(), &image).ok);

    // The raw merge data file lists the same.
    const std::string raw = f.path + "/raw.merge";
    // ReadPayload takes the merge data without compression too; writing the decompressed image out
    // and reading it back must give the same bytes.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    std::vector<uint8_t> again;
    ASSERT_TRUE(mkpayload::ReadPayload(raw, &again).ok);
    EXPECT_EQ(again, image);

    // A truncated member is damaged, not a shorter payload.
    std::ofstream(f.path + "/cut.gz", std::ios::binary) << gz.substr(0, gz.size() - 6);
    // A gzip member ends in eight bytes, a checksum and a length of four each. With 6 cut off, the
    // compressed data is whole and just 2 bytes of the checksum remain, so a reader that stopped
    // at the end of the data would return the full contents and miss the damage.
    const mkpayload::Outcome cut = mkpayload::ReadPayload(f.path + "/cut.gz", &again);
    EXPECT_FALSE(cut.ok);
    EXPECT_NE(cut.message.find("damaged"), std::string::npos);
}

// Fixes the exit codes that scripts rely on: 0 for success, 1 when the command was understood but
// its work failed, as with a missing file or folder, and 2 when the command line itself is wrong.
TEST(Mkpayload, CommandLineExitCodes) {
    Folder f;
    f.Write("a.txt", "alpha");
    const std::string tool = MKPAYLOAD_PATH;
    auto run = [&](const std::string& args) {
        const int status = std::system((tool + " " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("pack " + f.In() + " -o " + f.Out()), 0);
    EXPECT_EQ(run("list " + f.Out()), 0);
    EXPECT_EQ(run("unpack " + f.Out() + " -o " + f.path + "/u"), 0);
    EXPECT_EQ(run("list " + f.path + "/missing.gz"), 1);
    EXPECT_EQ(run("pack " + f.path + "/nothing -o " + f.path + "/x.gz"), 1);
    EXPECT_EQ(run("frobnicate x"), 2);
}

TEST(Mkpayload, CommandLineErrorsNameTheRealProblem) {
    Folder f;
    f.Write("a.txt", "alpha");
    const std::string tool = MKPAYLOAD_PATH;
    struct Case {
        std::string args;
        int code;
        const char* message;
    };
    // The first bytes look like a Linux executable, a file a user might well name by mistake. The
    // literal is split after \x7F because a hex escape takes in as many hex digits as follow, and
    // the E of ELF is one.
    std::ofstream(f.path + "/noise.bin", std::ios::binary) << std::string(
                                                                  "\x7F"
                                                                  "ELF\x02\x01") +
                                                                  std::string(2000, '\xA5');
    // The table holds plain pointers, and two of its rows point into this string, so it has to
    // live as long as the table does.
    const std::string accepted = "one of CP874, CP1250 to CP1258, CP932, CP936, CP949, CP950";
    // Code 2 has to come before any file is touched: "list" with CP999 names an output that does
    // not exist, and still the code page is what gets reported. The cases that aim the output into
    // the input folder are well-formed commands and give 1.
    const Case cases[] = {
        {"pack " + f.In() + " -o " + f.Out() + " --codepage CP999", 2,
         "unsupported code page CP999"},
        {"list " + f.Out() + " --codepage CP999", 2, "unsupported code page CP999"},
        // Only the ANSI code pages a Windows system can have, and the refusal names them.
        {"pack " + f.In() + " -o " + f.Out() + " --codepage UTF-8", 2, accepted.c_str()},
        {"pack " + f.In() + " -o " + f.Out() + " --codepage UTF-16", 2,
         "unsupported code page UTF-16"},
        // An output among the inputs: packed by the next run, or an input overwritten now.
        {"pack " + f.In() + " -o " + f.In() + "/out.gz", 1, "inside the folder being packed"},
        {"pack " + f.In() + " -o " + f.In() + "/a.txt", 1, "inside the folder being packed"},
        // What is not a payload is called that, in one sentence.
        {"list " + f.In(), 1, "a folder, not a payload"},
        {"list " + f.path + "/noise.bin", 1,
         "neither gzip, a merge data file nor a Windows executable"},
        {"pack " + f.In() + " -o " + f.Out() + " --frobnicate", 2, "unknown option --frobnicate"},
        {"pack " + f.In() + " -o " + f.Out() + " --level 0", 2,
         "--level takes a compression level from 1 to 9, not \"0\""},
        {"pack " + f.In() + " -o " + f.Out() + " --level fast", 2, "not \"fast\""},
        {"pack " + f.In() + " -o " + f.Out() + " --level", 2, "from 1 to 9"},
        {"pack " + f.In() + " -o " + f.Out() + " --time yesterday", 2,
         "--time takes seconds since 1970, not \"yesterday\""},
        {"pack " + f.In() + " -o " + f.Out() + " --time -5", 2, "not \"-5\""},
        {"pack " + f.In() + " -o " + f.Out() + " --time 0 --keep-times", 2,
         "--time and --keep-times exclude each other"},
        {"diff " + f.In() + " " + f.In() + " -o " + f.Out() + " --kinds vcdiff,bsdiff", 2,
         "--kinds takes vcdiff, difference, coded-difference or lz, by commas, not "
         "\"vcdiff,bsdiff\""},
        {"diff " + f.In() + " " + f.In() + " -o " + f.Out() + " --kinds vcdiff,", 2,
         "not \"vcdiff,\""},
    };
    for (const Case& c : cases) {
        const std::string err = f.path + "/stderr";
        const int status = std::system((tool + " " + c.args + " >/dev/null 2>" + err).c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code) << c.args;
        EXPECT_NE(Slurp(err).find(c.message), std::string::npos) << c.args << ": " << Slurp(err);
        // No row may leave an output, neither in the usual place nor inside the input folder. The
        // check of a.txt after each row covers the case that names that very file as the output:
        // it must be refused before the file is opened for writing.
        EXPECT_FALSE(fs::exists(f.Out())) << c.args;
        EXPECT_FALSE(fs::exists(f.In() + "/out.gz")) << c.args;
        EXPECT_EQ(Slurp(f.In() + "/a.txt"), "alpha") << c.args;
    }
}

// Version-control folders and the desktop's own files stay out unless asked for, and --exclude
// leaves out more; pack says what it left out.
TEST(Mkpayload, LeavesOutWhatPlayersMustNotGet) {
    // Seven files, of which two should reach the payload. The other five give five reports, where
    // a folder such as .git counts once and is not entered.
    Folder f;
    f.Write("a.txt", "alpha");
    f.Write(".git/config", "secret");
    f.Write("data/.svn/entries", "x");
    f.Write("data/map.dat", "map");
    f.Write("data/Thumbs.db", "t");
    f.Write("DESKTOP.INI", "d");
    f.Write("art/raw.psd", "p");
    const std::string tool = MKPAYLOAD_PATH, err = f.path + "/stderr";
    // Returns the stored names in payload order. The checks inside are EXPECT and not ASSERT
    // because ASSERT returns without a value, which a lambda that returns a vector cannot do.
    const auto namesIn = [&](const std::string& payload) {
        std::vector<uint8_t> image;
        EXPECT_TRUE(mkpayload::ReadPayload(payload, &image).ok);
        mkpayload::Manifest m;
        EXPECT_TRUE(mkpayload::Describe(image, "", &m).ok);
        std::vector<std::string> names;
        for (const auto& e : m.entries) names.push_back(e.name);
        return names;
    };
    // The command goes through a shell, so the pattern is quoted: unquoted, the shell could
    // replace it with matching file names before the tool saw it.
    ASSERT_EQ(
        std::system(
            (tool + " pack " + f.In() + " -o " + f.Out() + " --exclude 'art/*' 2>" + err).c_str()),
        0);
    EXPECT_EQ(namesIn(f.Out()), (std::vector<std::string>{"a.txt", "data\\map.dat"}));
    // Summed up in one line; each one with --verbose.
    EXPECT_NE(Slurp(err).find("warning: 5 files or folders left out (hidden, or excluded) (each "
                              "one: --verbose)\n"),
              std::string::npos)
        << Slurp(err);
    // Without --verbose the names themselves must stay out of the output; the sum is all that is
    // said.
    EXPECT_EQ(Slurp(err).find("left out DESKTOP.INI"), std::string::npos) << Slurp(err);
    ASSERT_EQ(std::system((tool + " pack " + f.In() + " -o " + f.Out() +
                           " --exclude 'art/*' --verbose 2>" + err)
                              .c_str()),
              0);
    const std::string said = Slurp(err);
    for (const char* left : {"left out .git/ (a version-control folder", "left out data/.svn/",
                             "left out data/Thumbs.db (a file the desktop keeps",
                             "left out DESKTOP.INI", "left out art/raw.psd (--exclude)"}) {
        EXPECT_NE(said.find(left), std::string::npos) << left << "\n" << said;
    }
    ASSERT_EQ(
        std::system(
            (tool + " pack " + f.In() + " -o " + f.Out() + " --include-all 2>" + err).c_str()),
        0);
    // --include-all is given without --exclude here, so all seven files written above come back,
    // art/raw.psd among them.
    EXPECT_EQ(namesIn(f.Out()).size(), 7u);
}

// A payload larger than the exe can carry is refused with the limit, and nothing is written.
TEST(Mkpayload, RefusesAPayloadTheInstallerCouldNotCarry) {
    // The largest size is 4294967295, the highest value 32 bits can hold. The operand is 64 bits
    // wide before the shift, since 4 << 30 does not fit in an int.
    EXPECT_EQ(se::kMaxOverlayPayloadBytes, (uint64_t{4} << 30) - 1);
    Folder f;
    f.Write("a.bin", std::string(5000, 'a') + "tail");
    mkpayload::PackOptions options;
    // A limit of 50 bytes tests the refusal without gigabytes of data. The message puts the limit
    // in force into a sentence that still speaks of 4 GiB, hence the odd mix in the expected text.
    // The same folder then packs under the real limit, which shows that the limit alone caused the
    // refusal.
    options.maxPayloadBytes = 50;
    const mkpayload::Outcome packed = mkpayload::Pack(f.In(), f.Out(), options);
    EXPECT_FALSE(packed.ok);
    EXPECT_NE(packed.message.find("the installer can carry at most 50 (4 GiB less a byte: the "
                                  "installer reads no more)"),
              std::string::npos)
        << packed.message;
    EXPECT_FALSE(fs::exists(f.Out()));
    EXPECT_FALSE(fs::exists(f.Out() + ".partial"));
    options.maxPayloadBytes = se::kMaxOverlayPayloadBytes;
    EXPECT_TRUE(mkpayload::Pack(f.In(), f.Out(), options).ok);
}

// A full disk under the output is the output's fault, named so; nothing is left there.
TEST(Mkpayload, AFullOutputDiskNamesTheOutput) {
    const char* small = std::getenv("SE_SMALL_DISK_HOST");
    // The test needs a small file system prepared outside it. Where the variable is unset or empty
    // it is skipped, and so shows up as skipped rather than passed.
    if (small == nullptr || *small == '\0') GTEST_SKIP() << "SE_SMALL_DISK_HOST not set";
    Folder f;
    std::string noise(3 << 20, '\0');
    uint32_t x = 7;
    // Fills 3 MiB with numbers from a fixed seed, the same on each run. They hardly compress, so
    // the output stays near 3 MiB, and the disk must be smaller than that to fill up. The top byte
    // is taken because the low bits of such a generator repeat after a short while; the unsigned
    // product wraps by definition.
    for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    f.Write("big.bin", noise);
    const std::string out = std::string(small) + "/full.gz";
    std::vector<std::string> warnings;
    const mkpayload::Outcome packed = mkpayload::Pack(f.In(), out, {}, &warnings);
    EXPECT_FALSE(packed.ok);
    // The message must begin with the output's path. The input folder lies on another disk, and
    // naming it would send the user to the wrong place.
    EXPECT_EQ(packed.message.rfind(out + ": the payload cannot be written there (", 0), 0u)
        << packed.message;
    EXPECT_NE(packed.message.find("No space left on device"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".partial"));
}

// Ctrl-C or a SIGTERM while packing leaves no NAME.partial behind.
TEST(Mkpayload, AnInterruptedPackLeavesNoPartialOutput) {
    Folder f;
    // 24 MiB of data that hardly compresses, at level 9 on a single thread, keep the tool at work
    // long enough for the signal to arrive before it finishes.
    std::string noise(24 << 20, '\0');
    uint32_t x = 11;
    for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    f.Write("big.bin", noise);
    const std::string partial = f.Out() + ".partial";
    for (const int signal : {SIGINT, SIGTERM}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The path is given twice, as the program to run and as its argv[0]. The closing null
            // is cast because the argument list has no types of its own and must end in a pointer.
            // execl returns only on failure; _exit then ends the child at once, so it does not run
            // on through the test or print the parent's buffered output again.
            execl(MKPAYLOAD_PATH, MKPAYLOAD_PATH, "pack", f.In().c_str(), "-o", f.Out().c_str(),
                  "--level", "9", "--threads", "1", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Waits for the partial file, up to 2000 pauses of a millisecond, so that the signal lands
        // in the middle of the writing. The ASSERT after it matters: had the file never appeared,
        // the checks for its absence would pass without showing anything. The second signal's
        // round relies on the first having removed the file.
        for (int i = 0; i < 2000 && !fs::exists(partial); ++i) usleep(1000);
        ASSERT_TRUE(fs::exists(partial)) << "the pack never began";
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        // The tool has to die of the signal itself after cleaning up, not exit with a code of its
        // own, so that a calling shell or script can tell an interruption from a failed pack.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_FALSE(fs::exists(partial)) << signal;
        EXPECT_FALSE(fs::exists(f.Out())) << signal;
    }
}

TEST(Mkpayload, JsonManifestAndWarningsForThePatchTeam) {
    Folder f;
    SetTimes(f.Write("data/maps/a.map", "alpha"), 1220342086, 1220339786);
    // 185 letters and ".dat" make the 189 bytes that the warning reports.
    const std::string longName = std::string(185, 'n') + ".dat";
    f.Write(longName, "beta");
    const std::string tool = MKPAYLOAD_PATH;
    const std::string err = f.path + "/stderr", json = f.path + "/list.json";
    ASSERT_EQ(
        std::system((tool + " pack --verbose " + f.In() + " -o " + f.Out() + " 2>" + err).c_str()),
        0);
    // Read before the list command below, which writes its own messages to the same file. The loop
    // then asks the same warnings of both commands.
    const std::string packWarnings = Slurp(err);
    ASSERT_EQ(std::system(
                  (tool + " list --json --verbose " + f.Out() + " >" + json + " 2>" + err).c_str()),
              0);
    for (const std::string& warnings : {packWarnings, Slurp(err)}) {
        EXPECT_NE(warnings.find("warning: the game must already have the folder data (the "),
                  std::string::npos)
            << warnings;
        EXPECT_NE(warnings.find("the folder data\\maps"), std::string::npos) << warnings;
        EXPECT_NE(warnings.find(longName + ": 189 bytes; it fits only in a game folder of at "
                                           "most 60 characters"),
                  std::string::npos)
            << warnings;
    }
    const std::string manifest = Slurp(json);
    // All three times are the write time, although the access time was set later, because pack ran
    // without --keep-times. The backslash is doubled once for JSON and once more for C++, so four
    // in the source are one in the name. The size and SHA-256 are those of the content, "alpha".
    EXPECT_NE(
        manifest.find("{\"name\": \"data\\\\maps\\\\a.map\", \"kind\": \"whole\", \"size\": 5, "
                      "\"created\": "
                      "\"2008-09-02T07:16:26.7500000Z\", \"accessed\": "
                      "\"2008-09-02T07:16:26.7500000Z\", \"written\": "
                      "\"2008-09-02T07:16:26.7500000Z\", \"sha256\": "
                      "\"8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8\"}"),
        std::string::npos)
        << manifest;
    // The payload's SHA-256, as the installer's log names it.
    const std::string gz = Slurp(f.Out());
    uint8_t digest[32];
    unsigned int length = 0;
    // The hash covers the compressed file as it lies on disk, not the merge data inside it.
    EVP_Digest(gz.data(), gz.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (const uint8_t byte : digest) {
        // Two hex digits and the closing zero; %02x keeps the leading zero of a small byte,
        // without which the text would fall short of 64 digits.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    // The total is 5 + 4 = 9 bytes of data; the header and two entry records add 856, which gives
    // the merge size of 865. The compressed size is read from the file, since it depends on the
    // zlib in use.
    EXPECT_NE(
        manifest.find("\"patch\": false,\n  \"entryCount\": 2,\n  \"totalSize\": 9,\n  "
                      "\"mergeSize\": 865,\n  "
                      "\"compressedSize\": " +
                      std::to_string(fs::file_size(f.Out())) + ",\n  \"payloadSha256\": \"" + hex +
                      "\",\n  \"version\": null,\n  \"baseVersions\": null,\n  \"folders\": "
                      "[\"data\", \"data\\\\maps\"],\n  \"warnings\": [\n    "
                      "\"the game must already have the folder data (the installer"),
        std::string::npos)
        << manifest;
}

// Warnings of one kind are said once, with their number, where the first of them was; one of a
// kind, or of no known kind, as it is; every one as it is when asked.
TEST(Mkpayload, WarningsOfOneKindAreSummedUp) {
    const std::string deleted =
        " is deleted only where the player's file is the old version's (1 bytes, SHA-256 00); a "
        "file the player changed, or one that is not there, stays as it is";
    // Six warnings become four. The three about deletion, at places 0, 2 and 4, differ in the file
    // name alone; they fold into one at place 0 with the number 3, and the other three keep their
    // order.
    const std::vector<std::string> warnings = {
        "a.dat" + deleted,
        "left out .git/ (a version-control folder)",
        "b.dat" + deleted,
        "the game must already have the folder maps (the installer creates no folders)",
        "c.dat" + deleted,
        "something of a kind of its own"};
    EXPECT_EQ(mkpayload::SummedWarnings(warnings, false),
              (std::vector<std::string>{
                  "3 files are deleted only where the player's file is an old version's; a file "
                  "the player changed, or one that is not there, stays as it is (each one: "
                  "--verbose)",
                  "left out .git/ (a version-control folder)",
                  "the game must already have the folder maps (the installer creates no folders)",
                  "something of a kind of its own"}));
    EXPECT_EQ(mkpayload::SummedWarnings(warnings, true), warnings);
}

// A name shaped like a short (8.3) alias may be another name of a game file on the player's disk,
// which the installer refuses: pack and list warn of each one.
TEST(Mkpayload, WarnsOfNamesShapedLikeShortAliases) {
    // The cases mark out the shape: something before the tilde, at most eight characters up to the
    // dot, at most three after it, and a single dot. "GAMEDA~1" has exactly eight and fits;
    // "LONGNAME~1" has ten and does not. A letter may follow the tilde, as in "GAME~I1M", but
    // "a~b" without a digit is an ordinary name.
    const struct {
        const char* component;
        bool shaped;
    } shapes[] = {
        {"GAMEDA~1.DAT", true}, {"GAME~I1M.DAT", true},    {"PROGRA~1", true},
        {"a~12", true},         {"~1.txt", false},         {"a~b.txt", false},
        {"a~1~.txt", false},    {"LONGNAME~1.DAT", false}, {"file~1.text", false},
        {"a~1.b.c", false},     {"readme.txt", false},
    };
    for (const auto& s : shapes) {
        EXPECT_EQ(mkpayload::LooksLikeShortName(s.component), s.shaped) << s.component;
    }
    Folder f;
    // Here the alias is a folder, so the check must look at each part of the path and not just at
    // the file name; the warning gives the whole name first and then the part.
    f.Write("DATAFO~1/map.dat", "m");
    f.Write("GAME~I1M.DAT", "g");
    f.Write("game~data.dat", "h");
    const std::string tool = MKPAYLOAD_PATH;
    const std::string err = f.path + "/stderr";
    ASSERT_EQ(
        std::system((tool + " pack --verbose " + f.In() + " -o " + f.Out() + " 2>" + err).c_str()),
        0);
    const std::string packed = Slurp(err);
    ASSERT_EQ(std::system((tool + " list --verbose " + f.Out() + " >/dev/null 2>" + err).c_str()),
              0);
    for (const std::string& warnings : {packed, Slurp(err)}) {
        for (const char* line :
             {"DATAFO~1\\map.dat: DATAFO~1 is shaped like a short (8.3) name; where it is another "
              "name of a game file, the installer refuses the payload",
              "GAME~I1M.DAT: GAME~I1M.DAT is shaped like"}) {
            EXPECT_NE(warnings.find(line), std::string::npos) << warnings;
        }
        // This name has a tilde but nine characters before the dot and no digit, so neither
        // command may warn of it.
        EXPECT_EQ(warnings.find("game~data.dat:"), std::string::npos) << warnings;
    }
}

TEST(Mkpayload, HelpVersionAndNamesThatNeedACodePage) {
    Folder f;
    f.Write("caf\xC3\xA9.txt", "x");
    const std::string tool = MKPAYLOAD_PATH;
    const std::string out = f.path + "/stdout", err = f.path + "/stderr";
    // Each run overwrites both files, so the text has to be read before the next call. Standard
    // output and standard error are kept apart because help must go to the first and leave the
    // second empty.
    const auto run = [&](const std::string& args) {
        const int status = std::system((tool + " " + args + " >" + out + " 2>" + err).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Asked of the tool or of any command, wherever on the line: the usage, exit 0.
    for (const char* asked :
         {"--help", "-h", "pack --help", "pack -h", "diff a b --help", "list --help", "unpack -h",
          "build --help", "profile --help", "check-name --help"}) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(run(asked), 0);
        EXPECT_EQ(Slurp(out).rfind("usage:\n  mkpayload pack DIR -o FILE.gz", 0), 0u);
        EXPECT_EQ(Slurp(err), "");
    }
    // A name of "-h" further on is a name; a command that is none is refused.
    EXPECT_EQ(run("check-name a.txt -h"), 0);
    EXPECT_EQ(Slurp(out), "");
    // The command is checked before the request for help, so a mistyped command does not end in
    // exit 0.
    EXPECT_EQ(run("frob --help"), 2);
    EXPECT_EQ(run("--version"), 0);
    EXPECT_EQ(Slurp(out).rfind("mkpayload 1.0.0.2", 0), 0u);
    EXPECT_EQ(run("pack " + f.In() + " -o " + f.Out()), 1);
    EXPECT_NE(Slurp(err).find("the name is not plain ASCII; name the players' code page with "
                              "--codepage"),
              std::string::npos)
        << Slurp(err);
    // The same pack succeeds once the code page is named, and the list after it needs no option,
    // because it finds the code page in the payload.
    ASSERT_EQ(run("pack " + f.In() + " -o " + f.Out() + " --codepage CP1252"), 0);
    EXPECT_EQ(run("list " + f.Out()), 0);
    EXPECT_NE(Slurp(out).find("caf\xC3\xA9.txt  1 bytes"), std::string::npos);
}

// build --arch takes the stub beside mkpayload (a release) or in its build tree
// (build/host/mkpayload, build/ARCH/stub/); where there is none it says so and names --stub.
TEST(Mkpayload, BuildFindsTheStubOfItsBuildTreeOrNamesStub) {
    Folder f;
    f.Write("a.txt", "alpha");
    ASSERT_TRUE(mkpayload::Pack(f.In(), f.Out(), {}).ok);
    const std::string tree = f.path + "/build", tool = tree + "/host/mkpayload";
    fs::create_directories(tree + "/host");
    fs::create_directories(tree + "/x86_64/stub");
    // The tool is copied into a made-up build tree because it looks for stubs relative to its own
    // place. Run from where it was built, it could find the real ones and the result would depend
    // on what had been built.
    fs::copy_file(MKPAYLOAD_PATH, tool);
    // Not a stub: the build reads it and refuses it by its name.
    std::ofstream(tree + "/x86_64/stub/SelfExtractor.exe") << "not an executable";
    const std::string err = f.path + "/stderr";
    const auto build = [&](const char* arch) {
        const int status = std::system((tool + " build --payload " + f.Out() + " --arch " + arch +
                                        " -o " + f.path + "/x.exe 2>" + err)
                                           .c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The failure itself proves little; it is the path in the message that shows the tool found
    // the file in the tree and tried to read it. For i686 there is no file, and the message must
    // list both places searched.
    EXPECT_EQ(build("x86_64"), 1);
    EXPECT_NE(Slurp(err).find(tree + "/x86_64/stub/SelfExtractor.exe"), std::string::npos)
        << Slurp(err);
    EXPECT_EQ(build("i686"), 1);
    // Compares the whole of standard error, so the order of the two places, the one beside the
    // tool first, and the absence of further lines are fixed as well.
    EXPECT_EQ(Slurp(err), "mkpayload: no i686 stub at " + tree +
                              "/host/stub/i686/SelfExtractor.exe or " + tree +
                              "/i686/stub/SelfExtractor.exe; name one with --stub STUB.exe\n");
    EXPECT_FALSE(fs::exists(f.path + "/x.exe"));
}

TEST(Mkpayload, ReadsThePayloadOutOfAnExecutable) {
    // A payload resource in a PE file is found by type and id, and read as a payload; what is not
    // there, or cut short, is named.
    Folder f;
    f.Write("a.txt", "alpha");
    ASSERT_TRUE(mkpayload::Pack(f.In(), f.Out(), {}).ok);
    const std::string payload = Slurp(f.Out());
    struct Case {
        const char* label;
        std::vector<uint8_t> file;
        const char* problem;  // null: read
    };
    std::vector<uint8_t> cut = testdata::BuildPe("SETUP", 2000, payload);
    // Takes 10 bytes off the end, so the resource is still found by its type and id but its data
    // runs past the end of the file.
    cut.resize(cut.size() - 10);
    // Type and id decide; the case of the type's name and the language do not. The four-byte file
    // has the right first letters and nothing else, so the reader must check the length before it
    // looks for further headers.
    const Case cases[] = {
        {"installer", testdata::BuildPe("SETUP", 2000, payload), nullptr},
        {"lower_case_type", testdata::BuildPe("setup", 2000, payload), nullptr},
        {"another_language", testdata::BuildPe("SETUP", 2000, payload, 0x0412), nullptr},
        {"other_type", testdata::BuildPe("OTHER", 2000, payload), "no resource of that type"},
        {"other_id", testdata::BuildPe("SETUP", 2001, payload), "no resource of that id"},
        {"cut_short", cut, "not in the file"},
        {"mz_only", {'M', 'Z', 0, 0}, "not a Windows executable"},
    };
    for (const Case& c : cases) {
        const std::string exe = f.path + "/" + c.label + ".exe";
        std::ofstream(exe, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<long>(c.file.size()));
        std::vector<uint8_t> image;
        mkpayload::PayloadSource from;
        const mkpayload::Outcome read = mkpayload::ReadPayload(exe, &image, &from);
        if (c.problem == nullptr) {
            ASSERT_TRUE(read.ok) << c.label << ": " << read.message;
            // The size reported is that of the compressed payload as it lies in the executable,
            // not that of the merge data. The profile is empty because the executable was built
            // with the payload as its one resource.
            EXPECT_EQ(from.payloadSize, payload.size()) << c.label;
            EXPECT_TRUE(from.executable) << c.label;
            EXPECT_EQ(from.profile, "") << c.label;
            std::string listing;
            ASSERT_TRUE(mkpayload::List(image, &listing).ok);
            EXPECT_NE(listing.find("a.txt  5 bytes"), std::string::npos) << c.label;
        } else {
            EXPECT_FALSE(read.ok) << c.label;
            EXPECT_NE(read.message.find(c.problem), std::string::npos)
                << c.label << ": " << read.message;
        }
    }
}

TEST(ParallelGzip, OneMemberWhateverTheThreadsAndBlockBoundaries) {
    // Text and random stretches; sizes around the (small) block size, an exact multiple of it
    // (the stream then ends in an empty final block), and within one block.
    std::string data;
    // Mixes text that compresses well with stretches of 3000 bytes that hardly do, from a fixed
    // seed, so that blocks differ in compressed size and take different times. About one round in
    // three adds such a stretch, until there is at least 1 MiB.
    uint32_t x = 7;
    while (data.size() < (1u << 20)) {
        x = x * 1103515245u + 12345u;
        if ((x >> 20) % 3 == 0) {
            for (int i = 0; i < 3000; ++i)
                data.push_back(static_cast<char>((x = x * 69069u + 1u) >> 24));
        } else {
            data += "tile_" + std::to_string(x % 977) + " x=64 y=128 layer=background\r\n";
        }
    }
    // Blocks of 65536 bytes are small enough for 1 MiB to fill sixteen, more than the five threads
    // of the widest run. 3 * block ends exactly on a boundary, and one byte more leaves a last
    // block of a single byte.
    const size_t block = 64 << 10;
    Folder f;
    for (size_t size : {size_t{100}, block, 3 * block, 3 * block + 1, data.size()}) {
        std::string first;
        for (unsigned threads : {1u, 2u, 5u}) {
            const std::string path = f.path + "/p" + std::to_string(threads) + ".gz";
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            mkpayload::ParallelGzipWriter writer(out, 6, threads, block);
            // Written in pieces that do not line up with the blocks.
            for (size_t at = 0; at < size; at += 10007) {
                // Six pieces of 10007 bytes are 60042 and seven are 70049, so the first block
                // boundary falls inside the seventh piece and the writer has to split it. The last
                // piece is whatever remains.
                ASSERT_TRUE(writer.Write(data.data() + at, std::min<size_t>(10007, size - at)));
            }
            // Finish comes before fclose, as the writer still has the last block and the closing
            // checksum to put into the file. The test closes the file itself and reads it back
            // only then.
            ASSERT_TRUE(writer.Finish());
            std::fclose(out);
            const std::string bytes = Slurp(path);
            // The run on one thread comes first and sets the reference; the others must match it
            // byte for byte, so that a payload does not depend on the machine that packed it.
            if (threads == 1) first = bytes;
            EXPECT_EQ(bytes, first) << size << " bytes, " << threads << " threads";
            std::vector<uint8_t> back;
            ASSERT_TRUE(mkpayload::ReadPayload(path, &back).ok) << size;  // CRC and length checked
            EXPECT_TRUE(std::string(back.begin(), back.end()) == data.substr(0, size)) << size;
        }
        // The fixed ten bytes of a gzip header, with no name and a zero time. The length is given
        // because the zeros would otherwise end the string after three bytes.
        EXPECT_EQ(first.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x0b", 10));
    }
}

// list --json of a built exe gives the profile it carries as the JSON object it is; a resource
// that is not one JSON object in well-formed UTF-8 (anyone can make such an exe) is reported as
// no profile, so the document stays JSON.
TEST(Mkpayload, TheProfileOfABuiltExeIsListedAsAnObject) {
    mkpayload::Manifest manifest;
    mkpayload::PayloadSource source;
    source.executable = true;
    // A profile that passes goes into the document as written, escapes and inner spacing included,
    // apart from the line break at its end. That is why it must be a single whole object: pasted
    // in, {"a": 1}, "injected": 2 would add a key of its own to the manifest around it. Control
    // characters, a number such as 01, a missing colon and a trailing comma are refused because
    // they would break the document.
    const struct {
        const char* profile;
        const char* listed;
    } cases[] = {
        {"{\"title\": \"Emberfall \\u00e9\", \"n\": [1, -2.5e3, true, null], \"o\": {}}\n",
         "\"profile\": {\"title\": \"Emberfall \\u00e9\", \"n\": [1, -2.5e3, true, null], \"o\": "
         "{}},\n"},
        {"{\"title\": \"caf\xC3\xA9\"}", "\"profile\": {\"title\": \"caf\xC3\xA9\"},"},
        {"", "\"profile\": null,"},
        {"[1, 2]", "\"profile\": null,"},
        {"{\"a\": 1} trailing", "\"profile\": null,"},
        {"{\"a\": 1}, \"injected\": 2", "\"profile\": null,"},
        {"{\"a\": \"\x01\"}", "\"profile\": null,"},
        {"{\"a\": \"caf\xE9\"}", "\"profile\": null,"},  // Latin-1, not UTF-8
        {"{\"a\": 01}", "\"profile\": null,"},
        {"{\"a\" 1}", "\"profile\": null,"},
        {"{\"a\": [1,]}", "\"profile\": null,"},
    };
    for (const auto& c : cases) {
        source.profile = c.profile;
        const std::string json = mkpayload::FormatJson(manifest, source);
        EXPECT_NE(json.find(c.listed), std::string::npos) << c.profile << "\n" << json;
    }
}

// A game whose profile creates the folders an entry needs gets no warning of folders it must
// already have: from pack and list given the profile (--profile), and from list of a built exe
// that carries it.
TEST(Mkpayload, NoFolderWarningsWhereTheProfileCreatesThem) {
    // Only a create_folders at the top level with the plain value true counts; the same key inside
    // version_info, or the text "true", does not. The object flag tells a profile that leaves
    // folders alone from text that is no profile.
    const struct {
        const char* profile;
        bool object, creates;
    } profiles[] = {
        {"{\"create_folders\": true}", true, true},
        {"{\n  \"title\": \"x\",\n  \"create_folders\" : true\n}\n", true, true},
        {"{\"create_folders\": false}", true, false},
        {"{\"version_info\": {\"create_folders\": true}}", true, false},  // not the profile's own
        {"{\"create_folders\": \"true\"}", true, false},
        {"{}", true, false},
        {"create_folders: true", false, false},
    };
    for (const auto& p : profiles) {
        // Starts as the opposite of what is expected, so the check fails if the function leaves it
        // unset.
        bool object = !p.object;
        EXPECT_EQ(mkpayload::ProfileCreatesFolders(p.profile, &object), p.creates) << p.profile;
        EXPECT_EQ(object, p.object) << p.profile;
    }

    Folder f;
    f.Write("maps/a.map", "x");
    const std::string creates = f.Out() + ".creates.json", plain = f.Out() + ".plain.json",
                      err = f.Out() + ".err", tool = MKPAYLOAD_PATH;
    ASSERT_TRUE(std::ofstream(creates) << "{\"create_folders\": true}");
    ASSERT_TRUE(std::ofstream(plain) << "{\"title\": \"Game\"}");
    const std::string warning = "must already have the folder maps";
    // Three rounds: no profile, one that says nothing of folders, and one that creates them. The
    // first two must both warn, so it is the setting that silences the warning and not the mere
    // presence of a profile.
    for (const std::string& profile : {std::string(), plain, creates}) {
        SCOPED_TRACE(profile);
        const std::string given = profile.empty() ? "" : " --profile " + profile;
        const bool warned = profile != creates;
        ASSERT_EQ(std::system(
                      (tool + " pack " + f.In() + " -o " + f.Out() + given + " 2>" + err).c_str()),
                  0);
        EXPECT_EQ(Slurp(err).find(warning) != std::string::npos, warned) << Slurp(err);
        ASSERT_EQ(std::system((tool + " list " + f.Out() + given + " >/dev/null 2>" + err).c_str()),
                  0);
        EXPECT_EQ(Slurp(err).find(warning) != std::string::npos, warned) << Slurp(err);
    }
    // A file that is no profile is refused as such.
    EXPECT_NE(
        std::system((tool + " list " + f.Out() + " --profile " + err + " 2>" + err + ".2").c_str()),
        0);
    // The messages of that run went to a second file because the first was itself given as the
    // profile, and redirecting into it would have emptied it before it was read.
    EXPECT_NE(Slurp(err + ".2").find("not a game profile"), std::string::npos);
}

// pack ends with one line: the files, the bytes read and written, the time (off a terminal, no
// progress line comes before it).
TEST(Mkpayload, PackEndsWithASummary) {
    Folder f;
    f.Write("a.txt", std::string(1000, 'a'));
    f.Write("sub/b.txt", "bb");
    const std::string out = f.Out() + ".out", err = f.Out() + ".err";
    ASSERT_EQ(std::system((std::string(MKPAYLOAD_PATH) + " pack " + f.In() + " -o " + f.Out() +
                           " >" + out + " 2>" + err)
                              .c_str()),
              0);
    const std::string summary = Slurp(out);
    // 1000 and 2 bytes make 1002. The text stops before the time taken, which changes from run to
    // run; the written size comes from the file itself.
    const std::string wanted =
        "packed 2 files, 1002 bytes, into " + std::to_string(fs::file_size(f.Out())) + " bytes in ";
    EXPECT_EQ(summary.rfind(wanted, 0), 0u) << summary;
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1) << summary;
    // A progress line would go back to its start with a carriage return, so finding none shows
    // there was no progress line while standard error went to a file.
    EXPECT_EQ(Slurp(err).find('\r'), std::string::npos);
}
