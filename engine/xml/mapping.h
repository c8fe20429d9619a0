#pragma once
// XML mapping records: records of the account's &XML& file that tell a query's XML output how to
// name, shape and convert what it writes. The text is a small XML-like document: every element
// that is not closed at once is one entry whose attributes are its settings; attributes of
// document-wide settings make their entry a root entry wherever it stands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// One entry: an element of the mapping with its attributes. Unset attributes are empty optionals.
struct XmlMapEntry {
  std::optional<std::string> file;  // the file it applies to; "root" on a root entry
  bool root = false;                // carries document-wide settings
  std::optional<std::string> field, map_to, prefix, uri, namespace_attribute, type, association_mv,
      association_ms, format, conv, encode, treat_as;
  char hidemv = 0, hidems = 0;  // '1' hide, '0' show, 0 unset
  bool hastm = false;
};

/// Bits of the schema word.
namespace xml_schema_bits {
inline constexpr std::uint32_t ref = 1, inline_ = 2, type = 4, with_schema = 8, element_qualified = 0x80,
                               attribute_qualified = 0x100;
}
/// Bits of the namespace usage.
namespace xml_ns_bits {
inline constexpr std::uint32_t prefixes = 1, target = 4, default_ns = 0x40;
}

/// The document-wide settings of one query's XML output.
struct XmlDocumentSettings {
  std::string root_name, record_name;
  bool root_given = false, record_given = false;
  bool hideroot = false, hidemv = false, hidems = false, collapsemv = false, collapsems = false;
  bool with_dtd = false;
  bool all_elements = false;  // ELEMENTS, or a root entry treated as element
  std::uint32_t schema = 0;   // `xml_schema_bits`
  std::string target_namespace, root_prefix, root_uri, default_namespace;
  std::uint32_t namespaces = 0;  // `xml_ns_bits`
};

/// A mapping as read, with the settings it gives.
class XmlMapping {
 public:
  /// Clears everything; then the query's XML flags apply (WITHDTD, ELEMENTS, WITHSCHEMA).
  void reset(std::uint32_t query_flags);
  /// Resets, then reads the record `id` of &XML& and parses it. False after a warning.
  [[nodiscard]] bool parse(std::uint32_t query_flags, STR id);
  /// Parses a mapping's text. False after a warning.
  [[nodiscard]] bool parse_text(STR text);
  /// The entry for `field` of `file` (exact names), or null.
  const XmlMapEntry* find(STR file, STR field) const;
  /// The first root entry; with treat-as element it makes every column an element.
  const XmlMapEntry* find_root();
  /// The effective hidemv or hidems of an entry (null: the root-level setting).
  bool hidemv(const XmlMapEntry* entry) const;
  bool hidems(const XmlMapEntry* entry) const;

  std::vector<XmlMapEntry> entries;
  XmlDocumentSettings doc;
};

/// Name repair: a first character that cannot start a name, and every later one that cannot
/// continue it, becomes an underscore.
std::string xml_repair_name(STR name);

/// The directory of &XML&, made on first need. Empty, after a warning, when it cannot be had.
std::string xml_file_directory();

}  // namespace kestrune
