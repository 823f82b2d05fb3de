#pragma once
// The interactive road: the window on the global event loop.
#include <memory>
#include <string>
#include <vector>

#include "app/sim_options.h"

struct JoyboxState;

// What the window tests' program gives the window besides the command line: the button box the
// knobs read (else the first one attached), and whether the context menu echoes its text
// (UiState::echoPickMenu).
struct SimHooks {
  std::shared_ptr<JoyboxState const> box;
  bool echoPickMenu = false;
};

// Opens the window, runs the event loop until the window is closed, tears down. 0 after a normal
// end; 1 (one line on standard error) without a display or when GLFW cannot start.
int simMain(std::vector<std::string> const &files, SimOptions const &opts, SimHooks hooks = {});
