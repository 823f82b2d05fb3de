#pragma once
// What the sheet's page and cell indices hold for none.
inline constexpr unsigned none = 0xFFFFFFFFu;
