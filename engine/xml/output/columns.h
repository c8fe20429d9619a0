#pragma once
// The XML shape of a query's output columns: element or attribute, names, the wrapper elements of
// their multivalue and subvalue levels, hiding and collapsing, text marks and escapes; and the
// skeleton record, one of every element and attribute, that the DTD and schema writers walk and
// the report repeats for each record.

#include <cstdint>
#include <string>
#include <vector>

#include "exec/report/xml_rows.h"
#include "xml/mapping.h"

namespace kestrune {

/// One output column's shape.
struct XmlColumn {
  int index = 0;            // in the block's output columns
  char kind = 'S';          // 'S' single-valued, 'M' multivalued, 'm' subvalued
  bool element = false;     // else an attribute
  bool hastm = false;       // values carry text marks
  std::uint32_t flags = 0;  // `xml_column_flag`
  int association = -1;     // its association's position, or -1
  std::string association_name;
  std::string table;    // the mapping's file name for it
  int table_index = 0;  // its table in a join
  std::string display;  // the mapping's field name for it
  std::string name;     // its element or attribute name
  std::string mv_name, ms_name;
  XmlEscapes escapes;
};

namespace xml_column_flag {
inline constexpr std::uint32_t format = 1, conversion = 2, name = 4, hidemv = 16, hidems = 32;
}

struct XmlAssociation {
  std::string name, mv_name, ms_name;
  char hidemv = '0', hidems = '0';
};

/// The options of XMLExecute, applied to the next query's output and then cleared.
struct XmlOptionStore {
  std::uint32_t style = 0;  // `xml_schema_bits` style and form bits
  bool hideroot = false, collapsemv = false, collapsems = false, hidemv = false, hidems = false;
  bool root_given = false, record_given = false, target_given = false, namespace_given = false;
  std::string root, record, target_namespace, namespace_prefix, namespace_uri;
  /// Records one option; names as lower-cased by XMLExecute.
  void set(STR name, STR value);
};
XmlOptionStore& xml_options();

/// One query's XML shape.
class XmlShape {
 public:
  /// With `memory` the names that clash are the library's errors instead of warnings.
  explicit XmlShape(bool memory) : memory_(memory) {}

  /// XMLExecute's options, over the mapping's settings.
  void options_apply();
  /// The output columns in XML order: the first association's columns behind its first one.
  void list_output_columns(query_block& top);
  /// The mapping applied to the columns, and the skeleton. False when names clash.
  [[nodiscard]] bool build(query_block& top);
  /// True, after a warning, when two visible elements have one name (the ref style needs them
  /// unique).
  [[nodiscard]] bool duplicate_elements();

  XmlMapping mapping;
  std::vector<XmlColumn> columns;
  std::vector<XmlAssociation> associations;
  XmlNode* root = nullptr;
  XmlNode* record = nullptr;
  std::string record_name;

 private:
  void apply_entry(query_block& top, XmlColumn& column);
  void name_associations(query_block& top);
  void order_runs();
  void build_skeleton(query_block& top);
  void place(XmlNode& parent, XmlColumn& column, char kind, bool first);
  XmlNode& table_element(query_block& top, const XmlColumn& column);
  void set_collapsing(XmlNode& node);
  bool duplicate_attributes(const XmlNode& node);

  bool memory_;
  XmlTree tree_;
  std::vector<XmlNode*> table_elements_;
};

}  // namespace kestrune
