// The texts the installer fills in (a file's name, a size, a folder) and how a game's profile may
// word them. A text takes its values
//   - in the default text's order, written as the default writes them ("%s", "%lu"): all of them;
//   - or each by its number, as the default writes it with the number after the '%' ("%2$s",
//     "%1$lu"), or by its name ("%{folder}"), in any order, each at most once, any left out;
// never both ways in one text. "%%" is a percent sign; nothing else is formatted, so a text that
// holds any other '%' is not one a profile may give. The values are filled in as text: the
// installer writes its numbers out before. Win32-free: mkpayload checks a profile's texts with
// it, the installer checks them again at start and fills them in with it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace se {

// The printf conversions of a text, in order ("%%" is none; a lone "%" is one).
[[nodiscard]] std::vector<std::string> TextConversions(const char* text);

// The values a formatted text takes: the default's conversions, in order, and their names.
struct TextValues {
    std::vector<std::string> conversions;  // "%s", "%lu"
    std::vector<std::string> names;        // "file", "folder"
};

// The values of a default text whose names are `names` (space-separated, one per conversion).
[[nodiscard]] TextValues TextValuesOf(const char* defaultText, const char* names);

// Empty when `text` takes `values` as above; else what is wrong, as a patch team reads it.
[[nodiscard]] std::string TextProblem(const char* text, const TextValues& values);

// `text` with `values` (values.conversions.size() of them, written out) filled in, into `out`
// (always ended, even on failure). False when the text is not one TextProblem allows or the
// result does not fit.
[[nodiscard]] bool FillText(char* out, size_t capacity, const char* text, const TextValues& values,
                            const char* const* filled);

}  // namespace se
