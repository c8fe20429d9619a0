// Records read from and written to XML documents by a mapping document.

#include "xml/dom/record_map.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <optional>
#include <unordered_map>
#include <vector>

#include "conv/codes/conversion.h"
#include "file/access/keyfile.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "record/files/open_by_name.h"
#include "xml/characters.h"
#include "xml/errors.h"
#include "xml/library.h"

namespace kestrune {

namespace {

constexpr char field_mark = '\xFE', value_mark = '\xFD', subvalue_mark = '\xFC';

enum class MarkLevel { single, multivalue, subvalue };

struct XpathFree {
  void operator()(xmlXPathCompExprPtr e) const { xmlXPathFreeCompExpr(e); }
};
using CompiledXpath = std::unique_ptr<xmlXPathCompExpr, XpathFree>;

// A path compiled for reading, kept as text for building.
struct MappedPath {
  std::string text;
  CompiledXpath compiled;
};

struct MappedField {
  int number = 0;
  MarkLevel depth = MarkLevel::single;
  MappedPath path, value, sub;
  std::string conversion;  // from the dictionary item, or empty
};

struct MappedTable {
  std::string name;
  MappedPath record, id;
  std::vector<MappedField> fields;
  // Reading: the record nodes, found at the first read, and the next one's position.
  std::vector<xmlNodePtr> records;
  bool found = false;
  std::size_t next = 0;
  // Reading by id: each id's record element, made at the first such read.
  std::unordered_map<std::string, std::size_t> by_id;
  bool indexed = false;
};

// A dictionary item's conversion and whether it is multivalued; nothing when the item is missing.
struct DictionaryItem {
  std::string conversion;
  bool multivalued = false;
};

std::string attribute_of(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::vector<std::string> split(STR text, char mark) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(mark, at);
    parts.emplace_back(text.substr(at, end == STR::npos ? STR::npos : end - at));
    if (end == STR::npos) return parts;
    at = end + 1;
  }
}

// The dictionary of a file, opened for the mapping's items.
class ItemDictionary {
 public:
  explicit ItemDictionary(const std::string& file) {
    if (file.empty()) return;
    OwnedFile voc = open_current_voc();
    if (!voc) return;
    const KeyFile found = DBkeyfile(*voc, "DICT", file);
    voc.close();
    int status = 0;
    if (found.path && !found.path->empty()) file_ = OwnedFile::open(*found.path, status, 0);
  }
  ItemDictionary(const ItemDictionary&) = delete;
  ItemDictionary& operator=(const ItemDictionary&) = delete;

  bool open() const { return file_.is_open(); }

  // Type D or I: the conversion of field 3; other types field 7. Multivalued when field 6
  // begins with M.
  std::optional<DictionaryItem> item(STR name) {
    if (!file_) return std::nullopt;
    int status = 0;
    const std::string record = DBread(*file_, name, status);
    if (status != 0) return std::nullopt;
    const std::vector<std::string> fields = split(record, field_mark);
    const auto field = [&fields](std::size_t n) {
      return n <= fields.size() ? fields[n - 1] : std::string();
    };
    const std::string type = field(1);
    const char kind =
        type.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
    const std::string conversion = kind == 'D' || kind == 'I' ? field(3) : field(7);
    const std::string single = field(6);
    return DictionaryItem{conversion, !single.empty() && (single[0] == 'M' || single[0] == 'm')};
  }

 private:
  OwnedFile file_;
};

// Every subvalue of every value converted in turn, the marks between them kept.
std::string convert(STR value, const std::string& code, bool input) {
  if (code.empty() || value.empty()) return std::string(value);
  std::string out;
  std::size_t at = 0;
  while (at <= value.size()) {
    const std::size_t end = value.find_first_of("\xFD\xFC", at);
    const STR piece = value.substr(at, end == STR::npos ? STR::npos : end - at);
    if (!piece.empty()) {
      std::string converted;
      const ConvStatus status = input ? iconv(piece, code, converted) : oconv(piece, code, converted);
      if (status == ConvStatus::ok)
        out += converted;
      else
        out += piece;
    }
    if (end == STR::npos) break;
    out += value[end];
    at = end + 1;
  }
  return out;
}

}  // namespace

