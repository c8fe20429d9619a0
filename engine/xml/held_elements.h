#pragma once
// DIM's question to the DOM registry, for the interpreter's hook.

#include <span>

#include "base/values/var.h"

namespace kestrune {

/// Fatal 100025 when an element holds a DOM or map handle that is still open.
void dom_refuse_held_elements(std::span<const VAR> elements);

}  // namespace kestrune
