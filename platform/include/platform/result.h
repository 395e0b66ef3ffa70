// Results of operations that can fail: a value, or a text that says what went wrong.
#pragma once
#include <expected>
#include <string>

namespace platform {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace platform
