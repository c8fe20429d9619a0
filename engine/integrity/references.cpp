// Foreign keys from both ends: the parent row of a child's key, and the children of a parent row.

#include "integrity/references.h"

#include <algorithm>
#include <set>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/settings.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "file/descriptor.h"
#include "file/open/index_map.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "integrity/frame.h"
#include "integrity/lock_chain.h"
#include "integrity/row_checks.h"
#include "platform/home.h"
#include "record/files/read_lock.h"
#include "record/scan.h"
#include "sqlcat/lookup.h"
#include "sqlcat/state.h"
#include "txn/transaction.h"

namespace kestrune {

UniqueLookup sql_read_locked(FDESC& index, STR key, STR value, bool plain_read, bool key_given);

namespace {

bool is_null(STR value) {
  return value.size() == 1 && static_cast<unsigned char>(value[0]) == settings().null_byte;
}

bool is_text_type(int type) { return type == 2 || type == 6 || type == 11 || type == 12; }

// The columns of a list as tokens: {n} for data column n, {0, k} for key part k.
std::vector<std::vector<int>> list_tokens(STR list) {
  const std::vector<int> numbers = column_list(list);
  std::vector<std::vector<int>> tokens;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] == 0 && i + 1 < numbers.size())
      tokens.push_back({0, numbers[++i]});
    else
      tokens.push_back({numbers[i]});
  }
  return tokens;
}

// The directory of the account that holds the table at `path`: the table's own directory less
// a dynamic file's "DATA.30".
std::string account_directory(std::string path) {
  if (path.size() > 8 && path.ends_with("DATA.30") &&
      (path[path.size() - 8] == '/' || path[path.size() - 8] == '\\'))
    path.resize(path.size() - 8);
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string under(const std::string& directory, STR path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  return directory + "/" + std::string(path);
}

// Field 2 of record `name` of the VOC in `directory`: where a file pointer leads.
std::optional<std::string> voc_path(const std::string& directory, STR name) {
  int status = 0;
  const OwnedFile voc =
      OwnedFile::open(directory + "/VOC", status, open_flag::closable | open_flag::sql_optional);
  if (!voc) return std::nullopt;
  const std::string record = DBread(*voc, name, status);
  if (status != read_status::found) return std::nullopt;
  const std::string path = dyn_extract(record, 2, 0, 0);
  if (path.empty()) return std::nullopt;
  return under(directory, path);
}

// The path of a table named with a schema: the account's own pointer of that name, else the
// table's pointer in the account that the SQL catalog gives the schema.
std::optional<std::string> schema_table_path(const std::string& account, const sica_refer& entry) {
  if (std::optional<std::string> path = voc_path(account, referenced_name(entry))) return path;
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) return std::nullopt;
  int status = 0;
  const OwnedFile schemas = OwnedFile::open(std::string(*home) + "/sql/catalog/ZE_SCHEMA", status,
                                            open_flag::closable | open_flag::sql_optional);
  if (!schemas) return std::nullopt;
  const std::string record = DBread(*schemas, entry.other_schema, status);
  if (status != read_status::found) return std::nullopt;
  const std::string directory = dyn_extract(record, 2, 0, 0);
  if (directory.empty()) return std::nullopt;
  return voc_path(directory, entry.other_table);
}

// The ids of an index entry, parted by field marks.
std::vector<std::string> split_ids(STR list) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(mark::field, start), list.size());
    if (end > start) ids.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

// Whether a token of this table's list is a multivalued column, whose values go one by one.
bool multivalued_column(const sql_state* state, const std::vector<int>& token) {
  if (!state || token.size() != 1) return false;
  const std::optional<sica_column> c = DBget_sica_column(state->area, {.column_number = token[0]});
  return c && (c->flags & sica_column_flag::multivalued);
}

bool same_file(const FDESC& a, const FDESC& b) { return a.device == b.device && a.inode == b.inode; }

