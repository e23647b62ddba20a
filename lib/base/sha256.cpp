#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace pelloria::sha256 {

std::array<std::uint8_t, 32> digest(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  // Fails only when the library cannot allocate; a wrong digest would be worse than stopping.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    std::abort();
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  const auto d = digest(bytes);
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : d) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return out;
}

}  // namespace pelloria::sha256
