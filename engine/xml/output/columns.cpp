// Shaping the output columns for XML and building the skeleton record.

#include "xml/output/columns.h"

#include <algorithm>
#include <set>

#include <cctype>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "query/model/column.h"
#include "xml/errors.h"

namespace kestrune {

namespace {

constexpr std::size_t most_columns = 1000;
constexpr std::size_t most_associations = 12;

std::string unquoted(STR value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    return std::string(value.substr(1, value.size() - 2));
  if (!value.empty() && (value[0] == '"' || value[0] == '\'')) return std::string(value.substr(1));
  return std::string(value);
}

bool multivalued(const column_spec& wanted) {
  return (wanted.binding && wanted.binding->multivalued()) || wanted.value_mode == 'M';
}

std::string association_of(const column_spec& wanted) {
  if (!wanted.association.empty()) return wanted.association;
  return wanted.binding ? std::string(wanted.binding->association()) : std::string();
}

// "0x41 0x7f": items of 0x and one or two hexadecimal digits, up to the first that is not.
XmlEscapes escape_list(STR text) {
  XmlEscapes codes;
  std::size_t at = 0;
  while (at + 3 <= text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    std::size_t end = at + 2;
    while (end < text.size() && end < at + 4 && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at + 2 || (end < text.size() && text[end] != ' ')) break;
    codes.push_back(
        static_cast<std::uint32_t>(std::stoul(std::string(text.substr(at + 2, end - at - 2)), nullptr, 16)));
    at = end + 1;
  }
  return codes;
}

// A namespace prefix of an option, repaired as a name, and without colons, which no prefix holds.
std::string prefix_name(STR given) {
  std::string name = xml_repair_name(given);
  std::replace(name.begin(), name.end(), ':', '_');
  return name;
}

}  // namespace

XmlOptionStore& xml_options() {
  static XmlOptionStore store;
  return store;
}

void XmlOptionStore::set(STR name, STR value) {
  if (name == "schema") {
    if (value.starts_with("type") || value.starts_with("TYPE"))
      style = (style & ~7u) | xml_schema_bits::type;
    else if (value.starts_with("ref") || value.starts_with("REF"))
      style = (style & ~7u) | xml_schema_bits::ref;
    else if (value.starts_with("inline") || value.starts_with("INLINE"))
      style = (style & ~7u) | xml_schema_bits::inline_;
  } else if (name == "hidemv") {
    hidemv = true;
  } else if (name == "hidems") {
    hidems = true;
  } else if (name == "collapsemv") {
    collapsemv = true;
  } else if (name == "collapsems") {
    collapsems = true;
  } else if (name == "hideroot") {
    hideroot = true;
  } else if (name == "root") {
    root.assign(value);
    root_given = true;
  } else if (name == "record") {
    record.assign(value);
    record_given = true;
  } else if (name == "targetnamespace") {
    target_namespace = unquoted(value);
    target_given = true;
  } else if (name == "elementformdefault") {
    style |= xml_schema_bits::element_qualified;
  } else if (name == "attributeformdefault") {
    style |= xml_schema_bits::attribute_qualified;
  } else if (name.starts_with("xmlns:") && name.size() > 6) {
    namespace_prefix.assign(name.substr(6));
    namespace_uri = unquoted(value);
    namespace_given = true;
  }
  // "encode" is accepted and, like any other name, changes nothing.
}

void XmlShape::options_apply() {
  XmlOptionStore& o = xml_options();
  XmlDocumentSettings& doc = mapping.doc;
  const std::uint32_t styles = o.style & 7u;
  if (styles & xml_schema_bits::type)
    doc.schema = (doc.schema & ~(xml_schema_bits::ref | xml_schema_bits::inline_)) | xml_schema_bits::type;
  else if (styles)
    doc.schema = (doc.schema & ~7u) | styles;
  doc.schema |= o.style & (xml_schema_bits::element_qualified | xml_schema_bits::attribute_qualified);
  doc.hidemv |= o.hidemv;
  doc.hidems |= o.hidems;
  doc.collapsemv |= o.collapsemv;
  doc.collapsems |= o.collapsems;
  doc.hideroot |= o.hideroot;
  if (o.root_given) doc.root_name = xml_repair_name(o.root), doc.root_given = true;
  if (o.record_given) doc.record_name = xml_repair_name(o.record), doc.record_given = true;
  if (o.target_given) doc.target_namespace = o.target_namespace;
  if (o.namespace_given) doc.root_prefix = prefix_name(o.namespace_prefix), doc.root_uri = o.namespace_uri;
  o = {};
}

void XmlShape::list_output_columns(query_block& top) {
  columns.clear();
  if (top.output_columns.size() > most_columns)
    fatal(msg::xml_too_many_columns, static_cast<int>(most_columns));
  std::string gathered;
  for (std::size_t i = 0; i < top.output_columns.size(); ++i) {
    column_spec& wanted = *top.output_columns[i];
    if (wanted.hidden) continue;
    if (wanted.field_id_text.empty()) wanted.field_id_text = wanted.heading;
    XmlColumn column;
    column.index = static_cast<int>(i);
    column.kind = multivalued(wanted) ? 'M' : 'S';
    column.association_name = column.kind == 'M' ? association_of(wanted) : std::string();
    const std::string& a = column.association_name;
    if (!a.empty() && gathered.empty()) gathered = a;
    // A later column of the first association moves up behind the last one gathered.
    if (!a.empty() && a == gathered) {
      auto last = std::find_if(columns.rbegin(), columns.rend(),
                               [&](const XmlColumn& c) { return c.association_name == gathered; });
      if (last != columns.rend()) {
        columns.insert(last.base(), std::move(column));
        continue;
      }
    }
    columns.push_back(std::move(column));
  }
}

void XmlShape::apply_entry(query_block& top, XmlColumn& column) {
  column_spec& wanted = *top.output_columns[static_cast<std::size_t>(column.index)];
  const table_ref* table =
      wanted.binding && wanted.binding->table ? wanted.binding->table : top.first_table();
  if (table) {
    const bool join = top.is_join();
    column.table = join && !table->display_name.empty() ? table->display_name
                   : table->file                        ? table->file->name
                                                        : table->display_name;
    for (std::size_t t = 0; t < top.tables.size(); ++t)
      if (top.tables[t].get() == table) column.table_index = static_cast<int>(t);
  }
  column.display = wanted.field_id_text;
  column.element = mapping.doc.all_elements;
  const XmlMapEntry* entry = mapping.find(column.table, column.display);
  const bool join = top.is_join();
  if (mapping.hidemv(entry) && !join) column.flags |= xml_column_flag::hidemv;
  if (mapping.hidems(entry) && !join) column.flags |= xml_column_flag::hidems;
  if (!entry) return;
  if (entry->map_to && !(column.flags & xml_column_flag::name)) {
    wanted.heading = *entry->map_to;
    column.flags |= xml_column_flag::name;
  }
  if (entry->type) {
    const std::string& t = *entry->type;
    column.kind = t == "MV" || t == "mv" ? 'M' : t == "MS" || t == "ms" ? 'm' : 'S';
    if (column.kind == 'S') column.association_name.clear();
  }
  if (entry->format && !(column.flags & xml_column_flag::format)) {
    wanted.format = *entry->format;
    wanted.override_flags |= 0x1;
    column.flags |= xml_column_flag::format;
  }
  if (entry->conv && !(column.flags & xml_column_flag::conversion)) {
    wanted.conversion = *entry->conv;
    column.flags |= xml_column_flag::conversion;
  }
  if (column.association_name.empty()) {
    if (entry->association_mv) column.mv_name = *entry->association_mv;
    if (entry->association_ms) column.ms_name = *entry->association_ms;
  }
  if (entry->encode) column.escapes = escape_list(*entry->encode);
  column.hastm = entry->hastm;
  if (entry->treat_as) column.element = !(*entry->treat_as == "attribute" || *entry->treat_as == "ATTRIBUTE");
}

// Each association takes the next position, its wrapper names from the mapping's entry for
// it, or its name followed by -MV and -MS.
void XmlShape::name_associations(query_block& top) {
  std::string previous;
  for (XmlColumn& column : columns) {
    if (column.kind == 'S' || column.association_name.empty()) {
      previous.clear();
      if (column.kind != 'S') {
        if (column.mv_name.empty()) column.mv_name = column.display + "_MV";
        if (column.ms_name.empty()) column.ms_name = column.display + "_MS";
      }
      continue;
    }
    const std::string& name = column.association_name;
    if (name != previous) {
      if (associations.size() == most_associations)
        fatal(msg::xml_too_many_associations, static_cast<int>(most_associations));
      XmlAssociation made;
      made.name = name;
      made.mv_name = name + "-MV";
      made.ms_name = name + "-MS";
      const XmlMapEntry* entry = mapping.find(column.table, name);
      if (entry) {
        if (entry->association_mv) made.mv_name = *entry->association_mv;
        if (entry->association_ms) made.ms_name = *entry->association_ms;
        made.hidemv = mapping.hidemv(entry) ? '1' : '0';
        made.hidems = mapping.hidems(entry) ? '1' : '0';
        if (column.mv_name.empty() && entry->association_mv) column.mv_name = *entry->association_mv;
        if (column.ms_name.empty() && entry->association_ms) column.ms_name = *entry->association_ms;
      }
      if (mapping.doc.hidemv) made.hidemv = '1';
      if (mapping.doc.hidems) made.hidems = '1';
      if (top.is_join()) made.hidemv = made.hidems = '0';
      associations.push_back(std::move(made));
      previous = name;
    }
    column.association = static_cast<int>(associations.size()) - 1;
    if (column.mv_name.empty()) column.mv_name = name + "-MV";
    if (column.ms_name.empty()) column.ms_name = name + "-MS";
  }
}

// Within a run of one association's columns the multivalued ones come first.
void XmlShape::order_runs() {
  for (auto run = columns.begin(); run != columns.end();) {
    auto end = run;
    while (end != columns.end() && end->association >= 0 && end->association == run->association) ++end;
    if (end == run) {
      ++run;
      continue;
    }
    std::stable_partition(run, end, [](const XmlColumn& c) { return c.kind != 'm'; });
    run = end;
  }
}

bool XmlShape::build(query_block& top) {
  associations.clear();
  for (XmlColumn& column : columns) apply_entry(top, column);
  name_associations(top);
  order_runs();
  for (XmlColumn& column : columns) {
    const column_spec& wanted = *top.output_columns[static_cast<std::size_t>(column.index)];
    const bool by_output_name = (column.flags & xml_column_flag::name) || column.display.empty();
    column.name = xml_repair_name(by_output_name ? wanted.heading : column.display);
    if (column.name.empty()) column.name = "_";
    column.mv_name = xml_repair_name(column.mv_name);
    column.ms_name = xml_repair_name(column.ms_name);
  }
  for (XmlAssociation& a : associations) {
    a.mv_name = xml_repair_name(a.mv_name);
    a.ms_name = xml_repair_name(a.ms_name);
  }
  build_skeleton(top);
  return !duplicate_attributes(*root);
}

// The element of a column's table in a join: the first table's is the record; each further
// table's is made once, inside the previous table's.
XmlNode& XmlShape::table_element(query_block& top, const XmlColumn& column) {
  if (column.table_index == 0 || !top.is_join()) return *record;
  while (table_elements_.size() <= static_cast<std::size_t>(column.table_index)) {
    XmlNode* outer = table_elements_.empty() ? record : table_elements_.back();
    if (table_elements_.empty()) {
      table_elements_.push_back(record);
      continue;
    }
    const table_ref& table = *top.tables[table_elements_.size()];
    const std::string name = table.display_name.empty() && table.file ? table.file->name : table.display_name;
    XmlNode& made = tree_.node(xml_repair_name(name), 's');
    made.indent = outer->indent + 2;
    xml_child_append(*outer, made);
    table_elements_.push_back(&made);
  }
  return *table_elements_[static_cast<std::size_t>(column.table_index)];
}

// A column's own element or attribute under `parent`.
void XmlShape::place(XmlNode& parent, XmlColumn& column, char kind, bool first) {
  if (!column.element) {
    XmlAttr& attribute = tree_.attr(column.name);
    attribute.column = column.index;
    attribute.escapes = &column.escapes;
    attribute.required = first && kind == 's';
    xml_attr_add(parent, attribute);
    return;
  }
  XmlNode& element = tree_.node(column.name, kind);
  element.column = column.index;
  element.escapes = &column.escapes;
  element.indent = parent.indent + 2;
  if (column.hastm) {
    element.mixed = true;
    XmlNode& piece = tree_.node(column.name + "_TM", kind);
    piece.indent = element.indent + 2;
    xml_child_append(element, piece);
  }
  xml_child_append(parent, element);
}

void XmlShape::build_skeleton(query_block& top) {
  tree_.clear();
  table_elements_.clear();
  XmlDocumentSettings& doc = mapping.doc;
  root = &tree_.node(doc.root_given ? doc.root_name : std::string("ROOT"), 's');
  root->hidden = doc.hideroot;
  const table_ref* first = top.first_table();
  const std::string file = first ? (first->file ? first->file->name : first->display_name) : std::string();
  // A file name such as "&PH&" is no element name: it is repaired like every other name. It
  // names no namespace either, so its colons go too ("XMLDATA:D,m" would call for a prefix).
  if (doc.record_given) {
    record_name = doc.record_name;
  } else {
    record_name = xml_repair_name(file.empty() ? "RECORD" : file);
    std::replace(record_name.begin(), record_name.end(), ':', '_');
  }
  record = &tree_.node(record_name, 's');
  record->indent = 2;
  xml_child_append(*root, *record);
  const bool keyless = top.stmt->modes.id_suppressed || top.stmt->sql();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    XmlColumn& column = columns[i];
    XmlNode& parent = table_element(top, column);
    const bool first_column = i == 0 && !keyless;
    if (column.kind == 'S') {
      place(parent, column, 's', first_column);
      continue;
    }
    const bool run =
        column.association >= 0 && i + 1 < columns.size() && columns[i + 1].association == column.association;
    if (!run) {
      if (!column.element) column.flags &= ~(xml_column_flag::hidemv | xml_column_flag::hidems);
      XmlNode& wrapper = tree_.node(column.mv_name, column.kind);
      wrapper.hidden = (column.flags & xml_column_flag::hidemv) != 0;
      wrapper.indent = parent.indent + 2;
      xml_child_append(parent, wrapper);
      XmlNode* inner = &wrapper;
      if (column.kind == 'm') {
        XmlNode& sub = tree_.node(column.ms_name, 'm');
        sub.hidden = (column.flags & xml_column_flag::hidems) != 0;
        sub.indent = wrapper.indent + 2;
        xml_child_append(wrapper, sub);
        inner = &sub;
      }
      if (!column.element) {
        // An attribute column has nowhere to stand in a hidden or shared wrapper.
        doc.collapsemv = false;
        if (column.kind == 'm') doc.collapsems = false;
      }
      place(*inner, column, column.kind, false);
      continue;
    }
    XmlAssociation& a = associations[static_cast<std::size_t>(column.association)];
    XmlNode& wrapper = tree_.node(a.mv_name, 'M');
    wrapper.hidden = a.hidemv == '1' && !top.is_join();
    wrapper.indent = parent.indent + 2;
    xml_child_append(parent, wrapper);
    XmlNode* sub = nullptr;
    std::size_t j = i;
    for (; j < columns.size() && columns[j].association == column.association; ++j) {
      XmlColumn& member = columns[j];
      if (member.kind == 'm' && !sub) {
        sub = &tree_.node(a.ms_name, 'm');
        sub->hidden = a.hidems == '1';
        sub->indent = wrapper.indent + 2;
        xml_child_append(wrapper, *sub);
      }
      XmlNode& inner = member.kind == 'm' ? *sub : wrapper;
      if (!member.element) {
        wrapper.hidden = false;
        a.hidemv = '0';
        doc.hidemv = doc.hidems = doc.collapsemv = false;
        if (member.kind == 'm') {
          sub->hidden = false;
          a.hidems = '0';
          doc.collapsems = false;
        }
      }
      place(inner, member, member.kind, false);
    }
    i = j - 1;
  }
  set_collapsing(*record);
}

