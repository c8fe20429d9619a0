// The three record operations of SQL changes (update, insert, delete), the read of a row by key,
// the group of a key and the allocation of new keys.

#include <chrono>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "exec/change/row_change.h"
#include "exec/change/view_rows.h"
#include "file/descriptor.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "record/files/read_lock.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

// The checks of a row of a table without catalog area: no key may hold a mark. A key of several
// columns keeps its parts apart with the table's key separator, one between each two parts, which
// is no mark of a part; a part that holds the separator itself would read as two.
bool key_has_mark(const table_ref& table, STR key) {
  std::size_t parts = 0;
  for (std::size_t at = table.key_columns.find_first_not_of(' '); at != std::string::npos;
       at = table.key_columns.find_first_not_of(' ', table.key_columns.find(' ', at)))
    ++parts;
  std::size_t separators = 0;
  for (const char c : key) {
    if (parts > 1 && c == table.key_separator) {
      ++separators;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0xF7) return true;
  }
  return parts > 1 && separators != parts - 1;
}

int check_row(table_ref& table, STR key, int& code) {
  if (!key_has_mark(table, key)) return 0;
  warning(msg::constraint_violated, "SINGLEVALUED", table.display_name, "Primary Key");
  code = -3;
  return -1;
}

// A constraint of the table that refused the change is shown by the rules that found it.
int refused(FDESC& file, int& code) {
  if (WriteRules* rules = write_rules(); rules && rules->report_violation(file)) code = -3;
  return -1;
}

// What the table's triggers are told of the change: the kind of the statement that makes it and,
// for a row of an association, the association's name.
SqlRowCause cause_of(const query_block& block, const table_ref& table) {
  const query_block* top = &block;
  while (top->parent) top = top->parent;
  const query_stmt_kind kind = top->stmt ? top->stmt->kind : query_stmt_kind::none;
  SqlRowCause cause;
  cause.statement = kind == query_stmt_kind::insert_query || kind == query_stmt_kind::insert_values ? 0
                    : kind == query_stmt_kind::delete_                                              ? 2
                                                                                                    : 1;
  const bool association =
      !table.association_positions.empty() && (table.association_state || !table.association.empty());
  if (association) cause.association = table.association;
  return cause;
}

int write_through(const query_block& block, table_ref& table, STR key, STR record, int& code,
                  bool claimed_new = false) {
  int status = 0;
  SqlRowCause cause = cause_of(block, table);
  cause.claimed_new = claimed_new;
  return DBwrite(*table.open_file, key, record, 0, status, &cause) == WriteResult::written
             ? 0
             : refused(*table.open_file, code);
}

// The dictionary of `table`, where the key counter lives.
FDESC* dictionary_of(const table_ref& table) {
  return table.file && table.file->dictionary ? table.file->dictionary.get() : nullptr;
}

constexpr STR counter_id = "&NEXT.AVAILABLE&";

bool table_is_view(const table_ref& table) {
  return table.open_file && table.open_file->type == DBTYPE::VIEW;
}

}  // namespace

int sql_update_row(query_block& block, table_ref& table, STR key, STR record, int& code) {
  code = 0;
  if (table_is_view(table)) {
    ViewRows* views = plugged_view_rows();
    return views ? views->update_row(block, table, key, record, code) : -1;
  }
  if (check_row(table, key, code) != 0) return -1;
  return write_through(block, table, key, record, code);
}

bool sql_key_fits(const FDESC& file, STR key) {
  if (file.max_key <= 0 || key.size() <= static_cast<std::size_t>(file.max_key)) return true;
  warning(msg::change_key_too_long, file.max_key);
  return false;
}

int sql_insert_row(query_block& block, table_ref& table, STR key, STR record, int& code, bool claimed_new) {
  code = 0;
  if (table_is_view(table)) {
    ViewRows* views = plugged_view_rows();
    return views ? views->insert_row(block, table, key, record, code) : -1;
  }
  FDESC& file = *table.open_file;
  if (!sql_key_fits(file, key)) {
    code = -7;
    return -1;
  }
  if (check_row(table, key, code) != 0) return -1;
  return write_through(block, table, key, record, code, claimed_new);
}

