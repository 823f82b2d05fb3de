#pragma once
// Named keys with the numbering of newer Dear ImGui releases (codes from 512), over ImGui 1.86,
// whose key state is indexed by the platform's own key codes (io.KeysDown[]). The window fills
// the table from its platform's codes; reading a key goes through it.
#include <array>
#include <cstdint>

enum PkKey : int32_t {
  PkKey_None = 0,
  PkKey_Tab = 512, PkKey_LeftArrow, PkKey_RightArrow, PkKey_UpArrow, PkKey_DownArrow, PkKey_PageUp, PkKey_PageDown,
  PkKey_Home, PkKey_End, PkKey_Insert, PkKey_Delete, PkKey_Backspace, PkKey_Space, PkKey_Enter, PkKey_Escape,
  PkKey_LeftCtrl, PkKey_LeftShift, PkKey_LeftAlt, PkKey_LeftSuper, PkKey_RightCtrl, PkKey_RightShift, PkKey_RightAlt,
  PkKey_RightSuper, PkKey_Menu,
  PkKey_0, PkKey_1, PkKey_2, PkKey_3, PkKey_4, PkKey_5, PkKey_6, PkKey_7, PkKey_8, PkKey_9,
  PkKey_A, PkKey_B, PkKey_C, PkKey_D, PkKey_E, PkKey_F, PkKey_G, PkKey_H, PkKey_I, PkKey_J, PkKey_K, PkKey_L, PkKey_M,
  PkKey_N, PkKey_O, PkKey_P, PkKey_Q, PkKey_R, PkKey_S, PkKey_T, PkKey_U, PkKey_V, PkKey_W, PkKey_X, PkKey_Y, PkKey_Z,
  PkKey_F1, PkKey_F2, PkKey_F3, PkKey_F4, PkKey_F5, PkKey_F6, PkKey_F7, PkKey_F8, PkKey_F9, PkKey_F10, PkKey_F11, PkKey_F12,
  PkKey_F13, PkKey_F14, PkKey_F15, PkKey_F16, PkKey_F17, PkKey_F18, PkKey_F19, PkKey_F20, PkKey_F21, PkKey_F22, PkKey_F23, PkKey_F24,
  PkKey_Apostrophe, PkKey_Comma, PkKey_Minus, PkKey_Period, PkKey_Slash, PkKey_Semicolon, PkKey_Equal, PkKey_LeftBracket,
  PkKey_Backslash, PkKey_RightBracket, PkKey_GraveAccent, PkKey_CapsLock, PkKey_ScrollLock, PkKey_NumLock, PkKey_PrintScreen,
  PkKey_Pause, PkKey_Keypad0, PkKey_Keypad1, PkKey_Keypad2, PkKey_Keypad3, PkKey_Keypad4, PkKey_Keypad5, PkKey_Keypad6,
  PkKey_Keypad7, PkKey_Keypad8, PkKey_Keypad9, PkKey_KeypadDecimal, PkKey_KeypadDivide, PkKey_KeypadMultiply,
  PkKey_KeypadSubtract, PkKey_KeypadAdd, PkKey_KeypadEnter, PkKey_KeypadEqual,
  PkKey_NamedEnd = 640, // 128 named keys from 512
};

// Per named key (code - 512) the index into io.KeysDown[], or -1 for a key the platform lacks.
extern std::array<int16_t, 128> pkKeyNative;

// The key is held (false for a key without a platform code, and while a text field of the UI
// library has the keyboard and neither Ctrl, Alt nor Super is held).
bool pkIsKeyDown(int32_t key);
// The key went down this frame; with repeat also on auto-repeat (false as for pkIsKeyDown).
bool pkIsKeyPressed(int32_t key, bool repeat = true);
// The 128 named keys' down flags (flag i for key 512 + i), as sent to a live robot.
std::array<bool, 128> pkNamedKeysDown();
