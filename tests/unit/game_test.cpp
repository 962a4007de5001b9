// Finding and checking the game: install directory resolution against the prefix's real
// registry and file system, and the version gate.
#include "game/game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "base/game_files.h"
#include "tests/common/case_label.h"
#include "tests/support/test_support.h"

using namespace test;

namespace {

// Checks where the installer decides the game lives and whether that copy is new enough. The
// resolution tests arrange a machine registry key, a marker file and the current directory, then
// compare the directories that ResolveInstallDirectory returns. The gate tests put marker bytes in
// sandbox folders, run CheckVersionGate with a recording view, and compare the verdict, the boxes
// shown and the install directory left in the place. The registry key and the process's current
// directory outlive a single call, so each resolution test must set both before it resolves.
enum class Registry { kNoKey, kKeyOnly, kValue };
enum class Marker { kNone, kFile, kFolder };

// One table row. The value and type matter only with Registry::kValue; the other two registry
// states ignore them.
struct Case {
    const char* label;
    Registry registry;
    std::string value;  // raw bytes of the value's data
    DWORD type;
    Marker marker;         // what the current directory holds under the name list.mfm
    std::string expected;  // install directory; "<start>" for the current directory
};

// Deleting the key first means no value from an earlier test survives, and for kNoKey that is the
// whole job. A failed ASSERT here leaves only this helper, not the test that called it.
void PrepareRegistry(Registry registry, const std::string& value, DWORD type) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey));
    if (registry == Registry::kKeyOnly) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    if (registry == Registry::kValue) SetGameRegistryValue(value, type);
}

SE_PRINT_CASE_AS_LABEL(Case)

class Resolution : public ::testing::TestWithParam<Case> {};

TEST_P(Resolution, ChoosesTheInstallDirectory) {
    const Case& c = GetParam();
    Sandbox box;
    PrepareRegistry(c.registry, c.value, c.type);
    if (c.marker == Marker::kFile) WriteFileBytes(box.start + "list.mfm", "20060305");
    if (c.marker == Marker::kFolder) CreateDirectoryA((box.start + "list.mfm").c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(box.start.c_str()));

    const se::InstallPlace place = se::ResolveInstallDirectory(DefaultProfile());

    // The sandbox path is known only at run time, so the table holds a placeholder that is swapped
    // in here.
    const std::string expected = c.expected == "<start>" ? box.start : c.expected;
    EXPECT_EQ(std::string(place.installDirectory), expected);
    EXPECT_EQ(std::string(place.startDirectory), box.start);
    // The checks above are EXPECTs, so this cleanup still runs after a mismatch and later tests
    // don't inherit the key.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey));
}

// Makes the terminator part of the string's size, as registry text data normally has it:
// "D:\Games\Title" becomes 15 bytes and "" becomes one. Rows that need unterminated data leave
// this out.
std::string Sz(const std::string& s) { return s + '\0'; }

// With its terminator this exactly fills a MAX_PATH buffer of 260, so a backslash can no longer be
// added.
const std::string k259 = "C:\\" + std::string(256, 'x');  // 259 characters, no backslash

