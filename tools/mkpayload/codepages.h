// The players' ANSI code page: converting names into it, its lead bytes, and how names written in
// it are compared, as the installer compares them on a system of that code page.
#pragma once

#include <string>

#include "payload/merge_format.h"

namespace mkpayload {

// Converts text between UTF-8 and a code page exactly; false when a character has no equivalent.
bool ConvertName(const std::string& text, const std::string& from, const std::string& to,
                 std::string* out);

// True when iconv knows the code page both ways.
bool KnownCodepage(const std::string& codepage);

// The lead bytes of a double-byte code page (CP932, CP936, CP949, CP950, CP1361); false for a
// single-byte one.
bool LeadBytesOf(const std::string& codepage, se::LeadBytes* leadBytes);

// How names in the code page are read and compared. leadBytes and foldContext must outlive the
// options.
se::NameOptions NameOptionsFor(const std::string& codepage, se::LeadBytes* leadBytes,
                               std::string* foldContext);

}  // namespace mkpayload
