#pragma once

#include <functional>
#include <string_view>

namespace pw {

// Where a writer's bytes go, piece by piece, in order. False stops the writer: the bytes could not
// be taken.
using ByteSink = std::function<bool(std::string_view bytes)>;

}  // namespace pw
