#pragma once
// The Tour window.
#include <cstddef>
#include <optional>

struct SheetUiKeyframes;

// The keyframes listed, the current one marked and scrolled to once; the one chosen becomes the
// current one and is returned (a red line and nothing listed without keyframes).
std::optional<size_t> drawKeyframesWindowContents(SheetUiKeyframes *keyframes);
