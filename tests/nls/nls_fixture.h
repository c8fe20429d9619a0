#pragma once
// Helpers for the NLS tests: hexadecimal text, and a segment built in memory and attached.

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nls/segment/locale_desc.h"
#include "nls/segment/segment.h"

namespace kestrune::testing {

inline std::optional<std::string> fromhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string tohex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

/// A segment image made from map files (and locales) and attached for the life of the object.
class AttachedSegment {
 public:
  explicit AttachedSegment(const std::vector<MapFileInfo>& files, locale_desc* locales = nullptr) {
    (void)nls_load_map(image_, files, false);
    if (locales) (void)nls_place_locales(image_, *locales, false);
    const std::int32_t ready = nls_layout::ready;
    std::memcpy(image_.data(), &ready, 4);
    set_nls_segment(NlsSegmentView(std::span<const std::byte>(image_.data(), image_.size())));
  }
  ~AttachedSegment() { set_nls_segment(NlsSegmentView()); }
  const std::vector<std::byte>& image() const { return image_; }

 private:
  std::vector<std::byte> image_;
};

}  // namespace kestrune::testing
