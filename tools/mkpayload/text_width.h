// How wide a text is in the progress window's font, as an estimate: the installer's dialog is
// set in Tahoma 8 (on CJK systems the system's CJK font stands in for the letters Tahoma lacks),
// and mkpayload has neither font nor the player's system at hand. Each character counts by a
// table of Tahoma 8's widths at 96 DPI, as measured under Wine (ASCII), or as one full-width letter
// (the CJK scripts), or as an average letter (anything else); the result is in dialog units, as the
// dialog's controls are measured. Close enough to warn about a text that will not fit; not a
// measurement.
#pragma once

#include <string>

namespace mkpayload {

// The width of a UTF-8 text in dialog units, estimated.
[[nodiscard]] double EstimatedDialogUnits(const std::string& utf8);

// The status line's room in the progress window, in dialog units (app/resources.rc).
constexpr double kStatusLineUnits = 64;

}  // namespace mkpayload
