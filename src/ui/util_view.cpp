/*
 * Independent helpers for the window's views: a stream that becomes a text line, font lookup and
 * merging, modifier tests, a clock and UTF-8 encoding.
 */
#include "ui/util_view.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include <imgui.h>

#include "render/g8.h"
#include "ui/input_keys.h"

Textp::Textp()
{
  flags(std::cerr.flags());
  precision(std::cerr.precision());
  width(std::cerr.width());
}

Textp::~Textp()
{
  std::string const s = str();
  // Without an ImGui context the text is dropped. The explicit end and the unformatted call show
  // percent signs literally.
  if (ImGui::GetCurrentContext()) ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
}

void addMathSigns(ImGuiIO &io, float size)
{
  static char const path[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Static because ImGui keeps the pointer to the ranges until the font atlas is built.
  static ImWchar const signs[] = {0x2208, 0x220A, 0};
  // Opened first as a test, since ImGui asserts on a font file it cannot load.
  FILE *f = fopen(path, "rb");
  if (!f) return;
  fclose(f);
  ImFontConfig cfg;
  cfg.MergeMode = true;
  io.Fonts->AddFontFromFileTTF(path, size, &cfg, signs);
}

bool ImGui::IsModOption() { return heldChordMods() == MOD_OPTION; }

bool ImGui::IsModOptionShift() { return heldChordMods() == (MOD_OPTION | MOD_SHIFT); }

long paneClockMicros()
{
  using namespace std::chrono;
  return long(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string utf8Of(char32_t c)
{
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  std::string out;
  if (c < 0x80) out += char(c);
  else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  }
  else if (c < 0x10000) {
    // U+2208 takes this branch and gives the bytes E2 88 88.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

ImFont const *sheetFont()
{
  if (uiFonts[3]) return uiFonts[3];
  return ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
}