// The rows of an association that a list of columns names: at each position, the value of every
// listed column there (a key part, the same at every position). A pair of multivalued columns
// names a row of the other table's association only where both values stand at one position.
using Tuple = std::vector<std::string>;
std::vector<Tuple> positional_tuples(const std::vector<STR>& values, const std::vector<bool>& whole) {
  std::vector<std::vector<STR>> elements;
  std::size_t rows = 1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    elements.push_back(whole[i] ? std::vector<STR>{values[i]} : value_elements(values[i]));
    if (!whole[i]) rows = std::max(rows, elements.back().size());
  }
  std::vector<Tuple> tuples;
  for (std::size_t k = 0; k < rows; ++k) {
    Tuple t;
    bool named = false, null_part = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const std::vector<STR>& e = elements[i];
      const STR part = whole[i] ? e[0] : k < e.size() ? e[k] : STR{};
      if (is_null(part)) null_part = true;
      if (!part.empty()) named = true;
      t.emplace_back(part);
    }
    // A position without values, or with a null one, names no row.
    if (named && !null_part) tuples.push_back(std::move(t));
  }
  return tuples;
}

// The association rows of a pair of multivalued columns: each token's value in `row`.
std::vector<Tuple> row_tuples(const std::vector<std::vector<int>>& tokens, STR key, char separator,
                              const RowFields& row);

// Whether a list of this table's columns is a pair (or more) of multivalued columns, whose
// values go together by position.
bool multivalued_tuple(const sql_state* state, const std::vector<std::vector<int>>& tokens) {
  if (tokens.size() < 2) return false;
  int multivalued = 0;
  for (const std::vector<int>& token : tokens)
    if (multivalued_column(state, token)) ++multivalued;
  return multivalued >= 2;
}

// The foreign-key value of a child row: its listed columns joined by the parent's separator,
// which stands only between a non-empty value built so far and the next part. Nothing when a
// listed field is the null value: such a key names no parent.
std::optional<std::string> foreign_value(STR key, const RowFields& row, STR list, char separator,
                                         char parent_separator) {
  std::string value;
  for (const std::vector<int>& token : list_tokens(list)) {
    const STR part = token_value(token, key, separator, row);
    if (token[0] != 0 && is_null(part)) return std::nullopt;
    if (!value.empty()) value += parent_separator;
    value += part;
  }
  return value;
}

// The candidates of a walk of the child: every record id of the file, and the ids that the
// transaction inserted, which the file does not hold yet.
std::vector<std::string> child_keys(FDESC& child) {
  std::set<std::string> keys;
  ScanState scan;
  STR key, record;
  std::int64_t count = 0;
  int result = DBscan(child, scan_mode::start, key, record, 0, true, count, &scan);
  while (result == scan_result::key) {
    keys.emplace(key);
    result = DBscan(child, scan_mode::next, key, record, 0, true, count, &scan);
  }
  scan.end();
  if (TX_active) {
    std::string id, inserted;
    TxSelectReader* reader = tx_select_files(child, id, inserted, tx_select::start, nullptr);
    while (reader) {
      keys.insert(id);
      reader = tx_select_files(child, id, inserted, tx_select::next, reader);
    }
  }
  return {keys.begin(), keys.end()};
}

// The candidates of a child whose first referencing column has an index of its own: the ids the
// index gives for the values wanted, and the ids the transaction inserted. Not when the
// transaction has changed existing rows of the child, which the index does not show yet.
bool indexed_keys(FDESC& child, const sql_state& state, const std::vector<PairValues>& pairs,
                  const std::vector<std::vector<std::string>>& wanted, bool multivalued,
                  std::vector<std::string>& keys) {
  if (pairs.empty() || pairs[0].child_column.size() != 1 || !indexes_enabled(child)) return false;
  if (TX_active && tx_has_updates(child)) return false;
  const int column = pairs[0].child_column[0];
  const std::optional<sica_column> c = DBget_sica_column(state.area, {.column_number = column});
  if (!c) return false;
  const AKDESC* index = nullptr;
  for (const auto& i : child.indexes)
    if (i && i->name == c->name && i->type != 'I' && i->type != 'C' && i->update == 'Y' &&
        i->definition == std::to_string(column) && (i->multi == 'M') == multivalued)
      index = i.get();
  if (!index || !index->file) return false;
  std::set<std::string> ids;
  for (const std::string& value : wanted[0]) {
    int status = 0;
    const std::string list = DBread(*index->file, value, status);
    if (status == read_status::not_found) continue;
    if (status != read_status::found) return false;
    for (const std::string& id : split_ids(list)) ids.insert(id);
  }
  if (TX_active) {
    std::string id, inserted;
    TxSelectReader* reader = tx_select_files(child, id, inserted, tx_select::start, nullptr);
    while (reader) {
      ids.insert(id);
      reader = tx_select_files(child, id, inserted, tx_select::next, reader);
    }
  }
  keys.assign(ids.begin(), ids.end());
  return true;
}

}  // namespace

