#pragma once
// XML row mode of reports: a LIST, SORT or SQL SELECT with TOXML writes each record as an element
// tree instead of lines. The document itself (its mapping, the shape of each column, the DTD or
// schema, the head and the end) is written above the executor, in engine/xml, and reached through
// `ReportXmlWriter`, which host plugs in. The writer hands the report a skeleton record, one of
// every element and attribute, and the report makes each record's tree after it: a wrapper of the
// skeleton is repeated for each value position, so records always fit the DTD and the schema.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "exec/report/report.h"
#include "query/model/block.h"

namespace kestrune {

struct XmlNode;

/// The extra characters a column escapes as character references.
using XmlEscapes = std::vector<std::uint32_t>;

/// One attribute of an element.
struct XmlAttr {
  std::string name, value;
  const XmlEscapes* escapes = nullptr;
  bool required = false;  // the record key's attribute: #REQUIRED in the DTD
  int column = -1;        // in the skeleton: the output column whose value it carries
  XmlNode* owner = nullptr;
  XmlAttr* next = nullptr;
};

/// One element. Kinds: 's' one occurrence (the record, a joined table, a single-valued column),
/// else the column's: 'S' single-valued, 'M' multivalued, 'm' subvalued.
struct XmlNode {
  std::string name, value;  // a node without a name writes only its children
  const XmlEscapes* escapes = nullptr;
  char kind = 's';
  bool mixed = false;      // split at text marks into children named NAME_TM
  int written = 0;         // the schema writer's: 0 not yet, 1 written, 2 to be written as a named type
  bool hidden = false;     // writes no tags of its own: its children stand in its place
  bool collapsed = false;  // a wrapper whose value positions share one element
  int column = -1;         // in the skeleton: the output column whose value a leaf carries
  int indent = 0;          // blanks before its tags
  XmlNode *parent = nullptr, *next = nullptr, *first_child = nullptr, *last_child = nullptr;
  XmlAttr *first_attr = nullptr, *last_attr = nullptr;
};

/// The nodes of one tree, released together. A cleared tree keeps its nodes and their text
/// buffers for the next one, so that a record's tree costs no allocation once the first records
/// have been written.
class XmlTree {
 public:
  XmlNode& node(STR name = {}, char kind = 's');
  XmlAttr& attr(STR name = {});
  void clear();

 private:
  std::deque<XmlNode> nodes_;
  std::deque<XmlAttr> attrs_;
  std::size_t nodes_used_ = 0, attrs_used_ = 0;
};

/// Appends `attr` to the attributes of `node`.
void xml_attr_add(XmlNode& node, XmlAttr& attr);
/// Appends `child` to the children of `parent`.
void xml_child_append(XmlNode& parent, XmlNode& child);
/// The last child of `node`, or null.
XmlNode* xml_last_child(const XmlNode& node);

/// The document writer, as the report sees it.
class ReportXmlWriter {
 public:
  virtual ~ReportXmlWriter() = default;
  /// All that comes before the first record: the mapping, the shape of every column, the DTD or
  /// schema and the document head. False when the statement ends here: after a warning, or with
  /// SCHEMAONLY once the schema is out (`*schema_only` then says so).
  virtual bool begin(query_block& top, bool& schema_only) = 0;
  /// The skeleton's record element.
  virtual const XmlNode* record_template(query_block& top) = 0;
  /// Writes one record's tree; false after a warning when the output failed.
  virtual bool write_record(query_block& top, const XmlNode& record) = 0;
  /// Ends the document and closes its file; false when the output failed on the way.
  virtual bool end(query_block& top) = 0;
};

/// Plugged by host; null refuses XML output.
void set_report_xml_writer(ReportXmlWriter* writer);
/// The writer's own state of a statement's document, released with the statement.
std::shared_ptr<void>& report_xml_document(query_block& top);

/// Results of `report_xml_begin`.
enum class XmlStart { rows, done, failed };

/// The statement's XML set-up, before the row engine.
XmlStart report_xml_begin(query_block& top);
/// One record as an element tree.
void report_output_record_xml(query_block& top, const ReportRow& row);
/// Ends the document; false when its output failed.
bool report_xml_end(query_block& top);

}  // namespace kestrune
