#include "conv/numbers/radix.h"

#include <cctype>

namespace kestrune {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

/// Reads digits of a radix (2^bits) into an unsigned value; nothing on a bad digit, an empty
/// text or an overflow of 64 bits.
std::optional<std::uint64_t> read_radix(STR text, int bits) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    const int d = digit_value(c);
    if (d >= (1 << bits)) return std::nullopt;
    if (n >> (64 - bits)) return std::nullopt;
    n = (n << bits) | static_cast<std::uint64_t>(d);
  }
  return n;
}

void write_radix(std::uint64_t n, int bits, std::size_t min_digits, std::string& out) {
  char buffer[64];
  std::size_t len = 0;
  const std::uint64_t mask = (1u << bits) - 1;
  do {
    buffer[len++] = hex_digits[n & mask];
    n >>= bits;
  } while (n != 0 || len < min_digits);
  while (len > 0) out += buffer[--len];
}

/// An optionally signed decimal integer that fits 32 bits, signed or not, as its 32-bit pattern.
std::optional<std::uint32_t> read_int32(STR text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  if (n < INT32_MIN || n > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::size_t digits_per_byte(int bits) { return bits == 4 ? 2 : bits == 3 ? 3 : 8; }

}  // namespace

std::optional<RadixCode> RadixCode::parse(STR code) {
  std::string c(code);
  for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  RadixCode r;
  if (c == "XD") {
    r.from_hex_ = true;
    return r;
  }
  if (c.size() < 2 || c[0] != 'M') return std::nullopt;
  switch (c[1]) {
    case 'X': r.bits_per_digit_ = 4; break;
    case 'O': r.bits_per_digit_ = 3; break;
    case 'B': r.bits_per_digit_ = 1; break;
    default: return std::nullopt;
  }
  const STR rest = STR(c).substr(2);
  if (rest == "0C")
    r.bytes_ = true;
  else if (!rest.empty())
    return std::nullopt;
  return r;
}

ConvStatus RadixCode::output(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  if (from_hex_) {
    const std::optional<std::string> decimal = xtd(value);
    out += decimal ? STR(*decimal) : value;
    return decimal ? ConvStatus::ok : ConvStatus::bad_data;
  }
  if (bytes_) {
    for (char c : value)
      write_radix(static_cast<unsigned char>(c), bits_per_digit_, digits_per_byte(bits_per_digit_), out);
    return ConvStatus::ok;
  }
  const std::optional<std::uint32_t> n = read_int32(value);
  if (!n) {
    out += value;
    return ConvStatus::bad_data;
  }
  write_radix(*n, bits_per_digit_, 1, out);
  return ConvStatus::ok;
}

ConvStatus RadixCode::input(STR value, std::string& out) const {
  if (value.empty()) return ConvStatus::ok;
  if (from_hex_) {
    const std::size_t start = out.size();
    const ConvStatus s = dtx(value, out);
    if (s != ConvStatus::ok) out.resize(start), out += value;
    return s;
  }
  if (bytes_) {
    const std::size_t width = digits_per_byte(bits_per_digit_);
    if (value.size() % width != 0) {
      out += value;
      return ConvStatus::bad_data;
    }
    std::string bytes;
    for (std::size_t i = 0; i < value.size(); i += width) {
      const std::optional<std::uint64_t> b = read_radix(value.substr(i, width), bits_per_digit_);
      if (!b || *b > 0xFF) {
        out += value;
        return ConvStatus::bad_data;
      }
      bytes += static_cast<char>(*b);
    }
    out += bytes;
    return ConvStatus::ok;
  }
  const std::optional<std::uint64_t> n = read_radix(value, bits_per_digit_);
  if (!n || *n > UINT32_MAX) {
    out += value;
    return ConvStatus::bad_data;
  }
  out += std::to_string(*n);
  return ConvStatus::ok;
}

std::optional<std::string> xtd(STR text) {
  const std::optional<std::uint64_t> n = read_radix(text, 4);
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

std::optional<std::int64_t> otd(STR text) {
  const std::optional<std::uint64_t> n = read_radix(text, 3);
  if (!n || *n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

ConvStatus dtx(STR text, std::string& out) {
  const std::optional<std::uint32_t> n = read_int32(text);
  if (!n) {
    out += text;
    return ConvStatus::bad_data;
  }
  write_radix(*n, 4, 1, out);
  return ConvStatus::ok;
}

void mx0c_oc(STR bytes, std::string& out) {
  for (char c : bytes) write_radix(static_cast<unsigned char>(c), 4, 2, out);
}

}  // namespace kestrune
