#include "ui/view_helpers.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include <imgui.h>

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
  static ImWchar const signs[] = {0x2208, 0x220A, 0};
  FILE *f = fopen(path, "rb");
  if (!f) return;
  fclose(f);
  ImFontConfig cfg;
  cfg.MergeMode = true;
  io.Fonts->AddFontFromFileTTF(path, size, &cfg, signs);
}

namespace {

// Option and the three other modifiers, as the key behaviours map them.
struct Mods {
  bool option, ctrl, shift, other;
};

Mods heldMods()
{
  auto const &io = ImGui::GetIO();
  bool mac = io.ConfigMacOSXBehaviors;
  return {mac ? io.KeyAlt : io.KeySuper, io.KeyCtrl, io.KeyShift, mac ? io.KeySuper : io.KeyAlt};
}

} // namespace

bool ImGui::IsModOption()
{
  Mods m = heldMods();
  return m.option && !m.ctrl && !m.shift && !m.other;
}

bool ImGui::IsModOptionShift()
{
  Mods m = heldMods();
  return m.option && m.shift && !m.ctrl && !m.other;
}

long paneClockMicros()
{
  using namespace std::chrono;
  return long(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