FDESC* ReferencedTables::find(STR name, bool references_this) {
  for (ReferencedTable& t : tables)
    if (t.name == name && t.references_this == references_this) return t.file.get();
  return nullptr;
}

std::string referenced_name(const sica_refer& entry) {
  if (entry.other_schema.empty()) return entry.other_table;
  return entry.other_schema + "." + entry.other_table;
}

int ref_tables_open(FDESC& file) {
  const sql_state* state = checked_state(file);
  if (!state) return 0;
  if (!file.sql_refs) file.sql_refs = std::make_shared<ReferencedTables>();
  const std::string account = account_directory(file.path());
  for (const sica_refer& entry : state->refers) {
    std::optional<std::string> path;
    if (entry.other_schema.empty()) {
      path = under(account, entry.other_table);
    } else {
      path = schema_table_path(account, entry);
      if (!path && entry.other_schema == state->area.schema_name()) path = under(account, entry.other_table);
      if (!path) return 1;
    }
    int status = 0;
    // A table opened without its catalog state (its area could not be read) is no better than
    // one not opened; and what was opened goes, so that the next change tries them all again
    // rather than failing on what one failed call left.
    OwnedFile handle = OwnedFile::open(
        *path, status, open_flag::closable | open_flag::sql_optional | open_flag::sql_keep_state);
    if (!handle || !checked_state(*handle)) {
      handle.close();
      file.sql_refs->tables.clear();
      return 3;
    }
    file.sql_refs->tables.insert(
        file.sql_refs->tables.begin(),
        {std::move(handle), referenced_name(entry), (entry.flags & refer_flag::referenced_by) != 0});
  }
  return 0;
}

FDESC* referenced_table(FDESC& file, const sica_refer& entry, bool references_this) {
  if (!file.sql_refs || file.sql_refs->tables.empty()) {
    if (const int failed = ref_tables_open(file); failed != 0) {
      if (references_this)
        warning(msg::referencing_tables_unopened, failed);
      else
        warning(msg::referenced_tables_unopened);
      return nullptr;
    }
  }
  FDESC* other = file.sql_refs ? file.sql_refs->find(referenced_name(entry), references_this) : nullptr;
  if (!other) {
    if (references_this)
      warning(msg::referencing_table_not_open);
    else
      warning(msg::referenced_table_not_open);
  }
  return other;
}

STR token_value(const std::vector<int>& token, STR key, char separator, const RowFields& row) {
  if (token.size() == 2 && token[0] == 0) return piece_at(key, separator, token[1]);
  return row.field(token[0]);
}

namespace {

std::vector<Tuple> row_tuples(const std::vector<std::vector<int>>& tokens, STR key, char separator,
                              const RowFields& row) {
  std::vector<STR> values;
  std::vector<bool> whole;
  for (const std::vector<int>& token : tokens) {
    values.push_back(token_value(token, key, separator, row));
    whole.push_back(token.size() == 2);
  }
  return positional_tuples(values, whole);
}

// A child's association rows against a UNIQUE constraint over the parent's multivalued columns.
// Its index keeps each parent row's columns whole, joined by text marks, so a row of the child
// is found where one index value holds the same values at one position; that index record is
// locked as a looked-up one is. 0 when every row is found.
int check_foreign_tuples(FDESC& index_file, const std::vector<Tuple>& wanted, bool plain_read) {
  std::vector<bool> found(wanted.size(), false);
  std::vector<std::string> holders(wanted.size());
  ScanState scan;
  STR key, record;
  std::int64_t count = 0;
  int result = DBscan(index_file, scan_mode::start, key, record, 0, true, count, &scan);
  while (result == scan_result::key) {
    std::vector<STR> parts;
    for (std::size_t start = 0;;) {
      const std::size_t end = key.find(mark::text, start);
      parts.push_back(key.substr(start, end == STR::npos ? STR::npos : end - start));
      if (end == STR::npos) break;
      start = end + 1;
    }
    if (parts.size() == wanted.front().size()) {
      const std::vector<Tuple> held = positional_tuples(parts, std::vector<bool>(parts.size(), false));
      for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!found[i] && std::find(held.begin(), held.end(), wanted[i]) != held.end()) {
          found[i] = true;
          holders[i] = std::string(key);
        }
    }
    result = DBscan(index_file, scan_mode::next, key, record, 0, true, count, &scan);
  }
  scan.end();
  if (result != scan_result::end) return 1;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!found[i]) return 1;
    if (sql_read_locked(index_file, {}, holders[i], plain_read, false) != UniqueLookup::other) return 1;
  }
  return 0;
}

}  // namespace

