#pragma once
// Small pieces the sheet window's views share: the plain and error colours and their converters, a
// text line that formats numbers as standard error does, and the Option modifier tests.
#include <sstream>
#include <string>

#include <imgui.h>

#include "base/color_pair.h"
#include "base/graph_colors.h"
#include "render/g8_math.h"

// Foreground, background, text mask and error colours, dark and light.
inline ColorPair const fgPlainCol{{1, 1, 1, 1}, {0, 0, 0, 1}};
inline ColorPair const bgPlainCol{{0, 0, 0, 1}, {1, 1, 1, 1}};
inline ColorPair const maskPlainCol{{0, 0, 0, 0.53333336f}, {1, 1, 1, 0.53333336f}};
inline ColorPair const fgErrorCol{{1, 0.4f, 0.4f, 1}, {1, 0, 0, 1}};

// A colour for the drawing layer and for the UI library: a pair in the current scheme, or RGBA.
inline vec4 col(Rgba const &c) { return vec4(c[0], c[1], c[2], c[3]); }
inline vec4 col(ColorPair const &c) { return col(c.cur()); }
inline ImVec4 imcol(Rgba const &c) { return ImVec4(c[0], c[1], c[2], c[3]); }
inline ImVec4 imcol(ColorPair const &c) { return imcol(c.cur()); }

// A text stream with standard error's number format; shown as one UI text line when destroyed.
struct Textp : std::ostringstream {
  Textp();
  ~Textp() override;
  Textp(Textp const &) = delete;
  Textp &operator=(Textp const &) = delete;
};

// The sheet text font (slot 3), else the UI library's current font; null without either.
ImFont const *sheetFont();

// The UTF-8 bytes of a code point; U+FFFD for surrogates and values beyond U+10FFFF.
std::string utf8Of(char32_t c);

// Microseconds of a monotonic clock, the unit repr_clock writes: timings of the window's own work,
// whatever other threads of the process spend meanwhile.
long paneClockMicros();

// Merges the element signs (U+2208 to U+220A, the pop-out's titles) of DejaVu Sans into the font
// added last, at that size, when DejaVu Sans is installed: the UI font has none.
void addMathSigns(ImGuiIO &io, float size);

namespace ImGui {
// True when Option (Alt under macOS key behaviours, Super otherwise) is the only modifier held.
bool IsModOption();
// True when exactly Option and Shift are held.
bool IsModOptionShift();
} // namespace ImGui