struct XmlRecordMapping::state {
  struct SearchFree {
    void operator()(xmlXPathContextPtr c) const { xmlXPathFreeContext(c); }
  };
  xmlDocPtr document = nullptr;
  std::unique_ptr<xmlXPathContext, SearchFree> search;
  bool owned = false;
  bool build = false;
  std::string dictionary_name;
  std::vector<MappedTable> tables;
  long read = 0, appended = 0;
};

namespace {

bool compile(MappedPath& path, const std::string& text, const char* fallback) {
  path.text = text.empty() ? fallback : text;
  if (path.text.empty()) return true;
  path.compiled.reset(xmlXPathCompile(BAD_CAST path.text.c_str()));
  return path.compiled != nullptr;
}

int mapping_error(const std::string& text) {
  xml_set_error(5, "The XML mapping " + text);
  return -1;
}

// The nodes that a compiled path selects from `context`, in document order.
std::vector<xmlNodePtr> select(xmlXPathContextPtr search, const MappedPath& path, xmlNodePtr context) {
  std::vector<xmlNodePtr> nodes;
  if (!path.compiled) return nodes;
  search->node = context;
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
      xmlXPathCompiledEval(path.compiled.get(), search), xmlXPathFreeObject);
  if (result && result->type == XPATH_NODESET && result->nodesetval)
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
      // A namespace node is the result's own copy, gone with it: such nodes are no records.
      if (result->nodesetval->nodeTab[i]->type != XML_NAMESPACE_DECL)
        nodes.push_back(result->nodesetval->nodeTab[i]);
  return nodes;
}

// The text that a compiled path gives from `context`: the string value of its first node, as
// engine text.
std::string text_at(xmlXPathContextPtr search, const MappedPath& path, xmlNodePtr context) {
  if (path.text == ".") {
    xmlChar* content = xmlNodeGetContent(context);
    std::string text = content ? xml_engine_text(reinterpret_cast<const char*>(content)) : "";
    xmlFree(content);
    return text;
  }
  search->node = context;
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
      xmlXPathCompiledEval(path.compiled.get(), search), xmlXPathFreeObject);
  if (!result) return {};
  xmlChar* text = xmlXPathCastToString(result.get());
  std::string value = text ? xml_engine_text(reinterpret_cast<const char*>(text)) : "";
  xmlFree(text);
  return value;
}

std::string read_field(xmlXPathContextPtr search, const MappedField& field, xmlNodePtr record) {
  if (field.depth == MarkLevel::single)
    return convert(text_at(search, field.path, record), field.conversion, true);
  std::string values;
  bool first = true;
  for (xmlNodePtr holder : select(search, field.path, record)) {
    if (!first) values += value_mark;
    first = false;
    if (field.depth == MarkLevel::multivalue) {
      values += text_at(search, field.value, holder);
      continue;
    }
    bool first_sub = true;
    for (xmlNodePtr sub : select(search, field.sub, holder)) {
      if (!first_sub) values += subvalue_mark;
      first_sub = false;
      values += text_at(search, field.value, sub);
    }
  }
  return convert(values, field.conversion, true);
}

// Building: the steps of a path of element names, the last of which may be "@name".
std::vector<std::string> steps_of(STR path) {
  std::vector<std::string> steps;
  for (std::string& step : split(path, '/'))
    if (!step.empty() && step != ".") steps.push_back(std::move(step));
  return steps;
}

// A path a builder can follow: names separated by "/", the last perhaps "@name"; a record's
// path begins with "/".
bool buildable(STR path) {
  if (path.empty() || path == ".") return true;
  if (path.front() == '/') path.remove_prefix(1);
  const std::vector<std::string> steps = split(path, '/');
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    const bool attribute = !step.empty() && step[0] == '@';
    if (attribute && i + 1 != steps.size()) return false;
    const std::string name = attribute ? step.substr(1) : step;
    if (name.empty() || xmlValidateQName(BAD_CAST name.c_str(), 0) != 0) return false;
  }
  return true;
}

