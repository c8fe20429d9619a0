// Maps built from the C library's converters, saved to map files and loaded into a segment, must
// agree with those converters for every code point, both ways.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <optional>

#include "nls/gb18030.h"
#include "nls/map.h"
#include "nls/segment/segment.h"
#include "nls/session/map_walk.h"
#include "nls/text.h"
#include "nls_fixture.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using kestrune::testing::tohex;

/// One character set of the C library, converted one character at a time.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  std::optional<std::string> operator()(std::string_view in) {
    char out[16];
    char* src = const_cast<char*>(in.data());
    char* dst = out;
    std::size_t left = in.size(), room = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) || left != 0)
      return std::nullopt;
    return std::string(out, static_cast<std::size_t>(dst - out));
  }

 private:
  iconv_t cd_;
};

std::string utf8(std::uint32_t code) {
  std::string s;
  if (code < 0x80) {
    s += static_cast<char>(code);
  } else if (code < 0x800) {
    s += static_cast<char>(0xC0 | code >> 6);
    s += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    s += static_cast<char>(0xE0 | code >> 12);
    s += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | code >> 18);
    s += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (code & 0x3F));
  }
  return s;
}

std::string internal(std::uint32_t code) {
  char out[4];
  return std::string(out, static_cast<std::size_t>(NLSuc2utf(code, out)));
}

bool is_surrogate(std::uint32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

/// Saves the pair as a map file, loads the directory into a segment and finds the pair by name.
struct Loaded {
  ::kestrune::testing::TempDir dir;
  std::optional<::kestrune::testing::AttachedSegment> segment;
  MapPair pair;

  Loaded(const MapBuffer& in, const MapBuffer& out, STR name) {
    EXPECT_EQ(NLSsavemap(in.map(), out.map(), dir / std::string(name), name), 0);
    std::size_t size;
    std::vector<MapFileInfo> files;
    EXPECT_EQ(nls_shm_init(dir.path(), size, files), 0);
    segment.emplace(files);
    EXPECT_EQ(NLSfindmap(name, pair), 0);
  }
};

TEST(IconvAgreement, SingleByteSetEveryCodePointBothWays) {
  Converter decode("UTF-8", "KOI8-R"), encode("KOI8-R", "UTF-8");
  ASSERT_TRUE(decode.ok() && encode.ok());
  MapBuffer in, out;
  ASSERT_EQ(NLSaddmap(in, "", "EFBFBD", 0, EntryType::plain), 0);
  ASSERT_EQ(NLSaddmap(out, "", "3F", 1, EntryType::plain), 0);
  for (int b = 0; b < 256; ++b) {
    const std::optional<std::string> u = decode(std::string(1, static_cast<char>(b)));
    ASSERT_TRUE(u);
    ASSERT_EQ(NLSaddmap(in, tohex(std::string(1, static_cast<char>(b))), tohex(*u), 0, EntryType::plain), 0);
    ASSERT_EQ(NLSaddmap(out, tohex(*u), tohex(std::string(1, static_cast<char>(b))), 1, EntryType::plain), 0);
  }
  Loaded loaded(in, out, "KOI8-R");
  for (int b = 0; b < 256; ++b) {
    int status;
    const std::string byte(1, static_cast<char>(b));
    ASSERT_EQ(NLSSTRmap(byte, loaded.pair.input, &status, 0), *decode(byte)) << b;
    ASSERT_EQ(status, map_ok);
  }
  for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
    if (is_surrogate(code) || (code >= 0xF8F7 && code <= 0xF8FF)) continue;  // the marks are the engine's own
    int status;
    const std::string mapped = NLSSTRmap(internal(code), loaded.pair.output, &status, 0);
    const std::optional<std::string> expected = encode(utf8(code));
    if (expected && expected->empty()) continue;  // the C library drops the tag characters
    if (expected) {
      ASSERT_EQ(mapped, *expected) << std::hex << code;
      ASSERT_EQ(status, map_ok);
    } else {
      ASSERT_EQ(mapped, "?") << std::hex << code;
      ASSERT_EQ(status, map_replaced);
    }
  }
}

TEST(IconvAgreement, Gb18030EveryCodePointBothWays) {
  Converter encode("GB18030", "UTF-8");
  ASSERT_TRUE(encode.ok());
  MapBuffer in, out;
  set_map_kind(in, 0, 1);
  set_map_kind(out, 0, 1);
  ASSERT_EQ(NLSaddmap(in, "", "EFBFBD", 0, EntryType::plain), 0);
  ASSERT_EQ(NLSaddmap(out, "", "3F", 1, EntryType::plain), 0);
  std::vector<std::pair<std::uint32_t, std::string>> forms;
  for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
    if (is_surrogate(code)) continue;
    const std::optional<std::string> gb = encode(utf8(code));
    if (!gb) continue;
    forms.emplace_back(code, *gb);
    std::uint32_t bytes = 0;
    for (const char c : *gb) bytes = bytes << 8 | static_cast<unsigned char>(c);
    if (gb->size() == 4 && gb18030_decode(bytes) == code) continue;  // the ranges convert these
    ASSERT_EQ(NLSaddmap(in, tohex(*gb), tohex(internal(code)), 0, EntryType::plain), 0);
    ASSERT_EQ(NLSaddmap(out, tohex(internal(code)), tohex(*gb), code >= 0x80 ? 2 : 1, EntryType::plain), 0);
  }
  ASSERT_GT(forms.size(), 1000000u);
  ASSERT_GT(out.map().cells, static_cast<std::int32_t>(cell::page_size));  // several pages
  Loaded loaded(in, out, "GB18030");
  ASSERT_EQ(loaded.pair.input->algorithmic, 1);
  for (const auto& [code, gb] : forms) {
    int status;
    ASSERT_EQ(NLSSTRmap(internal(code), loaded.pair.output, &status, 0), gb) << std::hex << code;
    ASSERT_EQ(NLSSTRmap(gb, loaded.pair.input, &status, 0), internal(code)) << std::hex << code;
    ASSERT_EQ(status, map_ok);
  }
}

}  // namespace
}  // namespace kestrune