// The last two rows pin the length limit: 259 characters without a backslash are dropped in favour
// of the start directory, while 258 plus their own backslash, also 259, are kept because nothing
// has to be added.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolution,
    ::testing::Values(
        Case{"no_key", Registry::kNoKey, "", REG_SZ, Marker::kNone, "<start>"},
        Case{"key_without_value", Registry::kKeyOnly, "", REG_SZ, Marker::kNone, "<start>"},
        Case{"empty_value", Registry::kValue, Sz(""), REG_SZ, Marker::kNone, "<start>"},
        Case{"value_gets_a_backslash", Registry::kValue, Sz("D:\\Games\\Title"), REG_SZ,
             Marker::kNone, "D:\\Games\\Title\\"},
        Case{"value_keeps_its_backslash", Registry::kValue, Sz("D:\\Games\\Title\\"), REG_SZ,
             Marker::kNone, "D:\\Games\\Title\\"},
        Case{"unterminated_value", Registry::kValue, "D:\\Unterminated", REG_BINARY, Marker::kNone,
             "D:\\Unterminated\\"},
        Case{"expandable_value_is_not_expanded", Registry::kValue, Sz("%GAMEDIR%\\Title"),
             REG_EXPAND_SZ, Marker::kNone, "%GAMEDIR%\\Title\\"},
        Case{"marker_in_current_directory_wins", Registry::kValue, Sz("D:\\Games\\Title"), REG_SZ,
             Marker::kFile, "<start>"},
        Case{"folder_named_list_mfm_does_not_count", Registry::kValue, Sz("D:\\Games\\Title"),
             REG_SZ, Marker::kFolder, "D:\\Games\\Title\\"},
        Case{"value_with_no_room_for_backslash", Registry::kValue, Sz(k259), REG_SZ, Marker::kNone,
             "<start>"},
        Case{"value_of_259_ending_in_backslash", Registry::kValue, Sz(k259.substr(0, 258) + "\\"),
             REG_SZ, Marker::kNone, k259.substr(0, 258) + "\\"}),
    testdata::ByLabel());

}  // namespace

// Windows reports a drive root as "C:\" but other folders without a trailing backslash, so adding
// one blindly would give two here.
TEST(Resolution, DriveRootKeepsASingleBackslash) {
    Sandbox box;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    // A marker here would give the same "C:\" answer, so it is removed to make sure the missing
    // registry value is what leads to the start directory.
    DeleteFileA("C:\\list.mfm");
    const se::InstallPlace place = se::ResolveInstallDirectory(DefaultProfile());
    EXPECT_STREQ(place.installDirectory, "C:\\");
    EXPECT_STREQ(place.startDirectory, "C:\\");
}

TEST(Resolution, StartDirectoryTooLongForTheProbeKeepsTheRegistryValue) {
    Sandbox box;
    PrepareRegistry(Registry::kValue, Sz("D:\\Games\\Title"), REG_SZ);
    // A current directory of 252 characters or more leaves no room for "list.mfm".
    std::string deep = box.start;
    // CreateDirectoryA makes one level at a time, so the path grows by names of at most 40
    // characters. It ends at 254 or 255 characters with its backslash: from 60 it goes 101, 142,
    // 183, 224, then 30 more and a backslash make 255.
    while (deep.size() < 254) {
        deep += std::string(std::min<size_t>(40, 254 - deep.size()), 'd') + "\\";
        CreateDirectoryA(deep.c_str(), nullptr);
    }
    ASSERT_TRUE(SetCurrentDirectoryA(deep.c_str()));
    const se::InstallPlace place = se::ResolveInstallDirectory(DefaultProfile());
    EXPECT_STREQ(place.installDirectory, "D:\\Games\\Title\\");
    EXPECT_EQ(std::string(place.startDirectory), deep);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey));
}

// Two games' installers in one process: each goes by its own profile's registry value, marker
// and elevation, and neither's values leak into the other's run.
TEST(Resolution, EachProfileFindsItsOwnGame) {
    Sandbox box;
    const se::GameProfile other = ProfileWith({{se::kFieldRegistryKey, "Software\\Other\\Game"},
                                               {se::kFieldMarker, "other.ver"},
                                               {se::kFieldElevated, "1"}});
    PrepareRegistry(Registry::kValue, Sz("D:\\Games\\Default"), REG_SZ);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, other.Value(se::kFieldRegistryKey), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string otherFolder = "D:\\Games\\Other";
    // The size counts the terminator, so 15 bytes are stored for the 14 characters.
    RegSetValueExA(key, "InstallPath", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(otherFolder.c_str()),
                   static_cast<DWORD>(otherFolder.size() + 1));
    RegCloseKey(key);
    // Both markers in the start directory: only an installer that does not run elevated lets
    // its marker there win over the registry.
    WriteFileBytes(box.start + "list.mfm", "20060305");
    WriteFileBytes(box.start + "other.ver", "20060305");
    ASSERT_TRUE(SetCurrentDirectoryA(box.start.c_str()));

    EXPECT_EQ(std::string(se::ResolveInstallDirectory(DefaultProfile()).installDirectory),
              box.start);
    EXPECT_EQ(std::string(se::ResolveInstallDirectory(other).installDirectory), otherFolder + "\\");
    // Its marker still lies in the start directory, so an empty result below shows that the
    // elevated profile ignores it even with no registry value to use.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, other.Value(se::kFieldRegistryKey));
    const se::InstallPlace none = se::ResolveInstallDirectory(other);
    EXPECT_STREQ(none.installDirectory, "") << "an elevated installer never takes a user's folder";
    // Asked again after the other profile's runs, to show that they left nothing behind that
    // changes this answer.
    EXPECT_EQ(std::string(se::ResolveInstallDirectory(DefaultProfile()).installDirectory),
              box.start);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey));
}