// The `index`-th child element of that name (from 0), made with those before it when missing.
xmlNodePtr nth_child(xmlNodePtr parent, const std::string& name, std::size_t index) {
  std::size_t seen = 0;
  for (xmlNodePtr child = parent->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(child->name) &&
        seen++ == index)
      return child;
  xmlNodePtr made = nullptr;
  for (; seen <= index; ++seen) made = xmlNewChild(parent, nullptr, BAD_CAST name.c_str(), nullptr);
  return made;
}

// Sets the text at a path below `from` (its first instances), made as needed.
void set_text(xmlNodePtr from, STR path, STR engine_text) {
  const std::string text = xml_library_text(engine_text);
  xmlNodePtr at = from;
  for (const std::string& step : steps_of(path)) {
    if (step[0] == '@') {
      xmlSetProp(at, BAD_CAST step.c_str() + 1, BAD_CAST text.c_str());
      return;
    }
    at = nth_child(at, step, 0);
  }
  xmlNodeAddContent(at, BAD_CAST text.c_str());
}

// The `index`-th instance of the path's last element below `from`.
xmlNodePtr holder_at(xmlNodePtr from, STR path, std::size_t index) {
  std::vector<std::string> steps = steps_of(path);
  if (steps.empty()) return from;
  xmlNodePtr at = from;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) at = nth_child(at, steps[i], 0);
  return nth_child(at, steps.back(), index);
}

void build_field(xmlNodePtr record, const MappedField& field, STR text) {
  if (field.depth == MarkLevel::single) {
    set_text(record, field.path.text, convert(text, field.conversion, false));
    return;
  }
  const std::vector<std::string> values = split(text, value_mark);
  for (std::size_t v = 0; v < values.size(); ++v) {
    xmlNodePtr holder = holder_at(record, field.path.text, v);
    if (field.depth == MarkLevel::multivalue) {
      set_text(holder, field.value.text, convert(values[v], field.conversion, false));
      continue;
    }
    const std::vector<std::string> subs = split(values[v], subvalue_mark);
    for (std::size_t s = 0; s < subs.size(); ++s)
      set_text(holder_at(holder, field.sub.text, s), field.value.text,
               convert(subs[s], field.conversion, false));
  }
}

bool read_table(xmlNodePtr element, ItemDictionary& dict, MappedTable& table, bool build,
                std::string& problem) {
  table.name = attribute_of(element, "name");
  const std::string record = attribute_of(element, "record");
  if (record.empty()) {
    problem = "table " + table.name + " has no record path.";
    return false;
  }
  if (!compile(table.record, record, "") || !compile(table.id, attribute_of(element, "id"), "")) {
    problem = "table " + table.name + " has a path that is not an XPath.";
    return false;
  }
  if (build &&
      (record[0] != '/' || !buildable(record) || !buildable(table.id.text) || steps_of(record).empty())) {
    problem = "table " + table.name + " cannot build records at " + record + ".";
    return false;
  }
  int number = 0;
  for (xmlNodePtr child = element->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(child->name)) != "field")
      continue;
    MappedField field;
    const std::string given = attribute_of(child, "number");
    field.number = given.empty() ? number + 1 : std::atoi(given.c_str());
    if (field.number < 1) {
      problem = "field number " + given + " is not a field.";
      return false;
    }
    number = field.number;
    const std::string item = attribute_of(child, "item");
    std::optional<DictionaryItem> described;
    if (!item.empty()) {
      described = dict.item(item);
      if (!described) {
        problem = "names the item " + item + ", which its dictionary does not hold.";
        return false;
      }
      field.conversion = described->conversion;
    }
    const std::string depth = attribute_of(child, "level");
    if (depth == "MV" || (depth.empty() && described && described->multivalued))
      field.depth = MarkLevel::multivalue;
    else if (depth == "MS")
      field.depth = MarkLevel::subvalue;
    else if (!depth.empty() && depth != "S") {
      problem = "level " + depth + " is not S, MV or MS.";
      return false;
    }
    const std::string path = attribute_of(child, "path");
    if (path.empty() || (field.depth == MarkLevel::subvalue && attribute_of(child, "sub").empty())) {
      problem = "field " + std::to_string(field.number) + " has no path.";
      return false;
    }
    if (!compile(field.path, path, "") || !compile(field.value, attribute_of(child, "value"), ".") ||
        !compile(field.sub, attribute_of(child, "sub"), "")) {
      problem = "field " + std::to_string(field.number) + " has a path that is not an XPath.";
      return false;
    }
    if (build &&
        (!buildable(field.path.text) || !buildable(field.value.text) || !buildable(field.sub.text))) {
      problem = "field " + std::to_string(field.number) + " cannot be built at " + path + ".";
      return false;
    }
    table.fields.push_back(std::move(field));
  }
  return true;
}

