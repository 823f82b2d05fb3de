#pragma once
// The operator's keyboard as sensor cells of a live run.
#include <array>
#include <utility>
#include <vector>

#include "api/api_ref.h"

// 15 keys, each a float sensor slot that reads 1 while the key is down.
struct KbdApi : SheetApi {
  // Per key: the key's index (named-key code minus 512) and its slot, in creation order.
  std::vector<std::pair<int, ApiRef<float, ApiDirection::sensor> *>> keys;
  // Key state by index, as last received.
  std::array<bool, 128> keyDown{};

  // The keyboard API of one API cell.
  KbdApi(CompiledSheet *compiled, ApiSpec const &spec);
  // Releases the API.
  ~KbdApi() override;

  // Makes the key's slot and enters it in keys.
  void addKey(int imguiKey, char const *name);
  // Keeps the received key state.
  void setKbd(std::array<bool, 128> const &keys) override;
  // Writes 1 or 0 per key into the live record.
  void rxSensors(LiveRobotState &state) override;
};
