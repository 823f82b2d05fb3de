/*
 * Small UI helpers: text gathered in a stream and printed through ImGui on destruction, an extra
 * font merge, modifier chord tests and a monotonic clock.
 */
#include "ui/view_helpers.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include <imgui.h>

#include "ui/actions.h"

Textp::Textp()
{
  flags(std::cerr.flags());
  precision(std::cerr.precision());
  width(std::cerr.width());
}

Textp::~Textp()
{
  std::string const s = str();
  if (ImGui::GetCurrentContext()) ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
}

void addMathSigns(ImGuiIO &io, float size)
{
  static char const path[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // One inclusive range, 0x2208 to 0x220A, closed by the 0 that ends an ImGui range list.
  static ImWchar const signs[] = {0x2208, 0x220A, 0};
  // Opening the file first turns a missing font into a quiet no-op.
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