MappedTable* table_named(std::vector<MappedTable>& tables, STR selector) {
  if (tables.empty()) return nullptr;
  if (selector.empty()) return &tables.front();
  for (MappedTable& table : tables)
    if (table.name == selector) return &table;
  return nullptr;
}

}  // namespace

XmlRecordMapping::XmlRecordMapping(std::unique_ptr<state> s) : state_(std::move(s)) {}

XmlRecordMapping::~XmlRecordMapping() {
  if (!state_) return;
  state_->search.reset();
  if (state_->owned) xmlFreeDoc(state_->document);
}

std::unique_ptr<XmlRecordMapping> XmlRecordMapping::open(xmlDocPtr document, bool owned, xmlDocPtr mapping,
                                                         bool build) {
  auto made = std::make_unique<state>();
  made->document = document;
  made->build = build;
  std::unique_ptr<XmlRecordMapping> map(new XmlRecordMapping(std::move(made)));
  xmlNodePtr root = xmlDocGetRootElement(mapping);
  if (!root || std::string(reinterpret_cast<const char*>(root->name)) != "mapping") {
    mapping_error("document has no mapping element.");
    return nullptr;
  }
  map->state_->dictionary_name = attribute_of(root, "dictionary");
  ItemDictionary dict(map->state_->dictionary_name);
  std::string problem;
  for (xmlNodePtr child = root->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(child->name)) != "table")
      continue;
    MappedTable table;
    if (!read_table(child, dict, table, build, problem)) {
      mapping_error(problem);
      return nullptr;
    }
    map->state_->tables.push_back(std::move(table));
  }
  if (map->state_->tables.empty()) {
    mapping_error("document has no table.");
    return nullptr;
  }
  // Only a map that opened takes the document: a failure leaves it the caller's.
  if (build) map->state_->document = xmlNewDoc(BAD_CAST "1.0");
  map->state_->owned = owned || build;
  return map;
}

const std::string& XmlRecordMapping::dictionary() const { return state_->dictionary_name; }

namespace {

// The record of one record element: its id, then its fields.
std::string record_text(xmlXPathContextPtr search, const MappedTable& table, xmlNodePtr node) {
  std::vector<std::string> fields;
  for (const MappedField& field : table.fields) {
    if (fields.size() < static_cast<std::size_t>(field.number))
      fields.resize(static_cast<std::size_t>(field.number));
    std::string& into = fields[static_cast<std::size_t>(field.number) - 1];
    if (!into.empty()) into += value_mark;
    into += read_field(search, field, node);
  }
  while (!fields.empty() && fields.back().empty()) fields.pop_back();
  std::string record = table.id.compiled ? text_at(search, table.id, node) : std::string();
  for (const std::string& field : fields) {
    record += field_mark;
    record += field;
  }
  return record;
}

// The table that `selector` names, its record elements found, ready to read; null after the
// error is set.
MappedTable* reading(XmlRecordMapping::state& state, STR selector) {
  MappedTable* table = table_named(state.tables, selector);
  if (!table) {
    (void)mapping_error("has no table " + std::string(selector) + ".");
    return nullptr;
  }
  if (state.build || !state.document) {
    (void)mapping_error("map builds a document and reads none.");
    return nullptr;
  }
  // One search context serves every path of the map.
  if (!state.search) state.search.reset(xmlXPathNewContext(state.document));
  if (!state.search) {
    (void)mapping_error("reader cannot search the document.");
    return nullptr;
  }
  if (!table->found) {
    table->records = select(state.search.get(), table->record, reinterpret_cast<xmlNodePtr>(state.document));
    table->found = true;
  }
  return table;
}

}  // namespace

