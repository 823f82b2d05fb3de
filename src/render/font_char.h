#pragma once
// Dear ImGui 1.86 keeps a font's glyphs under 16-bit characters (ImWchar): the character that
// stands for a Unicode code point there.
#include <cstdint>

// cp itself, or U+FFFD (the window's fonts draw it as their missing-glyph box) for a code point
// above U+FFFF, never the glyph of its low 16 bits.
inline uint16_t fontChar(uint32_t cp) { return cp > 0xFFFF ? uint16_t(0xFFFD) : uint16_t(cp); }
