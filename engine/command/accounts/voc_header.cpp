// The account's schema text, kept in a header area of its VOC file.

#include <optional>
#include <string>
#include <vector>

#include "command/session/account.h"
#include "command/session/session.h"
#include "file/header.h"
#include "file/header_io.h"

namespace kestrune {

std::optional<std::string> voc_header_load() {
  if (!VOC.in_use) return std::nullopt;
  const std::optional<FieldPosition> area = field_position(VOC.layout, header_field::voc_area);
  if (!area || area->size < 2) return std::nullopt;
  std::vector<std::byte> bytes(static_cast<std::size_t>(area->size));
  if (!read_header_bytes(VOC, VOC.handle, header_field::voc_area, bytes)) return std::nullopt;
  // The area's last two bytes are never text.
  bytes[bytes.size() - 2] = std::byte{0};
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 2);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace kestrune
