#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelloria::sha256 {

std::array<std::uint8_t, 32> digest(std::string_view bytes);
std::string hex(std::string_view bytes);  // lowercase hexadecimal of the digest

}  // namespace pelloria::sha256