int sql_delete_row(query_block& block, table_ref& table, STR key, int& code) {
  code = 0;
  if (table_is_view(table)) {
    ViewRows* views = plugged_view_rows();
    return views ? views->delete_row(block, table, key, code) : -1;
  }
  const SqlRowCause cause = cause_of(block, table);
  return DBdelete(*table.open_file, key, 0, &cause) == WriteResult::written ? 0
                                                                            : refused(*table.open_file, code);
}

// A view's key change is its delete and insert, each through the view.
int sql_move_row(query_block&, table_ref& table, STR old_key, STR new_key, STR record, int& code) {
  code = 0;
  if (table_is_view(table)) return 1;
  FDESC& file = *table.open_file;
  WriteRules* rules = write_rules();
  if (!rules || !(file.sql || file.sql_unrestricted)) return 1;
  if (!sql_key_fits(file, new_key)) {
    code = -7;
    return -1;
  }
  if (check_row(table, new_key, code) != 0) return -1;
  int status = 0;
  const std::optional<WriteResult> done = rules->change_key(file, old_key, new_key, record, 0, status);
  if (!done) return 1;
  return done == WriteResult::written ? 0 : refused(file, code);
}

std::string sql_read_row(query_block& block, table_ref& table, STR key, int& status, int lock_mode) {
  status = 1;
  if (table_is_view(table)) {
    ViewRows* views = plugged_view_rows();
    return views ? views->read_row(block, table, key, status, lock_mode) : std::string();
  }
  FDESC& file = *table.open_file;
  TableIsolation& iso = isolation_of(block, table);
  if (lock_mode == 2 && iso.isolation_locks) {
    if (DMLCheckIsolation(&iso, file, key, 0, true, &block) != 0) {
      status = 3;
      return {};
    }
  } else if (lock_mode == 1 && iso.isolation_locks) {
    if (DMLCheckIsolation(&iso, file, key, 1, true, &block) != 0) {
      status = 3;
      return {};
    }
  }
  int read = 0;
  const int said_before = last_message;
  last_message = 0;
  std::string record = DBread(file, key, read);
  if (read != read_status::found && read != read_status::not_found)
    sql_row_unreadable(table, key, said_before);
  if (last_message == 0) last_message = said_before;
  status = read == read_status::found ? 0 : 1;
  if (status != 0 && iso.demote && TX_active) {
    TXDemoteRecordLock(file, key, 0);
    iso.demote = false;
  }
  return status == 0 ? record : std::string();
}

void sql_row_unreadable(const table_ref& table, STR key, int said_before) {
  const int said = last_message;
  if (said != 0) fatal_error(said);
  last_message = said_before;
  fatal(msg::change_row_unreadable, key, table.display_name);
}

std::int64_t sql_key_group(FDESC& file, STR key) {
  if (is_directory_type(file.type)) return 1;
  return group_of(file, key);
}

std::string next_available_key(query_block& block, table_ref& table, bool fail_when_missing) {
  // A view draws its keys from the counter of the table it is built on.
  if (table_is_view(table)) {
    ViewRows* views = view_rows();
    table_ref* base = views ? views->key_table(table) : nullptr;
    return base ? next_available_key(block, *base, fail_when_missing) : std::string();
  }
  FDESC* dictionary = dictionary_of(table);
  if (!dictionary) return {};
  while (true) {
    // The update lock on the counter serialises the allocation; the read waits for it.
    int status = 0;
    const std::string counter = DBReadLock(*dictionary, counter_id, status, lock_request::read_update, true);
    // The lock this process took on an earlier turn, when the number it gave was taken, is met
    // again: the counter is there all the same.
    const bool missing = status != read_lock_status::locked && status != read_lock_status::update_met;
    if (missing && fail_when_missing) {
      int released = 0;
      (void)DBrelease(dictionary->lock, counter_id, released);
      return {};
    }
    std::int64_t n = 1;
    if (!missing) {
      const std::optional<STR> field = dyn_xtract(counter, 2, 0, 0);
      if (field && !field->empty() && intform(*field).is_integer && intform(*field).stop == field->size())
        n = STRtoll(*field);
    }
    std::string next = "X";
    next += mark::field;
    next += numbertoa(n + 1).view();
    int write_status = 0;
    if (DBwrite(*dictionary, counter_id, next, 0, write_status) != WriteResult::written)
      fatal(msg::change_update_violates, table.display_name, counter_id, next);
    const std::string key(numbertoa(n).view());
    int found = 0;
    (void)sql_read_row(block, table, key, found, 1);
    if (found == 1) return key;
  }
}

}  // namespace kestrune
