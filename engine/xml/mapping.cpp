// Reading XML mapping records: a tokenizer over the record's text, a grammar of nested elements
// with attributes, and the table of attribute keywords.

#include "xml/mapping.h"

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/process_hooks.h"
#include "base/process/terminal_for_program.h"
#include "file/access/keyfile.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "record/files/open_by_name.h"

namespace kestrune {

namespace {

bool blank(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == static_cast<char>(mark::value) ||
         c == static_cast<char>(mark::field);
}
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool name_start(char c) { return letter(c) || c == '_' || c == ':'; }
bool name_char(char c) { return letter(c) || digit(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

std::string lower(STR text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool yes(STR value) { return !value.empty() && (value[0] == '1' || value[0] == 'Y' || value[0] == 'y'); }

enum class Token { name, quoted, close_angle, end_tag, end, start_tag, error, attribute_name };

// The tokenizer and the grammar over one mapping's text.
class MapParser {
 public:
  MapParser(STR text, XmlMapping& mapping) : text_(text), mapping_(mapping) {}

  bool run() {
    for (;;) {
      const Token t = next();
      if (t == Token::start_tag) {
        if (!element()) return false;
      } else if (t == Token::end_tag) {
        if (!close(true)) return false;
      } else if (t == Token::end) {
        if (!open_.empty()) {
          context();
          warning(msg::xml_map_open_at_end);
          return false;
        }
        return true;
      } else {
        context();
        warning(msg::xml_map_bad_token);
        return false;
      }
      if (at_end() && !open_.empty()) {
        // The text ends inside an element's content: said, and taken as read.
        context();
        warning(msg::xml_map_open_at_end);
        return true;
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool starts(STR what) const { return text_.substr(pos_).starts_with(what); }
  std::string rest() const { return std::string(text_.substr(pos_)); }

  void skip_blanks() {
    while (!at_end() && blank(text_[pos_])) ++pos_;
  }

  void read_name() {
    const std::size_t from = pos_;
    ++pos_;
    while (!at_end() && name_char(text_[pos_])) ++pos_;
    token_.assign(text_.substr(from, pos_ - from));
  }

  // Comments and processing instructions are skipped between tokens; false after a warning.
  bool skip_markup(bool& skipped) {
    skipped = false;
    if (starts("<!--")) {
      const std::size_t end = text_.find("-->", pos_ + 4);
      if (end == STR::npos) {
        warning(msg::xml_map_comment_open, rest());
        return false;
      }
      pos_ = end + 3;
      skipped = true;
    } else if (starts("<!-")) {
      warning(msg::xml_map_bad_comment, rest());
      return false;
    } else if (starts("<?")) {
      const std::size_t end = text_.find("?>", pos_ + 2);
      if (end == STR::npos) {
        warning(msg::xml_map_instruction_open, rest());
        return false;
      }
      pos_ = end + 2;
      skipped = true;
    }
    return true;
  }

  Token next() {
    for (;;) {
      skip_blanks();
      if (at_end()) return Token::end;
      const char c = text_[pos_];
      if (c == '<') {
        bool skipped = false;
        if (!skip_markup(skipped)) return Token::error;
        if (skipped) continue;
        if (peek(1) == '/') {
          pos_ += 2;
          skip_blanks();
          token_.clear();
          if (!at_end() && name_start(text_[pos_])) read_name();
          skip_blanks();
          if (peek() != '>') {
            warning(msg::xml_map_end_tag_open);
            return Token::error;
          }
          ++pos_;
          return Token::end_tag;
        }
        ++pos_;
        return Token::start_tag;
      }
      if (c == '/' && peek(1) == '>') {
        pos_ += 2;
        token_.clear();
        return Token::end_tag;
      }
      if (c == '>') {
        ++pos_;
        return Token::close_angle;
      }
      if (c == '"' || c == '\'') {
        const std::size_t end = text_.find(c, pos_ + 1);
        if (end == STR::npos) {
          warning(msg::xml_map_quote_open);
          return Token::error;
        }
        token_.assign(text_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        return Token::quoted;
      }
      if (c == '=') {
        ++pos_;
        continue;
      }
      if (name_start(c)) {
        read_name();
        const std::size_t after = pos_;
        skip_blanks();
        const bool attribute = peek() == '=';
        pos_ = after;
        return attribute ? Token::attribute_name : Token::name;
      }
      return Token::error;
    }
  }

  void skip_content() {
    while (!at_end() && text_[pos_] != '<') ++pos_;
  }

  int line() const {
    const STR read = text_.substr(0, std::min(pos_, text_.size()));
    return 1 + static_cast<int>(std::count_if(read.begin(), read.end(), [](char c) {
             return c == '\n' || c == static_cast<char>(mark::field);
           }));
  }

  // Where the mapping went wrong: the line and the text from two characters before.
  void context() {
    const std::size_t from = pos_ >= 2 ? pos_ - 2 : 0;
    STR excerpt = text_.substr(std::min(from, text_.size()));
    if (excerpt.size() > 20) {
      std::size_t end = 5;
      while (end < excerpt.size() && excerpt[end] != '\n' && excerpt[end] != static_cast<char>(mark::field) &&
             excerpt[end] != '\0')
        ++end;
      excerpt = excerpt.substr(0, std::min<std::size_t>(end + 2, 159));
    }
    warning(msg::xml_map_context, line(), std::string(excerpt));
  }

  bool element() {
    if (next() != Token::name) {
      context();
      warning(msg::xml_map_no_element_name);
      return false;
    }
    open_.push_back(token_);
    ever_open_ = true;
    Token t = next();
    if (t == Token::end_tag && token_.empty()) return close(false);
    mapping_.entries.emplace_back();
    const std::size_t entry = mapping_.entries.size() - 1;
    std::string last_value;
    while (t == Token::attribute_name) {
      const std::string name = token_;
      if (next() != Token::quoted) {
        context();
        warning(msg::xml_map_no_value, name);
        return false;
      }
      last_value = token_;
      apply(mapping_.entries[entry], name, token_);
      t = next();
    }
    if (t == Token::close_angle) {
      skip_content();
      return true;
    }
    if (t == Token::end_tag && token_.empty()) return close(false);
    context();
    warning(msg::xml_map_bad_close, last_value);
    return false;
  }

  // An end tag closes the open element whose name it begins with.
  bool close(bool named) {
    if (open_.empty()) {
      warning(ever_open_ ? msg::xml_map_nothing_open : msg::xml_map_no_element_open);
      return false;
    }
    const std::string popped = std::move(open_.back());
    open_.pop_back();
    if (named && !token_.starts_with(popped)) {
      warning(msg::xml_map_end_tag_mismatch, popped, token_);
      return false;
    }
    skip_content();
    return true;
  }

  void apply(XmlMapEntry& entry, STR attribute, const std::string& value);

  STR text_;
  XmlMapping& mapping_;
  std::size_t pos_ = 0;
  std::string token_;
  std::vector<std::string> open_;
  bool ever_open_ = false;
};

void make_root(XmlMapEntry& entry) {
  entry.root = true;
  entry.file = "root";
}

bool at_root_level(const XmlMapEntry& entry) { return !entry.file || entry.root; }

void MapParser::apply(XmlMapEntry& entry, STR attribute, const std::string& value) {
  // A very long name is compared on its first 99 characters.
  const std::string name = lower(attribute.size() > 255 ? attribute.substr(0, 99) : attribute);
  XmlDocumentSettings& doc = mapping_.doc;
  if (name.starts_with("xmlns:")) {
    doc.namespaces |= xml_ns_bits::prefixes;
    const bool first_on_root = entry.root && !entry.prefix;
    entry.prefix = std::string(attribute.substr(6));
    entry.namespace_attribute = std::string(attribute);
    entry.uri = value;
    if (first_on_root) {
      doc.root_prefix = *entry.prefix;
      doc.root_uri = value;
    }
    return;
  }
  if (name == "root") {
    doc.root_name = xml_repair_name(value);
    doc.root_given = true;
    make_root(entry);
  } else if (name == "file") {
    entry.file = value;
    entry.root = value == "root";
  } else if (name == "field") {
    entry.field = value;
  } else if (name == "map-to") {
    entry.map_to = xml_repair_name(value);
  } else if (name == "type") {
    entry.type = value;
  } else if (name == "treated-as" || name == "treat-as") {
    entry.treat_as = value;
  } else if (name == "record") {
    doc.record_name = xml_repair_name(value);
    doc.record_given = true;
    make_root(entry);
    entry.field = value;
  } else if (name == "association-mv") {
    entry.association_mv = xml_repair_name(value);
  } else if (name == "association-ms") {
    entry.association_ms = xml_repair_name(value);
  } else if (name == "hastm") {
    entry.hastm = yes(value);
  } else if (name == "format" || name == "fmt") {
    entry.format = value;
  } else if (name == "conv" || name == "conversion") {
    entry.conv = value;
  } else if (name == "encode") {
    entry.encode = value;
  } else if (name == "encoding") {
    make_root(entry);
  } else if (name == "hideroot" || name == "hide") {
    make_root(entry);
    if (yes(value)) doc.hideroot = true;
  } else if (name == "hidemv" || name == "hidems") {
    const bool mv = name == "hidemv";
    if (!at_root_level(entry)) {
      (mv ? entry.hidemv : entry.hidems) = yes(value) ? '1' : '0';
    } else {
      make_root(entry);
      const char first = value.empty() ? '\0' : value[0];
      const bool off = first == '0' || first == 'N' || (!mv && first == 'n');
      if (!off) (mv ? doc.hidemv : doc.hidems) = true;
    }
  } else if (name == "collapsems" || name == "collapsemv") {
    if (!at_root_level(entry)) return;
    make_root(entry);
    const char first = value.empty() ? '\0' : value[0];
    if (first != '0' && first != 'N') (name == "collapsemv" ? doc.collapsemv : doc.collapsems) = true;
  } else if (name == "schema") {
    make_root(entry);
    const std::string style = lower(value);
    const auto matches = [&](STR word) { return STR(word).substr(0, style.size()) == style; };
    if (matches("inline")) {
      doc.schema = (doc.schema & ~xml_schema_bits::ref) | xml_schema_bits::inline_;
    } else if (matches("ref")) {
      doc.schema |= xml_schema_bits::ref;
    } else if (matches("type")) {
      doc.schema = (doc.schema & ~xml_schema_bits::ref) | xml_schema_bits::type;
    }
  } else if (name == "targetnamespace") {
    doc.target_namespace = value;
    make_root(entry);
  } else if (name == "elementformdefault" || name == "attributeformdefault") {
    const std::string form = lower(value);
    if (STR("qualified").substr(0, form.size()) == form)
      doc.schema |=
          name[0] == 'e' ? xml_schema_bits::element_qualified : xml_schema_bits::attribute_qualified;
    make_root(entry);
  }
  // "namespace" and every other name have no effect.
}

}  // namespace

std::string xml_repair_name(STR name) {
  std::string out(name);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i == 0 ? !name_start(out[i]) : !name_char(out[i])) out[i] = '_';
  return out;
}

void XmlMapping::reset(std::uint32_t query_flags) {
  entries.clear();
  doc = {};
  if (query_flags & 0x4) doc.with_dtd = true;
  if (query_flags & 0x2) doc.all_elements = true;
  if (query_flags & 0x8) doc.schema = xml_schema_bits::with_schema | xml_schema_bits::ref;
}

bool XmlMapping::parse_text(STR text) {
  MapParser parser(text, *this);
  return parser.run();
}

bool XmlMapping::parse(std::uint32_t query_flags, STR id) {
  reset(query_flags);
  const std::string directory = xml_file_directory();
  std::string record;
  if (!directory.empty()) {
    int status = 0;
    const OwnedFile file = OwnedFile::open(directory, status, 0);
    if (file) {
      record = DBread(*file, id, status);
      if (status != 0) record.clear();
    }
  }
  if (record.empty()) {
    warning(msg::xml_map_missing, std::string(id));
    return false;
  }
  return parse_text(record);
}

const XmlMapEntry* XmlMapping::find(STR file, STR field) const {
  for (const XmlMapEntry& entry : entries)
    if (entry.file && entry.field && *entry.file == file && *entry.field == field) return &entry;
  return nullptr;
}

const XmlMapEntry* XmlMapping::find_root() {
  for (const XmlMapEntry& entry : entries) {
    if (!entry.root && (!entry.file || *entry.file != "root")) continue;
    if (entry.treat_as && (*entry.treat_as == "ELEMENT" || *entry.treat_as == "element"))
      doc.all_elements = true;
    return &entry;
  }
  return nullptr;
}

bool XmlMapping::hidemv(const XmlMapEntry* entry) const {
  const char own = entry ? entry->hidemv : 0;
  return own == '1' || (doc.hidemv && own != '0');
}

bool XmlMapping::hidems(const XmlMapEntry* entry) const {
  const char own = entry ? entry->hidems : 0;
  return own == '1' || (doc.hidems && own != '0');
}

std::string xml_file_directory() {
  // The VOC is closed however this ends: a file-creation program that cannot be started ends
  // the work with a fatal error.
  const OwnedFile voc = open_current_voc();
  if (!voc) return {};
  KeyFile found = DBkeyfile(*voc, "", "&XML&");
  if (!found.path || found.path->empty()) {
    ProcessHooks& hooks = process_hooks();
    {
      const TerminalForProgram terminal(hooks);
      (void)hooks.run_program(hooks.engine_root() + "/bin/create.file", {"NO_P", "&XML&", "19"});
    }
    found = DBkeyfile(*voc, "", "&XML&");
  }
  return found.path.value_or(std::string());
}

}  // namespace kestrune
