/*
 * Makes and reads version-4 UUIDs held as 16 bytes. new_v4 fills the bytes from the kernel, using
 * getrandom and falling back to /dev/urandom, and aborts if neither delivers them all.
 * v4_from_seed takes the first 16 bytes of a SHA-256 digest of the seed instead, so the same seed
 * always gives the same id. Both paths force the version and variant bits and then format with
 * hyphenated. parse chooses the textual form by length alone and passes the 32 digits to
 * read_digits.
 */
#include "base/uuid.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/sha256.hpp"

namespace pelloria::uuid {

namespace {

// Loops because getrandom may return fewer bytes than asked for. EINTR retries, while any other
// error or a zero return falls through to the device, which continues from `got` rather than
// starting over.
void fill_random(std::uint8_t* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::getrandom(buf + got, len - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == len) return;
  // Kernels without getrandom: the device gives the same bytes.
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A failed open leaves fd negative, so this loop is skipped, `got` stays short and the function
  // reaches the abort below.
  while (fd >= 0 && got < len) {
    const ssize_t n = ::read(fd, buf + got, len - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  if (got == len) return;
  // Ids that are not random would collide silently; stop instead.
  std::fputs("pelloria-mcp: no system random source\n", stderr);
  std::abort();
}

void set_v4_bits(Bytes& b) {
  // Keeps the low nibble of byte 6 and sets its high nibble to 4, the version. Byte 8 keeps its
  // low six bits and gets binary 10 on top, the variant. For example, 0xFF becomes 0x4F and 0xFF
  // becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits from `text`, skipping hyphens exactly at the given offsets.
std::optional<Bytes> read_digits(std::string_view text, bool hyphens) {
  Bytes out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The offsets 8, 13, 18 and 23 give the 8-4-4-4-12 digit groups.
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    // The digit bound stops writes past the 16th byte when the text holds extra hex digits.
    if (v < 0 || digit >= 32) return std::nullopt;
    // Even digit positions fill the high nibble and odd ones the low, which relies on `out`
    // starting zeroed. For example, "a5" gives 0xA0 and then 0xA5.
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return out;
}

}  // namespace

std::string new_v4() {
  Bytes b{};
  fill_random(b.data(), b.size());
  set_v4_bits(b);
  return hyphenated(b);
}

std::optional<Bytes> parse(std::string_view text) {
  static constexpr std::string_view URN = "urn:uuid:";
  // Length alone picks the form: 32 bare digits, 36 hyphenated, 38 braced, 45 being the
  // 9-character prefix plus 36.
  switch (text.size()) {
    case 32:
      return read_digits(text, false);
    case 36:
      return read_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return read_digits(text.substr(1, 36), true);
    case 45:
      // Lowercases only the input's ASCII letters before comparing, so "URN:UUID:" matches.
      // std::equal reads just the first 9 characters.
      if (!std::equal(URN.begin(), URN.end(), text.begin(), [](char want, char c) {
            return want == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
          })) {
        return std::nullopt;
      }
      return read_digits(text.substr(URN.size()), true);
    default:
      return std::nullopt;
  }
}

std::string hyphenated(const Bytes& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 yields the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(DIGITS[bytes[i] >> 4]);
    out.push_back(DIGITS[bytes[i] & 0x0F]);
  }
  return out;
}

std::string v4_from_seed(std::string_view seed) {
  // Only the first 16 of the digest's bytes are used, and the version and variant bits then
  // overwrite 6 of them.
  const auto d = sha256::digest(seed);
  Bytes b{};
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = d[i];
  set_v4_bits(b);
  return hyphenated(b);
}

}  // namespace pelloria::uuid