RowFound sql_lock_referenced(FDESC& parent, STR key, bool plain_read) {
  int status = 0;
  // A parent this transaction has locked already stays locked until it ends.
  if (plain_read || tx_holds_record_lock(parent, key)) {
    (void)DBread(parent, key, status);
  } else {
    const bool held = lockchain_has(&parent, key);
    (void)DBReadLock(parent, key, status, lock_request::read_shared, true);
    if (!TX_active && !held && status != read_lock_status::not_locked) lock_chain_add(parent, key);
    status &= ~read_lock_status::update_met;
  }
  if (status == 0) return RowFound::present;
  return status == read_status::not_found ? RowFound::absent : RowFound::unreadable;
}

int sql_check_foreign(FDESC& file, STR key, const RowFields& record, bool plain_read, const sica_refer& entry,
                      char separator) {
  FDESC* parent = referenced_table(file, entry, false);
  if (!parent) return 1;
  const std::optional<std::string> value =
      foreign_value(key, record, entry.columns, separator, key_separator(checked_state(*parent)));
  if (!value) return 0;
  if (value->empty() && (entry.flags & refer_flag::empty_passes)) return 0;
  if (same_file(file, *parent) && *value == key) return 1;

  if (!(entry.flags & refer_flag::unique_target)) {
    for (const STR element : value_elements(*value)) {
      if (is_null(element)) continue;
      if (sql_lock_referenced(*parent, element, plain_read) != RowFound::present) return 1;
    }
    return 0;
  }
  AKDESC* index = nullptr;
  for (const auto& i : parent->indexes)
    if (i && i->name == entry.unique_name) index = i.get();
  if (!index || !index->file) {
    warning(msg::unique_index_missing);
    return 1;
  }
  if ((parent->hdr_flags & index_flag::disabled) || index->update != 'Y') {
    warning(msg::unique_index_disabled);
    return 1;
  }
  if (!(index->file->hdr_flags & index_order::unique)) {
    warning(msg::unique_index_not_marked);
    return 1;
  }
  // A pair of multivalued columns names rows of the parent's association, each found by position.
  const std::vector<std::vector<int>> tokens = list_tokens(entry.columns);
  if (multivalued_tuple(checked_state(file), tokens)) {
    const std::vector<Tuple> wanted = row_tuples(tokens, key, separator, record);
    return wanted.empty() ? 0 : check_foreign_tuples(*index->file, wanted, plain_read);
  }
  // The index of a constraint over several columns keeps their values joined by text marks, as
  // the value is composed: it is looked up as it stands.
  for (const STR element : value_elements(*value)) {
    if (is_null(element)) continue;
    if (sql_read_locked(*index->file, {}, element, plain_read, false) != UniqueLookup::other) return 1;
  }
  return 0;
}

std::vector<PairValues> entry_pairs(const sica_refer& entry, char separator, STR key, STR old_record,
                                    std::optional<STR> new_key, std::optional<STR> new_record) {
  const std::vector<std::vector<int>> child = list_tokens(entry.other_columns);
  const std::vector<std::vector<int>> parent = list_tokens(entry.columns);
  const RowFields old_row(old_record);
  const RowFields new_row(new_record.value_or(STR{}));
  std::vector<PairValues> pairs;
  for (std::size_t i = 0; i < child.size() && i < parent.size(); ++i) {
    PairValues p{child[i], parent[i], std::string(token_value(parent[i], key, separator, old_row)), {}};
    const bool key_token = parent[i].size() == 2;
    if (key_token && new_key)
      p.new_value = std::string(piece_at(*new_key, separator, parent[i][1]));
    else if (key_token && new_record)
      p.new_value = std::string(piece_at(key, separator, parent[i][1]));
    else if (!key_token && new_record)
      p.new_value = std::string(new_row.field(parent[i][0]));
    pairs.push_back(std::move(p));
  }
  return pairs;
}

