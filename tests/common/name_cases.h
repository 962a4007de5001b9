// The entry-name rule as a table of cases, run against the rule itself, the installer's loader and
// mkpayload's packer. Names are the bytes stored in a payload ('\' between folders).
#pragma once

#include <ostream>
#include <vector>

#include "payload/name_rule.h"
#include "tests/common/case_label.h"

namespace testdata {

struct NameCase {
    const char* label;
    const char* name;
    se::NameProblem problem;
};

SE_PRINT_CASE_AS_LABEL(NameCase)

inline const std::vector<NameCase>& NameCases() {
    using P = se::NameProblem;
    static const std::vector<NameCase> cases = {
        // Kept by Windows as exactly that file.
        {"plain", "update.dat", P::kNone},
        {"subfolders", "data\\maps\\a.map", P::kNone},
        {"forward_slash_separator", "data/x.txt", P::kNone},
        {"dots_inside", "a..b", P::kNone},
        {"leading_dots", "..hidden", P::kNone},
        {"space_inside", "a b.txt", P::kNone},
        {"device_like_but_longer", "CONSOLE.txt", P::kNone},
        {"com10_is_no_device", "com10.txt", P::kNone},
        {"lpt_without_digit", "LPT.txt", P::kNone},
        // Leaving the folder, or no name at all.
        {"empty", "", P::kEmpty},
        {"rooted", "\\evil.txt", P::kAbsolute},
        {"rooted_slash", "/evil.txt", P::kAbsolute},
        {"unc", "\\\\server\\share\\x", P::kAbsolute},
        {"double_separator", "a\\\\b", P::kEmptyComponent},
        {"trailing_separator", "a\\", P::kEmptyComponent},
        {"parent", "..\\evil.txt", P::kDotsAndSpacesOnly},
        {"nested_parent", "a\\..\\..\\evil.txt", P::kDotsAndSpacesOnly},
        // Characters Windows does not allow.
        {"drive", "C:\\evil.txt", P::kForbiddenCharacter},
        {"stream", "file.txt:hidden", P::kForbiddenCharacter},
        {"less_than", "a<b", P::kForbiddenCharacter},
        {"greater_than", "a>b", P::kForbiddenCharacter},
        {"quote", "a\"b", P::kForbiddenCharacter},
        {"pipe", "a|b", P::kForbiddenCharacter},
        {"question_mark", "a?b", P::kForbiddenCharacter},
        {"star", "data\\*.dat", P::kForbiddenCharacter},
        {"control_byte",
         "a\x01"
         "b",
         P::kControlCharacter},
        {"tab", "tab\tname", P::kControlCharacter},
        // Components Windows changes or cannot keep.
        {"dot", ".", P::kDotsAndSpacesOnly},
        {"three_dots_folder", "...\\x", P::kDotsAndSpacesOnly},
        {"dots_and_space_folder", ".. \\x", P::kDotsAndSpacesOnly},
        {"trailing_dot", "update.bin.", P::kTrailingDotOrSpace},
        {"trailing_space", "readme.txt ", P::kTrailingDotOrSpace},
        {"folder_with_trailing_dot", "data.\\x", P::kTrailingDotOrSpace},
        // Devices, with any extension, in any component.
        {"nul_with_extension", "nul.txt", P::kReservedDevice},
        {"nul", "NUL", P::kReservedDevice},
        {"com1_in_a_folder", "data\\COM1.dat", P::kReservedDevice},
        {"lpt1", "LPT1", P::kReservedDevice},
        {"aux", "AUX.x", P::kReservedDevice},
        {"con_space_before_extension", "con .txt", P::kReservedDevice},
        {"device_as_folder", "prn\\x.txt", P::kReservedDevice},
        {"two_extensions", "lpt0.tar.gz", P::kReservedDevice},
        {"console_input", "CONIN$", P::kReservedDevice},
        {"com_superscript_one", "COM\xB9.txt", P::kReservedDevice},
        // The installer's own files, in any letter case; names that only begin like them are
        // the game's.
        {"the_journal", "SelfExtractor.journal", P::kInstallerName},
        {"the_journal_in_other_letters", "SELFEXTRACTOR.Journal", P::kInstallerName},
        {"the_private_folder_mark_in_a_folder", "data\\selfextractor.run", P::kInstallerName},
        {"the_journal_as_a_folder", "SelfExtractor.journal\\x", P::kInstallerName},
        {"longer_than_the_journal", "SelfExtractor.journal.txt", P::kNone},
        {"shorter_than_the_mark", "SelfExtractor.ru", P::kNone},
    };
    return cases;
}

}  // namespace testdata
