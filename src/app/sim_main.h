#pragma once
// The interactive road: the window on the global event loop.
#include <memory>
#include <string>
#include <vector>

#include "app/sim_options.h"

struct JoyboxState;

// Opens the window, runs the event loop until the window is closed, tears down. The knobs read `box`
// when given, else the first button box attached. 0 after a normal end; 1 (one line on standard
// error) without a display or when GLFW cannot start.
int simMain(std::vector<std::string> const &files, SimOptions const &opts, std::shared_ptr<JoyboxState const> box = nullptr);