bool referenced_columns_change(const sica_refer& entry, const sql_state& state, STR key, STR old_record,
                               std::optional<STR> new_key, std::optional<STR> new_record,
                               bool key_parts_count) {
  const char separator = key_separator(&state);
  const RowFields old_row(old_record);
  const RowFields new_row(new_record.value_or(STR{}));
  // The rows of an association change when the values of one position are held together at no
  // position any more, though each column may keep all its values.
  const std::vector<std::vector<int>> tokens = list_tokens(entry.columns);
  if (new_record && multivalued_tuple(&state, tokens)) {
    const std::vector<Tuple> after = row_tuples(tokens, new_key.value_or(key), separator, new_row);
    for (const Tuple& t : row_tuples(tokens, key, separator, old_row))
      if (std::find(after.begin(), after.end(), t) == after.end()) return true;
  }
  for (const std::vector<int>& token : tokens) {
    if (token.size() == 2) {
      if (key_parts_count && new_key &&
          piece_at(key, separator, token[1]) != piece_at(*new_key, separator, token[1]))
        return true;
      continue;
    }
    const STR before = old_row.field(token[0]);
    const STR after = new_row.field(token[0]);
    // A multivalued column of this table changes only when a value of it goes.
    const std::optional<sica_column> column = DBget_sica_column(state.area, {.column_number = token[0]});
    const bool by_element = (entry.flags & refer_flag::multivalued) ||
                            (column && (column->flags & sica_column_flag::multivalued));
    if (!by_element) {
      if (before != after) return true;
      continue;
    }
    const std::vector<STR> kept = value_elements(after);
    for (const STR element : value_elements(before))
      if (std::find(kept.begin(), kept.end(), element) == kept.end()) return true;
  }
  return false;
}

bool matched_by_element(const sica_refer& entry, const sql_state& child) {
  if (entry.flags & refer_flag::multivalued) return true;
  for (const std::vector<int>& token : list_tokens(entry.other_columns)) {
    if (token.size() != 1) continue;
    const std::optional<sica_column> c = DBget_sica_column(child.area, {.column_number = token[0]});
    if (c && (c->flags & sica_column_flag::multivalued)) return true;
  }
  return false;
}