// The version gate.
namespace {

// Must match the recording view's text for a box exactly, because the tests compare whole strings.
std::string TestBox(const std::string& text) {
    return "box owner=none caption=test style=0x0 text=" + text;
}
std::string ErrorBox(const char* text) {
    return "box owner=none caption=error style=0x0 text=" + std::string(text);
}

// The boxes are listed in the order shown: the comparison first, then the refusal. Accepted
// markers show none.
struct GateCase {
    const char* label;
    Bytes marker;
    bool accepted;
    std::vector<std::string> boxes;
};

SE_PRINT_CASE_AS_LABEL(GateCase)

class Gate : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gate, ComparesTheFirstNineBytes) {
    const GateCase& c = GetParam();
    Sandbox box;
    WriteFileBytes(box.game + "list.mfm", c.marker);
    RecordingView view;
    EXPECT_EQ(se::CheckVersionGate(view, box.place, DefaultProfile()), c.accepted);
    EXPECT_EQ(view.Boxes(), c.boxes);
    EXPECT_EQ(view.calls, view.Boxes());  // the gate shows nothing but its boxes
    EXPECT_EQ(std::string(box.place.installDirectory), box.game);  // found where it was looked for
    EXPECT_EQ(ReadFileBytes(box.game + "list.mfm"), c.marker);     // only read
}

const std::string kTooLow = ErrorBox(DefaultValue(se::kFieldTooOld));

// The first differing byte decides. "20060304" fails at '5' against '4', while "20070305" passes
// at '7' against '6'. If all eight digits match, the ninth byte is held against the minimum's
// terminator: a line break is above zero and passes, but 0x90 counts as negative and fails. That
// box is empty because its text would begin with the terminator. The byte order mark fails the
// same way, 0xEF ranking below '2'.
INSTANTIATE_TEST_SUITE_P(
    Markers, Gate,
    ::testing::Values(GateCase{"line_break_after_version", "20060305\r\n", true, {}},
                      GateCase{"exactly_eight_bytes", "20060305", true, {}},
                      GateCase{"newer_digit", "20070305", true, {}},
                      GateCase{"later_bytes_never_count", "20060305\nZZZZZZZZ\x80\x80", true, {}},
                      GateCase{"letter_first", "V1.0", true, {}},
                      GateCase{"older_digit", "20060304", false, {TestBox("5 > 4"), kTooLow}},
                      GateCase{"only_2006", "2006", false, {TestBox("0 > "), kTooLow}},
                      GateCase{"empty_file", "", false, {TestBox("2 > "), kTooLow}},
                      GateCase{"ninth_byte_high", "20060305\x90", false, {TestBox(""), kTooLow}},
                      GateCase{"utf8_byte_order_mark",
                               "\xEF\xBB\xBF"
                               "20060305",
                               false,
                               {TestBox("2 > \xEF"), kTooLow}}),
    testdata::ByLabel());

}  // namespace

