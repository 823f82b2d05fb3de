#include "render/named_keys.h"

#include <imgui.h>

std::array<int16_t, 128> pkKeyNative = [] {
  std::array<int16_t, 128> t;
  t.fill(-1);
  return t;
}();

namespace {

int nativeOf(int32_t key)
{
  if (key < 512 || key >= PkKey_NamedEnd) return -1;
  return pkKeyNative[size_t(key - 512)];
}

// While a text field of the UI library has the keyboard, keys without Ctrl, Alt or Super are its
// typing: they do not reach the sheet's shortcuts, navigation or a live run's keyboard.
bool typingInField()
{
  auto const &io = ImGui::GetIO();
  return io.WantTextInput && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
}

} // namespace

bool pkIsKeyDown(int32_t key)
{
  int n = nativeOf(key);
  return n >= 0 && n < int(IM_ARRAYSIZE(ImGui::GetIO().KeysDown)) && !typingInField() && ImGui::IsKeyDown(n);
}

bool pkIsKeyPressed(int32_t key, bool repeat)
{
  int n = nativeOf(key);
  return n >= 0 && n < int(IM_ARRAYSIZE(ImGui::GetIO().KeysDown)) && !typingInField() && ImGui::IsKeyPressed(n, repeat);
}

std::array<bool, 128> pkNamedKeysDown()
{
  std::array<bool, 128> d{};
  for (int i = 0; i < 128; i++) d[size_t(i)] = pkIsKeyDown(512 + i);
  return d;
}