namespace {

// Whether a parent row other than the changed one holds a row of the association.
bool holds_any(const std::vector<std::vector<int>>& tokens, STR key, char separator, STR record,
               const std::vector<Tuple>& wanted) {
  const std::vector<Tuple> held = row_tuples(tokens, key, separator, RowFields(record));
  return std::any_of(held.begin(), held.end(), [&](const Tuple& t) {
    return std::find(wanted.begin(), wanted.end(), t) != wanted.end();
  });
}

// Takes out of `gone` the rows of the association that another row of the parent holds, once
// that row is locked (unless `plain_read`) and read again. False when a row of the parent
// cannot be read or locked: it may hold them.
bool drop_rows_held_elsewhere(FDESC& parent, const ParentChange& change,
                              const std::vector<std::vector<int>>& tokens, char separator, bool plain_read,
                              std::vector<Tuple>& gone) {
  const STR changed_to = change.new_key.value_or(change.key);
  for (const std::string& key : child_keys(parent)) {
    if (gone.empty()) break;
    if (key == change.key || key == changed_to) continue;
    int status = 0;
    std::string record = DBread(parent, key, status);
    if (status == read_status::not_found) continue;
    if (status != read_status::found) return false;
    if (!holds_any(tokens, key, separator, record, gone)) continue;
    // Locked, the row cannot give them up before this change is written; it may have meanwhile.
    const RowFound locked = sql_lock_referenced(parent, key, plain_read);
    if (locked == RowFound::absent) continue;
    if (locked == RowFound::unreadable) return false;
    record = DBread(parent, key, status);
    if (status == read_status::not_found) continue;
    if (status != read_status::found) return false;
    const std::vector<Tuple> held = row_tuples(tokens, key, separator, RowFields(record));
    std::erase_if(gone, [&](const Tuple& t) { return std::find(held.begin(), held.end(), t) != held.end(); });
  }
  return true;
}

// The child rows that name a row of the parent's association that goes: a position of the old
// row whose values the new row holds at no position. A pair of multivalued columns goes by
// position, so a column that keeps all its values still gives up the rows whose partner goes.
// With `others`, a row that another parent row holds does not go; the parent's rows are read
// only once a child names a row that goes.
std::optional<std::vector<std::string>> referencing_tuple_rows(
    FDESC& parent, FDESC& child, const sica_refer& entry, const ParentChange& change, STR old_record,
    bool first_only, bool* no_value, char child_separator, char parent_separator, OtherHolders others) {
  const std::vector<std::vector<int>> parent_tokens = list_tokens(entry.columns);
  const std::vector<std::vector<int>> child_tokens = list_tokens(entry.other_columns);
  const std::vector<Tuple> before =
      row_tuples(parent_tokens, change.key, parent_separator, RowFields(old_record));
  std::vector<Tuple> after;
  if (!change.remove && change.new_record)
    after = row_tuples(parent_tokens, change.new_key.value_or(change.key), parent_separator,
                       RowFields(*change.new_record));
  std::vector<Tuple> gone;
  for (const Tuple& t : before)
    if (std::find(after.begin(), after.end(), t) == after.end() &&
        std::find(gone.begin(), gone.end(), t) == gone.end())
      gone.push_back(t);
  if (gone.empty()) {
    if (no_value) *no_value = true;
    return std::vector<std::string>{};
  }
  std::vector<std::string> found;
  bool others_read = !others.counted;
  for (const std::string& key : child_keys(child)) {
    int status = 0;
    const std::string record = DBread(child, key, status);
    // A child row that cannot be read may name the parent: the change cannot be shown safe.
    if (status == read_status::not_found) continue;
    if (status != read_status::found) return std::nullopt;
    const std::vector<Tuple> named = row_tuples(child_tokens, key, child_separator, RowFields(record));
    const auto names_parent = [&] {
      return std::any_of(named.begin(), named.end(), [&](const Tuple& t) {
        return std::find(gone.begin(), gone.end(), t) != gone.end();
      });
    };
    if (!names_parent()) continue;
    if (!others_read) {
      if (!drop_rows_held_elsewhere(parent, change, parent_tokens, parent_separator, others.plain_read, gone))
        return std::nullopt;
      others_read = true;
      if (!names_parent()) continue;
    }
    found.push_back(key);
    if (first_only) break;
  }
  return found;
}

}  // namespace