// A game's profile may drop the comparison box (version_test_box): the verdict stays the same.
TEST(GateComparison, TheComparisonBoxIsTheProfilesChoice) {
    for (const bool show : {true, false}) {
        SCOPED_TRACE(show);
        RecordingView view;
        EXPECT_TRUE(
            se::IsVersionTooLow(view, "20060305", "20060304\r", 9, show ? "test" : nullptr));
        EXPECT_FALSE(
            se::IsVersionTooLow(view, "20060305", "20060306\r", 9, show ? "test" : nullptr));
        // Both calls record into the same view, and the newer version adds no box, so one entry at
        // most is expected.
        EXPECT_EQ(view.Boxes(),
                  show ? std::vector<std::string>{TestBox("5 > 4")} : std::vector<std::string>{});
    }
}

// The gate writes its fallback into the place it is given, so the caller's install directory
// changes along with the verdict.
TEST(GateFallback, MarkerOnlyInTheStartDirectoryReplacesTheInstallDirectory) {
    Sandbox box;
    DeleteFileA((box.game + "list.mfm").c_str());
    WriteFileBytes(box.start + "list.mfm", "20060305");
    RecordingView view;
    EXPECT_TRUE(se::CheckVersionGate(view, box.place, DefaultProfile()));
    EXPECT_TRUE(view.Boxes().empty());
    EXPECT_EQ(std::string(box.place.installDirectory), box.start);
}

// The place ends up at the start directory even though the gate refuses, and no comparison box
// appears because there were no bytes to compare.
TEST(GateFallback, MarkerMissingEverywhereIsReportedOnce) {
    Sandbox box;
    DeleteFileA((box.game + "list.mfm").c_str());
    RecordingView view;
    EXPECT_FALSE(se::CheckVersionGate(view, box.place, DefaultProfile()));
    EXPECT_EQ(view.Boxes(),
              std::vector<std::string>{ErrorBox(DefaultValue(se::kFieldMarkerMissing))});
    EXPECT_EQ(std::string(box.place.installDirectory), box.start);
}

// The gate reads the marker, the minimum, the refusals and the comparison box of the profile it
// is given: one game folder, two games' installers, two verdicts.
TEST(GateProfile, EachProfileGatesByItsOwnMarkerAndMinimum) {
    Sandbox box;
    const se::GameProfile other = ProfileWith({{se::kFieldMarker, "other.ver"},
                                               {se::kFieldMinimumVersion, "20100101"},
                                               {se::kFieldTooOld, "too old for the other game"},
                                               {se::kTextGateCaption, "other game"},
                                               {se::kFieldVersionTestBox, "0"}});
    // Too old at the third digit, '0' against the '1' of 20100101. With the comparison box
    // switched off, only the refusal is expected.
    WriteFileBytes(box.game + "other.ver", "20090101");
    RecordingView view;
    // The gate may rewrite the install directory, so it works on a copy that is reset before the
    // second profile's check.
    se::InstallPlace place = box.place;
    EXPECT_FALSE(se::CheckVersionGate(view, place, other));
    EXPECT_EQ(view.Boxes(), std::vector<std::string>{"box owner=none caption=other game "
                                                     "style=0x0 text=too old for the other game"});
    view.calls.clear();
    place = box.place;
    // Relies on a list.mfm already in the sandbox, since this test writes only other.ver.
    EXPECT_TRUE(se::CheckVersionGate(view, place, DefaultProfile()));
    EXPECT_TRUE(view.Boxes().empty());
    // A marker equal to the minimum is accepted.
    WriteFileBytes(box.game + "other.ver", "20100101");
    EXPECT_TRUE(se::CheckVersionGate(view, place, other));
}

// The lengths are bytes, not characters. A Korean character takes two bytes in this code page and
// three in UTF-8, so re-encoding the texts would change the counts. The nine bytes are the seven
// of "Version" and one such character.
TEST(GateText, RefusalsAreCodePage949Bytes) {
    EXPECT_EQ(std::strlen(DefaultValue(se::kFieldMarkerMissing)), 45u);
    EXPECT_EQ(std::strlen(DefaultValue(se::kFieldTooOld)), 39u);
    EXPECT_EQ(std::string(DefaultValue(se::kFieldTooOld)).substr(0, 9), "Version\xC0\xCC");
}