// A wrapper shares one element among its value positions under collapsemv (multivalued) or
// collapsems (subvalued), unless it carries attributes.
void XmlShape::set_collapsing(XmlNode& node) {
  for (XmlNode* k = node.first_child; k; k = k->next) {
    if (k->column < 0 && k->kind != 's' && !k->first_attr) {
      k->collapsed = k->kind == 'M' ? mapping.doc.collapsemv : mapping.doc.collapsems;
    }
    set_collapsing(*k);
  }
}

bool XmlShape::duplicate_attributes(const XmlNode& node) {
  for (const XmlAttr* a = node.first_attr; a; a = a->next)
    for (const XmlAttr* b = a->next; b; b = b->next)
      if (a->name == b->name) {
        if (memory_)
          xml_set_error(xml_error_code::duplicate_attribute, node.name + " " + a->name);
        else
          warning(msg::xml_duplicate_attribute, node.name, a->name);
        return true;
      }
  for (const XmlNode* k = node.first_child; k; k = k->next)
    if (duplicate_attributes(*k)) return true;
  return false;
}

bool XmlShape::duplicate_elements() {
  std::vector<const XmlNode*> pending{root};
  std::vector<std::string> names;
  while (!pending.empty()) {
    const XmlNode* n = pending.back();
    pending.pop_back();
    if (!n->hidden) names.push_back(n->name);
    for (const XmlNode* k = n->first_child; k; k = k->next) pending.push_back(k);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return STRcmp(a, b) < 0; });
  for (std::size_t i = 1; i < names.size(); ++i)
    if (STRcmp(names[i - 1], names[i]) == 0) {
      if (memory_)
        xml_set_error(xml_error_code::duplicate_element, names[i]);
      else
        warning(msg::xml_duplicate_element, names[i]);
      return true;
    }
  return false;
}

}  // namespace kestrune
