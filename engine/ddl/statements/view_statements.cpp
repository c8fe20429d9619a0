// CREATE VIEW, DROP VIEW, GRANT and REVOKE. A view's query is compiled by the query executor
// (the CVIEW verb), which describes the view in one line of text; the view's file, catalog
// area, dictionary, catalog records and VOC entry are made from that text.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "ddl/catalog.h"
#include "ddl/parse.h"
#include "ddl/statement.h"
#include "ddl/tables/table_files.h"
#include "exec/run/query_execute.h"
#include "exec/view/view.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "os/shared/shared.h"
#include "platform/session/unix_calls.h"
#include "sqlcat/lookup.h"
#include "sqlcat/stored.h"

namespace kestrune::ddl {

namespace {

constexpr char FM = mark::field;

// One column of a compiled view.
struct ViewColumn {
  std::string name;
  sica_column column;
  int view_position = 0;  // 30001 and up a key part, 1 and up a data field
  std::string map;        // "v-t-b", empty for a column the view works out
  bool multivalued = false;
};

struct CompiledView {
  std::vector<ViewColumn> columns;
  std::vector<std::string> assoc_items;  // the ASSOC clauses, as written
  bool updatable = false, keyed = false;
};

// The items of a compile result, split at ", " outside quotes and parentheses.
std::vector<std::string> split_items(STR text) {
  std::vector<std::string> items;
  std::string item;
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      item += c;
      if (c == quote) {
        if (i + 1 < text.size() && text[i + 1] == quote) {
          item += text[++i];
        } else {
          quote = 0;
        }
      }
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0 && i + 1 < text.size() && text[i + 1] == ' ') {
      items.push_back(item);
      item.clear();
      ++i;
      continue;
    }
    item += c;
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

// The words of one item: quoted texts (quotes removed, doubled quotes single), and words that
// keep a parenthesised group with them ("DECIMAL(9, 2)").
std::vector<std::string> item_words(STR text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (text[i] == '\'' || text[i] == '"') {
      const char quote = text[i++];
      while (i < text.size()) {
        if (text[i] == quote) {
          if (i + 1 < text.size() && text[i + 1] == quote) {
            word += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += text[i++];
      }
      words.push_back(std::string(1, quote) + word);
      continue;
    }
    int depth = 0;
    while (i < text.size() && (depth > 0 || text[i] != ' ')) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')') --depth;
      word += text[i++];
    }
    words.push_back(word);
  }
  return words;
}

// The numbers in "NAME(a, b)".
std::vector<int> type_numbers(STR word) {
  std::vector<int> out;
  const std::size_t open = word.find('(');
  if (open == STR::npos) return out;
  std::string inside(word.substr(open + 1));
  std::stringstream in(inside);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(std::atoi(part.c_str()));
  return out;
}

struct TypeWord {
  const char* name;
  std::int16_t code;
};
constexpr TypeWord type_words[] = {{"INT", 0},       {"SMALLINT", 1}, {"CHAR", 2},    {"FLOAT", 3},
                                   {"REAL", 4},      {"DOUBLE", 5},   {"VARCHAR", 6}, {"DECIMAL", 7},
                                   {"NUMERIC", 8},   {"DATE", 9},     {"TIME", 10},   {"NCHAR", 11},
                                   {"NVARCHAR", 12}, {"BIT", 13},     {"VARBIT", 14}};

// The format that a column of a table gets from the type `text`, so that a view's column is
// laid out as its table's; empty when the text is no type.
std::string table_format_of(const std::string& text) {
  std::size_t bad_at = 0;
  std::optional<std::vector<Token>> tokens = tokenize(text, bad_at);
  if (!tokens) return {};
  Tokens reader(std::move(*tokens), text);
  try {
    return parse_type(reader).format;
  } catch (const SyntaxError&) {
    return {};
  }
}

// Reads the type at `words[at]`; moves past it.
void read_type(const std::vector<std::string>& words, std::size_t& at, sica_column& column) {
  if (at >= words.size()) return;
  const std::string& word = words[at++];
  const std::string name = word.substr(0, word.find('('));
  for (const TypeWord& t : type_words)
    if (name == t.name) column.sql_type = t.code;
  if (name == "DOUBLE" && at < words.size() && words[at] == "PRECISION") ++at;
  column.format = table_format_of(name == "DOUBLE" ? "DOUBLE PRECISION" : word);
  const std::vector<int> numbers = type_numbers(word);
  if (!numbers.empty()) column.size = static_cast<std::int16_t>(numbers[0]);
  if (column.sql_type == 6 || column.sql_type == 12) column.size = numbers.empty() ? 254 : column.size;
  if ((column.sql_type == 7 || column.sql_type == 8) && numbers.size() > 1 && numbers[1] > 0)
    column.conversion = "MD" + std::to_string(numbers[1]);
}

std::optional<ViewColumn> read_column(STR item) {
  const std::vector<std::string> words = item_words(item);
  if (words.empty() || words[0][0] != '"') return std::nullopt;
  ViewColumn out;
  out.name = words[0].substr(1);
  out.column.name = out.name;
  std::size_t at = 1;
  read_type(words, at, out.column);
  const auto is_number_type = [&] {
    return out.column.sql_type != 2 && out.column.sql_type != 6 && out.column.sql_type < 11;
  };
  while (at < words.size()) {
    const std::string& w = words[at++];
    const std::string value = at < words.size() && (words[at][0] == '\'' || words[at][0] == '"')
                                  ? words[at].substr(1)
                                  : std::string();
    if (w == "NOT" && at < words.size() && words[at] == "NULL") {
      out.column.flags |= sica_column_flag::not_null;
      ++at;
    } else if (w == "MULTIVALUED") {
      out.column.flags |= sica_column_flag::multivalued;
      out.multivalued = true;
    } else if (w == "CONV") {
      out.column.conversion = value;
      ++at;
    } else if (w == "FORMAT") {
      out.column.format = value;
      ++at;
    } else if (w == "DISPLAYNAME") {
      ++at;
    } else if (w == "FOR") {
      out.map = value;
      ++at;
    }
  }
  if (out.column.format.empty()) out.column.format = is_number_type() ? "10R" : "10L";
  return out;
}

// Reads the compile result; nothing after the message of a failure.
std::optional<CompiledView> read_compiled(const std::string& text, const std::string& name) {
  const std::string head = "COMPILED VIEW " + name + " ";
  if (!text.starts_with(head)) {
    warning(msg::ddl_view_not_compiled, name);
    return std::nullopt;
  }
  STR rest = STR(text).substr(head.size());
  if (!rest.starts_with("SUCCESS (") || !rest.ends_with(")")) {
    warning(msg::ddl_view_not_compiled, name);
    return std::nullopt;
  }
  rest = rest.substr(9, rest.size() - 10);
  CompiledView view;
  int next_data = 1;
  for (const std::string& item : split_items(rest)) {
    if (item.starts_with("ASSOC ")) view.assoc_items.push_back(item.substr(6));
    if (item.starts_with("PRIMARY KEY") || item.starts_with("FROM ") || item.starts_with("ASSOC ")) continue;
    std::optional<ViewColumn> column = read_column(item);
    if (!column) continue;
    int position = 0;
    if (!column->map.empty()) {
      position = std::atoi(column->map.c_str());
      view.updatable = true;
    }
    if (position > view_position::key) {
      view.keyed = true;
      column->view_position = position;
      column->column.key_position = static_cast<std::int16_t>(position - view_position::key);
      column->column.flags |= sica_column_flag::key_part;
    } else {
      column->view_position = next_data++;
      column->column.column_number = static_cast<std::int16_t>(column->view_position);
    }
    view.columns.push_back(std::move(*column));
  }
  return view;
}

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The query text of CREATE VIEW ... AS, up to a closing WITH ... CHECK OPTION and ";".
struct ViewText {
  std::string select;
  std::uint32_t check = 0;  // `view_flag` bits of the CHECK OPTION
};

ViewText read_view_text(Tokens& tokens) {
  const std::size_t from = tokens.offset();
  std::size_t end_at = std::string::npos;
  ViewText out;
  while (!tokens.at_end()) {
    if (tokens.at("WITH CHECK OPTION") || tokens.at("WITH CASCADED CHECK OPTION") ||
        tokens.at("WITH LOCAL CHECK OPTION")) {
      end_at = tokens.offset();
      tokens.next();
      const bool local = tokens.accept("LOCAL");
      (void)tokens.accept("CASCADED");
      tokens.next();
      tokens.next();
      out.check = view_flag::check_option | (local ? view_flag::local : 0);
      break;
    }
    if (tokens.at_symbol(';')) {
      end_at = tokens.offset();
      break;
    }
    tokens.next();
  }
  const std::string& statement = tokens.statement();
  out.select = statement.substr(from, (end_at == std::string::npos ? statement.size() : end_at) - from);
  while (!out.select.empty() && out.select.back() == ' ') out.select.pop_back();
  expect_end(tokens);
  return out;
}

std::string item_of(const ViewColumn& c) {
  const int field = c.column.key_position ? 0 : c.column.column_number;
  return "D" + std::string(1, FM) + std::to_string(field) + FM + c.column.conversion + FM + c.name + FM +
         c.column.format + FM + (c.multivalued ? "M" : "S") + FM + c.column.association;
}

// An association of the view from its ASSOC clause: "TEL" INSERT FIRST ("PHONE" KEY, "KIND"),
// its members named by their data positions in the view.
std::optional<sica_assoc> view_association(STR clause, std::vector<ViewColumn>& columns) {
  const std::vector<std::string> words = item_words(clause);
  if (words.size() < 3 || words[0][0] != '"' || words[1] != "INSERT") return std::nullopt;
  sica_assoc a;
  a.name = words[0].substr(1);
  const auto position_of = [&](STR name) -> ViewColumn* {
    for (ViewColumn& c : columns)
      if (c.name == name && c.column.column_number > 0) return &c;
    return nullptr;
  };
  std::size_t at = 2;
  static constexpr const char* orders[] = {"AL", "AR", "DL", "DR"};
  static constexpr const char* places[] = {"LAST", "FIRST", "PRESERVING"};
  if (words[at] == "IN" && at + 3 < words.size()) {
    const ViewColumn* ordering = position_of(STR(words[at + 1]).substr(1));
    if (!ordering) return std::nullopt;
    a.ordering_column = ordering->column.column_number;
    std::uint32_t order = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
      if (words[at + 3] == orders[i]) order = i;
    a.flags = 0x2 | (order << 2);
    at += 4;
  } else {
    std::uint32_t place = 0;
    for (std::uint32_t i = 0; i < 3; ++i)
      if (words[at] == places[i]) place = i;
    a.flags = 0x1 | (place << 2);
    ++at;
  }
  if (at >= words.size()) return std::nullopt;
  // The member list: "A" KEY, "B" inside the parentheses.
  std::string list = words[at].substr(1, words[at].size() >= 2 ? words[at].size() - 2 : 0);
  for (const std::string& member : split_items(list)) {
    const std::vector<std::string> parts = item_words(member);
    if (parts.empty()) continue;
    ViewColumn* c = position_of(STR(parts[0]).substr(1));
    if (!c) return std::nullopt;
    c->column.association = a.name;
    a.members += (a.members.empty() ? "" : " ") + std::to_string(c->column.column_number);
    a.roles += parts.size() > 1 && parts[1] == "KEY" ? '1' : '0';
  }
  return a;
}

// The view's catalog area: its columns, and its definition in the table-information section.
SICA view_area(const Session& session, const std::string& name, CompiledView& view, const ViewText& text) {
  SICA area = DBcreate_sica(session.user.auth_id, session.schema, name);
  // The associations first: they name their members' columns.
  std::vector<sica_assoc> assocs;
  for (const std::string& clause : view.assoc_items)
    if (std::optional<sica_assoc> a = view_association(clause, view.columns)) assocs.push_back(std::move(*a));
  ViewDefinition definition;
  definition.flags = text.check;
  definition.flags |= view.updatable ? view_flag::updatable : view_flag::read_only;
  if (view.updatable && view.keyed) definition.flags |= view_flag::key_readable;
  definition.text = text.select + ";";
  for (const ViewColumn& c : view.columns) {
    sica_append_entry(area, SicaSection::columns, sica_encode_column(c.column));
    definition.columns += (definition.columns.empty() ? "" : std::string(1, mark::value)) + c.name;
    if (!c.map.empty()) definition.map += (definition.map.empty() ? "" : " ") + c.map;
  }
  for (const sica_assoc& a : assocs) sica_append_entry(area, SicaSection::assocs, sica_encode_assoc(a));
  sica_append_entry(area, SicaSection::table_info, view_definition_bytes(definition));
  return area;
}

bool write_records(const std::string& path, const std::vector<std::pair<std::string, std::string>>& items) {
  OwnedFile file;
  if (!open_file(file, path)) return false;
  for (const auto& [key, record] : items) {
    int status = 0;
    if (DBwrite(*file, key, record, 0, status) != WriteResult::written) return false;
  }
  return true;
}

// The compile result of the view's query, through the query executor.
std::optional<std::string> compile_view(const Session& session, const std::string& name,
                                        const std::string& select) {
  const std::string path = session.directory + "/.&" + name + ".cview" + std::to_string(os::process_id());
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = options.exclusive = true;
  options.mode = 0600;
  const os::Result made = os::open_file(path, options);
  if (!made.ok()) {
    warning(msg::view_compile_file);
    return std::nullopt;
  }
  (void)os::close_file(static_cast<int>(made.value));
  std::string sentence = "CVIEW " + name + " INTO '" + path + "' " + select + " ;";
  (void)query_execute("CVIEW", sentence, "", false, query_call::own_layer);
  std::optional<std::string> text = slurp(path);
  (void)os::remove_file(path);
  return text;
}

}  // namespace

