// XML row mode: each record becomes an element tree made after the skeleton record of the
// document writer. The values are the report's own cells, converted; a column whose format the
// mapping replaced gives its formatted cell, trimmed.

#include "exec/report/xml_rows.h"

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "exec/report/positions.h"

namespace kestrune {

XmlNode& XmlTree::node(STR name, char kind) {
  if (nodes_used_ == nodes_.size()) nodes_.emplace_back();
  XmlNode& made = nodes_[nodes_used_++];
  const XmlNode fresh;
  made.name.assign(name);
  made.value.clear();
  made.escapes = fresh.escapes;
  made.kind = kind;
  made.mixed = fresh.mixed;
  made.written = fresh.written;
  made.hidden = fresh.hidden;
  made.collapsed = fresh.collapsed;
  made.column = fresh.column;
  made.indent = fresh.indent;
  made.parent = made.next = made.first_child = made.last_child = nullptr;
  made.first_attr = made.last_attr = nullptr;
  return made;
}

XmlAttr& XmlTree::attr(STR name) {
  if (attrs_used_ == attrs_.size()) attrs_.emplace_back();
  XmlAttr& made = attrs_[attrs_used_++];
  made.name.assign(name);
  made.value.clear();
  made.escapes = nullptr;
  made.required = false;
  made.column = -1;
  made.owner = nullptr;
  made.next = nullptr;
  return made;
}

void XmlTree::clear() { nodes_used_ = attrs_used_ = 0; }

void xml_attr_add(XmlNode& node, XmlAttr& attr) {
  attr.owner = &node;
  if (node.last_attr)
    node.last_attr->next = &attr;
  else
    node.first_attr = &attr;
  node.last_attr = &attr;
}

void xml_child_append(XmlNode& parent, XmlNode& child) {
  child.parent = &parent;
  if (parent.last_child)
    parent.last_child->next = &child;
  else
    parent.first_child = &child;
  parent.last_child = &child;
}

XmlNode* xml_last_child(const XmlNode& node) { return node.last_child; }

namespace {

ReportXmlWriter* plugged_writer = nullptr;

struct XmlRowsState {
  bool failed = false;
  XmlTree tree;
  std::shared_ptr<void> document;
};

XmlRowsState& rows_state(query_block& top) {
  if (!top.xml_rows) top.xml_rows = std::make_shared<XmlRowsState>();
  return *static_cast<XmlRowsState*>(top.xml_rows.get());
}

int marks_in(STR text, char mark_byte) {
  return static_cast<int>(std::count(text.begin(), text.end(), mark_byte));
}

int values_in_field(STR whole) {
  const std::optional<STR> f = dyn_xtract(whole, 1, 0, 0);
  return f ? marks_in(*f, mark::value) + 1 : 1;
}

int subvalues_at(STR whole, int value) {
  const std::optional<STR> v = dyn_xtract(whole, 1, value, 0);
  return v ? marks_in(*v, mark::subvalue) + 1 : 1;
}

std::string trimmed(STR text) {
  const std::size_t from = text.find_first_not_of(' ');
  if (from == STR::npos) return {};
  const std::size_t to = text.find_last_not_of(' ');
  return std::string(text.substr(from, to - from + 1));
}

// A value position of a record: the whole field of a single-valued column, or one value and
// subvalue of a multivalued one.
struct ValuePlace {
  bool single = true;
  int value = 1, subvalue = 1;
};

bool is_wrapper(const XmlNode& n) { return n.column < 0 && n.kind != 's'; }

int first_column(const XmlNode& n) {
  for (const XmlAttr* a = n.first_attr; a; a = a->next)
    if (a->column >= 0) return a->column;
  if (n.column >= 0) return n.column;
  for (const XmlNode* k = n.first_child; k; k = k->next)
    if (const int c = first_column(*k); c >= 0) return c;
  return -1;
}

bool holds_wrapper(const XmlNode& n) {
  for (const XmlNode* k = n.first_child; k; k = k->next)
    if (is_wrapper(*k)) return true;
  return false;
}

class RecordBuilder {
 public:
  RecordBuilder(query_block& top, std::vector<PositionGroup>& groups, XmlTree& tree)
      : top_(top), groups_(groups), tree_(tree) {}