int XmlRecordMapping::next(STR selector, std::string& record) {
  MappedTable* table = reading(*state_, selector);
  if (!table) return -1;
  if (table->next >= table->records.size()) return 100;
  record = record_text(state_->search.get(), *table, table->records[table->next++]);
  ++state_->read;
  return 0;
}

int XmlRecordMapping::read(STR selector, STR id, std::string& record) {
  MappedTable* table = reading(*state_, selector);
  if (!table) return -1;
  // The ids are found once, in one pass over the record elements; the first of an id counts.
  if (!table->indexed) {
    for (std::size_t at = 0; at < table->records.size(); ++at) {
      std::string key =
          table->id.compiled ? text_at(state_->search.get(), table->id, table->records[at]) : std::string();
      table->by_id.emplace(std::move(key), at);
    }
    table->indexed = true;
  }
  const auto found = table->by_id.find(std::string(id));
  if (found == table->by_id.end()) return 100;
  record = record_text(state_->search.get(), *table, table->records[found->second]);
  ++state_->read;
  return 0;
}

int XmlRecordMapping::append(STR selector, STR record) {
  MappedTable* table = table_named(state_->tables, selector);
  if (!table) return mapping_error("has no table " + std::string(selector) + ".");
  if (!state_->build) return mapping_error("map reads a document and builds none.");
  const std::vector<std::string> steps = steps_of(table->record.text);
  xmlNodePtr root = xmlDocGetRootElement(state_->document);
  if (!root) {
    root = xmlNewDocNode(state_->document, nullptr, BAD_CAST steps[0].c_str(), nullptr);
    xmlDocSetRootElement(state_->document, root);
  } else if (steps[0] != reinterpret_cast<const char*>(root->name)) {
    return mapping_error("table " + table->name + " needs the root element " + steps[0] + ".");
  }
  xmlNodePtr parent = root;
  for (std::size_t i = 1; i + 1 < steps.size(); ++i) parent = nth_child(parent, steps[i], 0);
  xmlNodePtr element =
      steps.size() == 1 ? root : xmlNewChild(parent, nullptr, BAD_CAST steps.back().c_str(), nullptr);
  const std::vector<std::string> fields = split(record, field_mark);
  if (!table->id.text.empty()) set_text(element, table->id.text, fields[0]);
  for (const MappedField& field : table->fields)
    if (static_cast<std::size_t>(field.number) < fields.size())
      build_field(element, field, fields[static_cast<std::size_t>(field.number)]);
  ++state_->appended;
  return 0;
}

int XmlRecordMapping::set_option(int option, int value) {
  if (option != 1 || value < 0) {
    xml_set_error(5, "The XML map has no option " + std::to_string(option) + " with the value " +
                         std::to_string(value) + ".");
    return -1;
  }
  for (MappedTable& table : state_->tables) table.next = static_cast<std::size_t>(value);
  return 0;
}

std::string XmlRecordMapping::info() const {
  std::string text = state_->dictionary_name;
  text += field_mark;
  for (std::size_t i = 0; i < state_->tables.size(); ++i) {
    if (i) text += value_mark;
    text += state_->tables[i].name;
  }
  text += field_mark + std::to_string(state_->read) + field_mark + std::to_string(state_->appended);
  return text;
}

xmlDocPtr XmlRecordMapping::to_document() {
  if (!state_->build) {
    mapping_error("map reads a document and builds none.");
    return nullptr;
  }
  xmlDocPtr built = state_->document;
  state_->document = xmlNewDoc(BAD_CAST "1.0");
  return built;
}

std::string xml_mapping_dictionary(const std::string& mapping_path) {
  xmlDocPtr mapping = xml_parse_file(mapping_path);
  if (!mapping) return {};
  xmlNodePtr root = xmlDocGetRootElement(mapping);
  std::string name = root ? attribute_of(root, "dictionary") : std::string();
  xmlFreeDoc(mapping);
  return name;
}

}  // namespace kestrune
