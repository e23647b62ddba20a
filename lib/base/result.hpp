#pragma once
// Failures are values carrying the message text the user or agent sees.
#include <expected>
#include <string>
#include <utility>

namespace pelloria {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace pelloria