  XmlNode& record(const XmlNode& skeleton) {
    XmlNode& made = copy(skeleton);
    fill(skeleton, made, ValuePlace{});
    return made;
  }

 private:
  XmlNode& copy(const XmlNode& skeleton) {
    XmlNode& made = tree_.node(skeleton.name, skeleton.kind);
    made.hidden = skeleton.hidden;
    made.indent = skeleton.indent;
    made.escapes = skeleton.escapes;
    return made;
  }

  // The value of column `index` at `at`, valid until the next call.
  const std::string& value_of(int index, const ValuePlace& at) {
    column_spec& column = *top_.output_columns[static_cast<std::size_t>(index)];
    ColumnReport& c = column_state(column);
    if (at.single || !c.multivalued) {
      c.single_field = true;
      c.value_count = c.subvalue_count = 1;
      c.value_position = c.subvalue_position = 1;
    } else {
      c.single_field = false;
      c.value_position = at.value;
      c.value_count = values_in_field(c.whole);
      c.subvalue_position = at.subvalue;
      c.subvalue_count = subvalues_at(c.whole, at.value);
    }
    bool detail = false, more = false;
    // Only a format that the mapping gave is written: the cell is laid out for no other.
    const bool formatted = column.override_flags & 0x1;
    report_column_value(top_, column, 1, detail, more, false, false, formatted);
    if (formatted) {
      trimmed_ = trimmed(c.cell);
      return trimmed_;
    }
    return c.current;
  }

  void leaf(const XmlNode& skeleton, XmlNode& into, const ValuePlace& at) {
    XmlNode& made = copy(skeleton);
    const std::string& value = value_of(skeleton.column, at);
    if (skeleton.mixed) {
      const std::string piece_name = skeleton.name + "_TM";
      for (std::size_t from = 0;;) {
        const std::size_t end = value.find(static_cast<char>(mark::text), from);
        XmlNode& piece = tree_.node(piece_name, skeleton.kind);
        piece.value = value.substr(from, end == std::string::npos ? std::string::npos : end - from);
        piece.escapes = skeleton.escapes;
        piece.indent = skeleton.indent + 2;
        xml_child_append(made, piece);
        if (end == std::string::npos) break;
        from = end + 1;
      }
    } else {
      made.value.assign(value);
    }
    xml_child_append(into, made);
  }

  void fill(const XmlNode& skeleton, XmlNode& into, const ValuePlace& at) {
    for (const XmlAttr* a = skeleton.first_attr; a; a = a->next) {
      XmlAttr& made = tree_.attr(a->name);
      made.escapes = a->escapes;
      if (a->column >= 0) made.value.assign(value_of(a->column, at));
      xml_attr_add(into, made);
    }
    for (const XmlNode* k = skeleton.first_child; k; k = k->next) {
      if (k->column >= 0) {
        leaf(*k, into, at);
      } else if (is_wrapper(*k)) {
        wrapper(*k, into, at);
      } else {
        XmlNode& made = copy(*k);
        fill(*k, made, at);
        xml_child_append(into, made);
      }
    }
  }

  // The positions a wrapper repeats over: those of the group of its first column, within the
  // value `outer` stands on when it is itself inside a wrapper. A wrapper of the multivalue
  // level repeats once for each value, which is whole there, subvalue marks and all, unless an
  // explosion or a WHEN condition left only some of its subvalues standing: then it repeats for
  // each of those, as one holding a wrapper of the subvalue level repeats for its first. A
  // wrapper inside another, at the subvalue level, repeats for each subvalue.
  std::vector<ValuePlace> places_of(const XmlNode& skeleton, const ValuePlace& outer) {
    const int index = first_column(skeleton);
    std::vector<ValuePlace> places;
    if (index < 0) return places;
    const column_spec* column = top_.output_columns[static_cast<std::size_t>(index)].get();
    const PositionGroup* own = nullptr;
    for (const PositionGroup& g : groups_)
      if (std::find(g.columns.begin(), g.columns.end(), column) != g.columns.end()) own = &g;
    if (!own || own->single) return {ValuePlace{}};
    const std::vector<LinePosition>& positions = own->positions;
    if (!outer.single) {
      for (const LinePosition& p : positions)
        if (p.value == outer.value) places.push_back({false, p.value, p.subvalue});
      return places;
    }
    const bool nested = holds_wrapper(skeleton);
    for (std::size_t first = 0; first < positions.size();) {
      const int value = positions[first].value;
      std::size_t end = first;
      while (end < positions.size() && positions[end].value == value) ++end;
      if (static_cast<int>(end - first) == subvalues_standing(*own, value)) {
        places.push_back({false, value, 0});
      } else if (nested) {
        places.push_back({false, value, positions[first].subvalue});
      } else {
        for (std::size_t p = first; p < end; ++p) places.push_back({false, value, positions[p].subvalue});
      }
      first = end;
    }
    return places;
  }

