// The entry-name rule: a name is accepted only when Windows keeps it as exactly that file, in the
// folder it is joined to. Shared by the installer (when it loads the merge data file), mkpayload
// (when it packs a folder and when it lists a payload) and the fuzzers. Win32-free.
//
// A name is a NUL-terminated string in the players' ANSI code page, relative, with '\' (or '/')
// between its components. Refused:
//   - an empty name, a leading separator (absolute, UNC), an empty component ("a\\b", "a\");
//   - the characters < > : " | ? * and control bytes 1 to 31 (':' also rules out drives and
//     alternate data streams);
//   - a component made only of dots and spaces ("." and ".." included);
//   - a component ending in a dot or a space (Windows drops them: "update.bin." is update.bin);
//   - a reserved device name as a component, with any extension and trailing spaces before it:
//     CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9 (and, in single-byte code
//     pages, COM and LPT with a superscript 1, 2 or 3);
//   - a component that is one of the installer's own names, in any letter case:
//     SelfExtractor.journal (its journal in the game's folder) and SelfExtractor.run (the mark of
//     its private folder);
//   - two names of one payload that Windows takes for the same file: the same after separators
//     are made one and letters folded to one case (as the caller folds them for the code page).
// In a double-byte code page the byte after a lead byte belongs to its character and is never
// read as a separator or a special character.
#pragma once

#include <cstddef>
#include <cstdint>

namespace se {

enum class NameProblem {
    kNone,
    kEmpty,
    kAbsolute,            // a leading separator
    kEmptyComponent,      // two separators in a row, or one at the end
    kForbiddenCharacter,  // < > : " | ? *
    kControlCharacter,    // bytes 1 to 31
    kDotsAndSpacesOnly,   // ".", "..", "...", ". ."
    kTrailingDotOrSpace,
    kReservedDevice,  // CON, NUL, COM1... with any extension
    kInstallerName,   // SelfExtractor.journal or SelfExtractor.run
    kDuplicate,       // another entry names the same file
};

// Lead bytes of the code page's double-byte characters; null for a single-byte code page.
struct LeadBytes {
    bool lead[256];
};

// The problem of one name, the first found from its start; kNone when Windows keeps it.
[[nodiscard]] NameProblem CheckName(const char* name, const LeadBytes* leadBytes = nullptr);

// Plain words for a problem, for messages.
[[nodiscard]] const char* DescribeNameProblem(NameProblem problem);

// How names are folded to one case for comparison: writes a key for `name` into out (at most
// capacity bytes) and returns its length, or 0 when it cannot. Keys are compared byte for byte.
using FoldName = size_t (*)(const char* name, uint8_t* out, size_t capacity, void* context);
constexpr size_t kFoldCapacity = 1040;  // four bytes for each of a name's 259 characters, and more

// Folds ASCII letters only: for a code page nothing else is known of.
size_t FoldAscii(const char* name, uint8_t* out, size_t capacity, void* context);

// The first two of `count` names (got through name(i, context)) that name the same file, as
// indexes first < second; false when all differ. Separators are made one before folding.
[[nodiscard]] bool FindDuplicateNames(uint32_t count, const char* (*name)(uint32_t, void*),
                                      void* names, FoldName fold, void* foldContext,
                                      uint32_t* first, uint32_t* second);

}  // namespace se
