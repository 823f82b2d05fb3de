#pragma once
// A paddle position that the user edits inside recorded replays, and a drawing computed for it.
#include <vector>

#include "api/api_ref.h"

// The paddle: a sensor edited by knob steps in replays, and a drawing actuator.
struct VideoGamePaddleApi : SheetApi {
  // The paddle position.
  ApiRef<float, ApiDirection::sensor> paddleRef{this, "paddle", "paddle position"};
  // A drawing computed by the sheet.
  ApiRef<DrawOpHandle, ApiDirection::actuator> displayRef{this, "display", "drawing shown on the game screen"};

  // The paddle of one API cell.
  VideoGamePaddleApi(CompiledSheet *compiled, ApiSpec const &spec);
  // Releases the API.
  ~VideoGamePaddleApi() override;

  // Moves the recorded paddle value from startTick on by deltas[0] knob steps (see the .cpp).
  void doInteractive(ReplayBuffer &buffer, std::vector<int> const &deltas, int startTick, bool propagate) override;
};