  // The subvalues that value `value` has in the columns of a group.
  static int subvalues_standing(const PositionGroup& group, int value) {
    int most = 1;
    for (column_spec* c : group.columns) most = std::max(most, subvalues_at(column_state(*c).whole, value));
    return most;
  }

  void wrapper(const XmlNode& skeleton, XmlNode& into, const ValuePlace& outer) {
    XmlNode* shared = nullptr;
    for (const ValuePlace& at : places_of(skeleton, outer)) {
      XmlNode* made = shared;
      if (!made) {
        made = &copy(skeleton);
        xml_child_append(into, *made);
        if (skeleton.collapsed) shared = made;
      }
      fill(skeleton, *made, at);
    }
  }

  query_block& top_;
  std::vector<PositionGroup>& groups_;
  XmlTree& tree_;
  std::string trimmed_;
};

}  // namespace

void set_report_xml_writer(ReportXmlWriter* writer) { plugged_writer = writer; }

std::shared_ptr<void>& report_xml_document(query_block& top) { return rows_state(top).document; }

XmlStart report_xml_begin(query_block& top) {
  if (!plugged_writer) {
    warning(msg::report_xml_unavailable);
    return XmlStart::failed;
  }
  rows_state(top).failed = false;
  rows_state(top).tree.clear();
  rows_state(top).document.reset();
  // The document is one text: no page headings or pauses inside it.
  ReportState& state = report_state_of(top);
  state.sink->set_heading(true, {}, state.settings.flavour, 0);
  state.sink->pause_off(true);
  bool schema_only = false;
  if (plugged_writer->begin(top, schema_only)) return XmlStart::rows;
  return schema_only ? XmlStart::done : XmlStart::failed;
}

void report_output_record_xml(query_block& top, const ReportRow& row) {
  XmlRowsState& rows = rows_state(top);
  if (rows.failed || !plugged_writer) return;
  const XmlNode* skeleton = plugged_writer->record_template(top);
  if (!skeleton) return;
  ReportState& state = report_state_of(top);
  if (table_ref* first = top.first_table()) {
    first->key.assign(row.key);
    first->record.assign(row.record);
  }
  const table_ref* first = top.first_table();
  const bool exploded = !report_is_sql(top) && first && first->value_mode == 1;
  set_counter(top, at_counter::nv, exploded ? first->value_position : 1);
  set_counter(top, at_counter::ns, 1);
  set_counter(top, at_counter::ni, ++top.record_counter);
  ++state.records_listed;
  (void)load_record_values(top, row);
  bool none = false;
  std::vector<PositionGroup> groups = record_positions(top, 1, none);
  if (none) {
    // WHEN accepts none of the record's values: it is not listed.
    --state.records_listed;
    return;
  }
  if (!report_is_sql(top)) top.output_count += static_cast<std::int32_t>(line_count(groups));
  ++top.running_total;
  rows.tree.clear();
  RecordBuilder builder(top, groups, rows.tree);
  if (!plugged_writer->write_record(top, builder.record(*skeleton))) rows.failed = true;
}

bool report_xml_end(query_block& top) {
  if (!plugged_writer) return false;
  const bool ended = plugged_writer->end(top);
  return ended && !rows_state(top).failed;
}

}  // namespace kestrune