Outcome create_view(Tokens& tokens, Session& session) {
  const std::string name = parse_name(tokens, "view name");
  std::vector<std::string> names;
  if (tokens.at_symbol('(')) names = parse_name_list(tokens, "column name");
  if (!tokens.accept("AS")) syntax_error(tokens, "AS");
  const ViewText text = read_view_text(tokens);
  if (!may_create_in_schema(session) || name_taken(session, name)) return Outcome::failed;

  const std::optional<std::string> compiled = compile_view(session, name, text.select);
  if (!compiled) return Outcome::failed;
  std::optional<CompiledView> view = read_compiled(*compiled, name);
  if (!view) return Outcome::failed;
  if (!names.empty()) {
    if (names.size() != view->columns.size()) {
      warning(msg::ddl_view_column_count, name);
      return Outcome::failed;
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      view->columns[i].name = view->columns[i].column.name = names[i];
  }
  if (text.check && !view->updatable) {
    warning(msg::view_not_updatable);
    return Outcome::failed;
  }

  const std::string data = session.directory + "/" + name, dict = session.directory + "/D_" + name;
  Undo undo;
  if (view_file_make(data, view_area(session, name, *view, text)) != 0) return Outcome::failed;
  undo.add([data] { remove_new_file(data); });
  NewFile dict_shape;
  if (do_mkdb(dict, dict_shape) != 0) return Outcome::failed;
  undo.add([dict] { remove_new_file(dict); });
  std::vector<std::pair<std::string, std::string>> items{
      {"@ID", "D" + std::string(1, FM) + "0" + FM + FM + name + FM + "10L" + FM + "S"}};
  std::string phrase;
  for (const ViewColumn& c : view->columns) {
    items.emplace_back(c.name, item_of(c));
    phrase += (phrase.empty() ? "" : " ") + c.name;
  }
  items.emplace_back("@SELECT", "PH" + std::string(1, FM) + phrase);
  if (!write_records(dict, items)) return Outcome::failed;

  const std::string owner = std::to_string(session.user.auth_id);
  const std::vector<CatalogRecord> records = {
      {ze_tables,
       {catalog_key(session.schema, name),
        owner + FM + "VIEW" + FM + name + FM + FM + FM + data + FM + dict}},
      {ze_views, {catalog_key(session.schema, name), owner + FM + text.select}}};
  if (!write_catalog_records(session, records, undo) || !write_file_pointer(session, name))
    return Outcome::failed;
  undo.keep();
  return Outcome::done;
}

namespace {

// The open file of the table or view `name` of the account, with its catalog area.
struct NamedTable {
  OwnedFile file;
  std::string data, dict;
};

bool open_named(const Session& session, const std::string& name, NamedTable& out) {
  OwnedFile voc;
  int status = 0;
  std::string record;
  if (open_file(voc, session.directory + "/VOC")) record = DBread(*voc, name, status);
  if (status != 0 || !record.starts_with("F")) {
    warning(msg::ddl_no_table, name);
    return false;
  }
  const auto at = [&](STR p) {
    return p.starts_with("/") ? std::string(p) : session.directory + "/" + std::string(p);
  };
  out.data = at(dyn_xtract(record, 2, 0, 0).value_or(""));
  out.dict = at(dyn_xtract(record, 3, 0, 0).value_or(""));
  if (!open_file(out.file, out.data, open_flag::view | open_flag::sql_keep_state) || !out.file->sql) {
    warning(msg::ddl_no_table, name);
    return false;
  }
  return true;
}

bool owns(const Session& session, const sql_state& state) {
  return session.dba || state.area.owner() == session.user.auth_id;
}

// GRANT and REVOKE: the privileges, the table, the grantees.
struct Grant {
  std::uint32_t privileges = 0;  // catalog privilege bits
  std::vector<std::string> update_columns;
  std::string table;
  std::vector<std::int32_t> grantees;  // -1 PUBLIC
  bool grant_option = false;
};

constexpr std::pair<const char*, std::uint32_t> privilege_words[] = {{"SELECT", sica_privilege::select},
                                                                     {"INSERT", sica_privilege::insert},
                                                                     {"DELETE", sica_privilege::delete_},
                                                                     {"UPDATE", sica_privilege::update}};

Grant parse_grant(Tokens& tokens, const char* to_word) {
  Grant g;
  if (tokens.accept("ALL")) {
    (void)tokens.accept("PRIVILEGES");
    g.privileges =
        sica_privilege::select | sica_privilege::insert | sica_privilege::delete_ | sica_privilege::update;
  } else {
    do {
      bool known = false;
      for (const auto& [word, bit] : privilege_words)
        if (tokens.accept(word)) {
          g.privileges |= bit;
          known = true;
          if (bit == sica_privilege::update && tokens.at_symbol('('))
            g.update_columns = parse_name_list(tokens, "column name");
          break;
        }
      if (!known) syntax_error(tokens, "SELECT, INSERT, DELETE, UPDATE or ALL");
    } while (tokens.accept_symbol(','));
  }
  if (!tokens.accept("ON")) syntax_error(tokens, "ON");
  g.table = parse_name(tokens, "table name");
  if (!tokens.accept(to_word)) syntax_error(tokens, to_word);
  do {
    if (tokens.accept("PUBLIC")) {
      g.grantees.push_back(-1);
      continue;
    }
    const Token& user = tokens.next();
    if (user.kind != TokenKind::name && user.kind != TokenKind::quoted_name)
      syntax_error(tokens, "a user name");
    // A login name is matched as typed, else in lower case as Linux names are.
    std::string login = user.text;
    std::optional<UserEntry> entry = getpwnam(login);
    if (!entry) {
      for (char& c : login) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      entry = getpwnam(login);
    }
    if (!entry) {
      warning(msg::ddl_unknown_user, user.text);
      throw SyntaxError{"a user of this system", user.offset};
    }
    g.grantees.push_back(entry->uid);
  } while (tokens.accept_symbol(','));
  if (tokens.accept_all("WITH GRANT OPTION")) g.grant_option = true;
  expect_end(tokens);
  return g;
}

// The column numbers of an UPDATE list (key parts as 30000 + k).
std::optional<std::vector<std::int16_t>> column_numbers(const SICA& area,
                                                        const std::vector<std::string>& names) {
  std::vector<std::int16_t> out;
  for (const std::string& name : names) {
    const std::optional<sica_column> c = DBget_sica_column(area, {.name = STR(name)});
    if (!c) {
      warning(msg::ddl_unknown_column, name);
      return std::nullopt;
    }
    out.push_back(c->key_position ? static_cast<std::int16_t>(view_position::key + c->key_position)
                                  : c->column_number);
  }
  return out;
}

// The privilege entry of `grantee` replaced by `permission` (removed when it holds nothing).
void put_permission(SICA& area, std::int32_t grantee, const sica_permission& permission) {
  const std::vector<STR> entries = area.entries(SicaSection::privileges);
  const std::int32_t base = area.section_offset(SicaSection::privileges);
  std::int32_t at = base;
  const std::string encoded = sica_encode_privilege(grantee, permission);
  const bool empty = permission.privileges == 0;
  for (const STR e : entries) {
    const auto decoded = sica_decode_privilege(e);
    if (decoded && decoded->first == grantee) {
      sica_splice(area, SicaSection::privileges, at, static_cast<std::int32_t>(e.size()),
                  empty ? STR() : STR(encoded), empty ? -1 : 0);
      return;
    }
    at += static_cast<std::int32_t>(e.size());
  }
  if (!empty) sica_append_entry(area, SicaSection::privileges, encoded);
}

// The user's record in ZE_USERS names the tables granted to them (field 5).
void note_grantee(const Session& session, std::int32_t grantee, const std::string& table, bool holds) {
  if (grantee < 0) return;
  const std::optional<UserEntry> user = getpwuid(grantee);
  if (!user) return;
  CatalogTable users(session.home, ze_users);
  if (!users.is_open()) return;
  std::string record = users.read(user->name).value_or("");
  const std::string key = catalog_key(session.schema, table);
  std::string tables(dyn_xtract(record, 5, 0, 0).value_or(""));
  std::vector<std::string> list;
  for (std::size_t from = 0; from < tables.size();) {
    const std::size_t end = std::min(tables.find(mark::value, from), tables.size());
    if (tables.substr(from, end - from) != key && end > from) list.push_back(tables.substr(from, end - from));
    from = end + 1;
  }
  if (holds) list.push_back(key);
  std::string joined;
  for (const std::string& t : list) joined += (joined.empty() ? "" : std::string(1, mark::value)) + t;
  dyn_replace(record, 5, 0, 0, joined);
  (void)users.write(user->name, record);
}

Outcome change_rights(Tokens& tokens, Session& session, bool granting) {
  const bool option_only = !granting && tokens.accept_all("GRANT OPTION FOR");
  const Grant g = parse_grant(tokens, granting ? "TO" : "FROM");
  NamedTable table;
  if (!open_named(session, g.table, table)) return Outcome::failed;
  sql_state& state = *table.file->sql;
  if (!owns(session, state)) {
    warning(msg::ddl_not_permitted, std::string(granting ? "grant rights on" : "revoke rights on"), g.table);
    return Outcome::failed;
  }
  SICA area = state.area;
  std::optional<std::vector<std::int16_t>> columns = column_numbers(area, g.update_columns);
  if (!columns) return Outcome::failed;
  const std::uint32_t grant_bits = g.privileges << 6;
  for (const std::int32_t grantee : g.grantees) {
    sica_permission p;
    if (DBget_sica_permission(area, grantee, p) != PermissionStatus::found) p = {};
    if (granting) {
      p.privileges |= g.privileges | (g.grant_option ? grant_bits : 0);
      if (g.privileges & sica_privilege::update) {
        p.update_columns = *columns;
        if (g.grant_option) p.grant_update_columns = *columns;
      }
    } else {
      p.privileges &= ~(grant_bits | (option_only ? 0 : g.privileges));
      if (!(p.privileges & sica_privilege::update)) p.update_columns.clear();
      if (!(p.privileges & (sica_privilege::update << 6))) p.grant_update_columns.clear();
    }
    put_permission(area, grantee, p);
    note_grantee(session, grantee, g.table, p.privileges != 0);
  }
  if (!store_area(*table.file, std::move(area), true)) {
    warning(msg::ddl_step_failed, g.table, std::string("storing the catalog area"));
    return Outcome::failed;
  }
  return Outcome::done;
}

}  // namespace

Outcome drop_view(Tokens& tokens, Session& session) {
  const std::string name = parse_name(tokens, "view name");
  expect_end(tokens);
  NamedTable view;
  if (!open_named(session, name, view)) return Outcome::failed;
  if (view.file->type != DBTYPE::VIEW) {
    warning(msg::ddl_not_a_view, name);
    return Outcome::failed;
  }
  if (!owns(session, *view.file->sql)) {
    warning(msg::ddl_not_permitted, std::string("drop"), name);
    return Outcome::failed;
  }
  view.file.close();
  OwnedFile voc;
  if (!open_file(voc, session.directory + "/VOC") || DBdelete(*voc, name, 0) != WriteResult::written) {
    warning(msg::ddl_step_failed, name, std::string("its VOC entry"));
    return Outcome::failed;
  }
  for (const char* catalog : {ze_tables, ze_views}) {
    CatalogTable file(session.home, catalog);
    (void)file.remove(catalog_key(session.schema, name));
  }
  remove_new_file(view.data);
  remove_new_file(view.dict);
  return Outcome::done;
}

Outcome grant_rights(Tokens& tokens, Session& session) { return change_rights(tokens, session, true); }
Outcome revoke_rights(Tokens& tokens, Session& session) { return change_rights(tokens, session, false); }

}  // namespace kestrune::ddl
