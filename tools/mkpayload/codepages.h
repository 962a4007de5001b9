// The players' ANSI code page: converting names into it, its lead bytes, and how names written in
// it are compared, as the installer compares them on a system of that code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/merge_format.h"

namespace mkpayload {

// Converts text between UTF-8 and a code page exactly; false when a character has no equivalent.
bool ConvertName(const std::string& text, const std::string& from, const std::string& to,
                 std::string* out);

// A name stored in `codepage` as the folders name it (UTF-8), for what mkpayload shows or writes
// on this machine; stored names without a code page are ASCII and stay as they are.
std::string NameAsUtf8(const std::string& stored, const std::string& codepage);

// UTF-8 text as the terminal reads it: in the charset the locale's environment names (LC_ALL,
// else LC_CTYPE, else LANG: what follows the '.', up to an '@'), where that is not UTF-8, with '?'
// for what it cannot write; as it is when the locale names none (C, POSIX, unset) or UTF-8.
std::string ForTerminal(const std::string& utf8);

// True when iconv knows the code page both ways.
bool KnownCodepage(const std::string& codepage);

// The Windows ANSI code pages a player's system can have: the single-byte 874 and 1250 to 1258,
// the double-byte 932, 936, 949 and 950. Given as "CP949", "cp949" or "949"; `normalized` gets
// the "CP949" form. False for anything else (UTF-8, UTF-16, an OEM code page...).
bool AnsiCodepage(const std::string& codepage, std::string* normalized);
// The sentence that refuses one, naming the accepted ones.
std::string UnsupportedCodepage(const std::string& codepage);
// The accepted ones as every message names them.
constexpr const char* kAnsiCodepagesNamed = "CP874, CP1250 to CP1258, CP932, CP936, CP949, CP950";

// The code page a payload's names are written in is recorded in its gzip header, as a subfield
// ('C', 'P') of the extra field holding "CP949" (zlib's reader and the installer skip it).
// The extra field's bytes (without its two length bytes) for a code page in the "CP949" form.
std::vector<uint8_t> CodepageRecord(const std::string& codepage);
// The code page recorded in the header of a gzip file, or "" when there is none.
std::string RecordedCodepage(const uint8_t* gzip, size_t size);
// The code page a payload is read in: the one given, else the recorded one. A given one that
// differs from the recorded one is an error (`use` is then left alone).
bool ChooseCodepage(const std::string& given, const std::string& recorded, std::string* use,
                    std::string* why);

// The lead bytes of a double-byte code page (CP932, CP936, CP949, CP950, CP1361); false for a
// single-byte one.
bool LeadBytesOf(const std::string& codepage, se::LeadBytes* leadBytes);

// How names in the code page are read and compared. leadBytes and foldContext must outlive the
// options.
se::NameOptions NameOptionsFor(const std::string& codepage, se::LeadBytes* leadBytes,
                               std::string* foldContext);

}  // namespace mkpayload
