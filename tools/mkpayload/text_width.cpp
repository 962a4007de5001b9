#include "tools/mkpayload/text_width.h"

#include <cstdint>

namespace mkpayload {

namespace {

// Tahoma 8's advance widths in pixels at 96 DPI, for ' ' to '~', as the progress window draws
// them under Wine (where its 64 units are 96 pixels).
constexpr uint8_t kAsciiPixels[95] = {
    3,  3, 5, 8, 6, 12, 8, 3,  4, 4, 7, 9, 3, 4, 3, 4,  // ' ' to '/'
    6,  6, 6, 6, 6, 6,  6, 6,  6, 6, 3, 4, 8, 8, 8, 5,  // '0' to '?'
    10, 7, 7, 7, 7, 6,  6, 7,  8, 4, 5, 7, 6, 9, 8, 8,  // '@' to 'O'
    6,  8, 7, 6, 7, 7,  7, 10, 6, 7, 7, 4, 4, 4, 8, 6,  // 'P' to '_'
    6,  7, 6, 6, 7, 7,  4, 7,  7, 3, 3, 6, 3, 9, 7, 6,  // '`' to 'o'
    6,  7, 4, 5, 4, 7,  5, 8,  5, 5, 6, 5, 5, 5, 9,     // 'p' to '~'
};
constexpr double kPixelsPerUnit = 1.5;
constexpr double kFullWidthPixels = 12;  // a CJK letter in the stand-in font
constexpr double kOtherPixels = 6;

// The scripts whose letters are full width: Hangul, the CJK ideographs, kana, full-width forms.
bool FullWidth(uint32_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

}  // namespace

double EstimatedDialogUnits(const std::string& utf8) {
    double pixels = 0;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        }
        i += length;
        if (c >= 0x20 && c <= 0x7E) {
            pixels += kAsciiPixels[c - 0x20];
        } else if (c >= 0x20) {
            pixels += FullWidth(c) ? kFullWidthPixels : kOtherPixels;
        }
    }
    return pixels / kPixelsPerUnit;
}

}  // namespace mkpayload
