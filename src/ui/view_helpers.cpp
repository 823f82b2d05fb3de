#include "ui/view_helpers.h"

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