std::optional<std::vector<std::string>> referencing_rows(FDESC& parent, const sica_refer& entry,
                                                         const ParentChange& change, STR old_record,
                                                         bool first_only, bool* no_value,
                                                         OtherHolders others) {
  FDESC* child = referenced_table(parent, entry, true);
  if (!child) return std::nullopt;
  const sql_state* child_state = checked_state(*child);
  if (!child_state) {
    warning(msg::referencing_area_unreadable);
    return std::nullopt;
  }
  const sql_state* parent_state = checked_state(parent);
  const std::vector<PairValues> pairs = entry_pairs(entry, key_separator(parent_state), change.key,
                                                    old_record, change.new_key, change.new_record);
  const bool multivalued = matched_by_element(entry, *child_state);
  const char child_separator = key_separator(child_state);
  if (multivalued_tuple(parent_state, list_tokens(entry.columns)))
    return referencing_tuple_rows(parent, *child, entry, change, old_record, first_only, no_value,
                                  child_separator, key_separator(parent_state), others);

  // The values each child column must hold for the row to still name the parent.
  std::vector<std::vector<std::string>> wanted;
  for (const PairValues& p : pairs) {
    const SicaSelector which = p.child_column.size() == 2 ? SicaSelector{.key_position = p.child_column[1]}
                                                          : SicaSelector{.column_number = p.child_column[0]};
    const std::optional<sica_column> c = DBget_sica_column(child_state->area, which);
    if (!c) {
      warning(msg::constraint_column_missing);
      return std::nullopt;
    }
    // A value the parent still holds stays named, whichever side is multivalued: a row of a
    // parent's association that goes gives up its own value, not those of the rows that stay.
    // A single value is one part of the parent's whole key: it stays wanted though it is kept,
    // since the row gives up the key once any part of it changes.
    const bool by_element = multivalued || multivalued_column(parent_state, p.parent_column);
    const std::vector<STR> kept = value_elements(p.new_value);
    std::vector<std::string> values;
    for (const STR element : value_elements(p.old_value)) {
      if (by_element && !p.new_value.empty() && std::find(kept.begin(), kept.end(), element) != kept.end())
        continue;
      if (element.empty() && !is_text_type(c->sql_type)) continue;
      if (is_null(element)) continue;
      values.emplace_back(element);
    }
    // A column with nothing left to match names no child row.
    if (values.empty()) {
      if (no_value) *no_value = true;
      return std::vector<std::string>{};
    }
    wanted.push_back(std::move(values));
  }
  if (wanted.empty()) return std::vector<std::string>{};

  std::vector<std::string> candidates;
  if (!indexed_keys(*child, *child_state, pairs, wanted, multivalued, candidates))
    candidates = child_keys(*child);
  std::vector<std::string> found;
  for (const std::string& key : candidates) {
    int status = 0;
    const std::string record = DBread(*child, key, status);
    // A child row that cannot be read may name the parent: the change cannot be shown safe.
    if (status == read_status::not_found) continue;
    if (status != read_status::found) return std::nullopt;
    const RowFields row(record);
    bool names_parent = true;
    for (std::size_t i = 0; i < pairs.size() && names_parent; ++i) {
      const STR value = token_value(pairs[i].child_column, key, child_separator, row);
      auto wanted_value = [&](STR v) {
        return std::find(wanted[i].begin(), wanted[i].end(), v) != wanted[i].end();
      };
      if (multivalued) {
        const std::vector<STR> elements = value_elements(value);
        names_parent = std::any_of(elements.begin(), elements.end(), wanted_value);
      } else {
        names_parent = wanted_value(value);
      }
    }
    if (!names_parent) continue;
    found.push_back(key);
    if (first_only) break;
  }
  return found;
}

int sql_check_references(FDESC& file, const ParentChange& change, int column, std::string* text) {
  std::string local;
  std::string& out = text ? *text : local;
  sql_violation_add(out, Violation::none, 0);
  sql_state* state = checked_state(file);
  if (!state || state->checks_off || !state->built) return 0;
  const bool any = std::any_of(state->refers.begin(), state->refers.end(),
                               [](const sica_refer& e) { return e.flags & refer_flag::referenced_by; });
  if (!any) return 0;

  const bool deleting = cascade_char() == 'D';
  std::string read_record;
  std::optional<STR> old_record = change.old_record;
  auto refuse = [&](const sica_refer& entry) {
    sql_parse_numlist(out, Violation::references, entry.columns);
    if (!text) set_last_violation(out, file);
    return 1;
  };
  for (const sica_refer& entry : state->refers) {
    if (!(entry.flags & refer_flag::referenced_by)) continue;
    if (deleting ? on_delete(entry) != StoredRefAction::none : on_update(entry) != StoredRefAction::none)
      continue;
    if (column != -1 && state->area.magic() != 0xACEF0001 && !entry.columns.empty() &&
        !list_names_column(entry.columns, column))
      continue;
    if (!old_record) {
      int status = 0;
      read_record = DBread(file, change.key, status);
      // Only a row that is not there gives up nothing; a row that cannot be read is refused.
      if (status == read_status::not_found) return 0;
      if (status != read_status::found) return refuse(entry);
      old_record = read_record;
    }
    if (!change.remove && !referenced_columns_change(entry, *state, change.key, *old_record, change.new_key,
                                                     change.new_record, true))
      continue;
    // A row that another parent row still holds stays named: nothing refuses its change.
    const std::optional<std::vector<std::string>> children =
        referencing_rows(file, entry, change, *old_record, true, nullptr,
                         OtherHolders{.counted = true, .plain_read = text != nullptr});
    if (!children || !children->empty()) return refuse(entry);
  }
  sql_violation_add(out, Violation::none, 0);
  return 0;
}

}  // namespace kestrune
