// Counting and selecting ids without the row loop.

#include "exec/rows/run/fast_paths.h"

#include <chrono>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/rows/column_value.h"
#include "exec/rows/row_sort.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/run_state.h"
#include "file/descriptor.h"
#include "file/file_latches.h"
#include "file/header.h"
#include "file/header_io.h"
#include "record/scan.h"
#include "record/select/select.h"

namespace kestrune {

namespace {
// The SQL flags' mark of a file whose header holds a record count.
constexpr std::uint32_t count_stats_mark = 0x20;
}  // namespace

namespace {

bool plain_selection(const query_block& block) {
  const table_ref* first = block.first_table();
  if (!first || block.tables.size() != 1 || block.where || block.having || block.grouping != 0) return false;
  for (const RestrictionEntry& entry : block.restrictions)
    if (entry.condition) return false;
  if (first->restriction || first->on_condition || !first->explicit_ids.empty()) return false;
  // The parts of a distributed file and the rows of a view are no records of the file itself.
  if (first->open_file &&
      (first->open_file->type == DBTYPE::DISTRIBUTED || first->open_file->type == DBTYPE::VIEW))
    return false;
  return block.first_limit == 0 && block.sample_interval <= 1;
}

// Scans the keys of `table`, handing each to `take`.
template <class F>
void scan_keys(table_ref& table, bool keys_only, F take) {
  if (!table.open_file) return;
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  for (int r = DBscan(*table.open_file, scan_mode::start, key, record, scan_flag::no_key_buffer, keys_only,
                      count, &state);
       r == scan_result::key; r = DBscan(*table.open_file, scan_mode::next, key, record,
                                         scan_flag::no_key_buffer, keys_only, count, &state))
    take(key, record);
  state.end();
}

bool bare_key(const SortKey& key) {
  return key.binding && key.binding->desc.field_number == 0 && key.binding->desc.correlative.empty() &&
         key.binding->desc.key_part == 0;
}

}  // namespace

bool count_shortcut_allowed(const query_block& block) {
  if (!plain_selection(block)) return false;
  const char letter = block.first_table()->access_method;
  return letter == 'F' || letter == 'S' || letter == 0;
}

bool select_shortcut_allowed(const query_block& block) {
  if (!plain_selection(block) || !block.output_columns.empty()) return false;
  if (block.stmt && block.stmt->modes.search) return false;
  const char letter = block.first_table()->access_method;
  if (letter != 'F' && letter != 0) return false;
  for (const SortKey& key : block.sort_keys)
    if (!bare_key(key)) return false;
  return true;
}

bool sql_count_star_allowed(const query_block& block) {
  if (block.output_columns.size() != 1 || !block.sort_keys.empty() || block.distinct) return false;
  const column_spec& only = *block.output_columns.front();
  if (!only.column || only.column->set_function != query_token::count_star) return false;
  if (!plain_selection(block) || !block.first_table()->association.empty()) return false;
  const char letter = block.first_table()->access_method;
  return letter == 'F' || letter == 0;
}

std::int64_t query_count_ids(query_block& block) {
  table_ref& table = *block.first_table();
  std::int64_t count = 0;
  if (table.input_list && table.input_list->state == ListState::active) {
    std::string id;
    while (readnext(*table.input_list, id) == 0) {
      int status = 0;
      DBprobe(*table.open_file, id, status);
      if (status == 0)
        ++count;
      else
        warning(msg::exec_id_not_on_file, id);
    }
    return count;
  }
  scan_keys(table, true, [&](STR, STR) { ++count; });
  FDESC& file = *table.open_file;
  // The count is kept for a local hashed or dynamic file; an SQL statement keeps it only for a
  // file that has been counted before.
  const bool keeps = is_grouped_type(file.type) && !file.lock.remote &&
                     (!sql_mode(block) || (file.sql_flags & count_stats_mark));
  if (keeps) (void)file_count_stats_write(file, count);
  return count;
}

int file_count_stats_write(FDESC& file, std::int64_t count) {
  for (const int field : {header_field::sql_time, header_field::sql_flags, header_field::sql_value})
    if (!field_position(file.layout, field)) fatal(msg::header_field_missing, field);
  const HeaderLatch latch(file, {});
  if (!latch.held()) return 0;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The flags are taken as the header holds them: their item-stamp bits stay, and so does bit 3
  // (changed since marked), since a process that has set it once does not set it again.
  const std::optional<std::int64_t> stored = read_header_field(file, file.handle, header_field::sql_flags);
  if (!stored) return 0;
  const std::uint32_t flags = static_cast<std::uint32_t>(*stored) | count_stats_mark;
  if (write_header_field(file, file.handle, header_field::sql_time, now))
    file.sql_time = static_cast<std::uint32_t>(now);
  if (write_header_field(file, file.handle, header_field::sql_flags, flags)) file.sql_flags = flags;
  if (write_header_field(file, file.handle, header_field::sql_value, count)) file.sql_value = count;
  return 0;
}

std::int64_t query_select_ids(query_block& block, table_ref& table) {
  StatementRun& run = statement_of(block);
  std::int64_t count = 0;
  const QueryNodePtr& restriction = table.restriction;
  std::unique_ptr<RowSort> sort;
  if (!block.sort_keys.empty()) {
    std::vector<bool> right, descending;
    for (const SortKey& key : block.sort_keys) {
      right.push_back(key.binding && key.binding->desc.justification == 'R');
      descending.push_back(key.descending);
    }
    sort = std::make_unique<RowSort>(std::move(right), std::move(descending));
  }
  scan_keys(table, !restriction, [&](STR key, STR record) {
    if (restriction) {
      table.key.assign(key);
      table.record.assign(record);
      table_release_values(table);
      if (eval_predicate(block, restriction.get(), {}, false, true) != Truth::true_) return;
    }
    ++count;
    if (sort) {
      std::vector<std::string> keys(block.sort_keys.size(), std::string(key));
      sort->add(keys, key);
    } else if (run.output_list) {
      SELappend(*run.output_list, key);
    }
  });
  if (restriction) table.key.clear(), table.record.clear();
  if (sort)
    for (const std::string& id : sort->finish())
      if (run.output_list) SELappend(*run.output_list, id);
  return count;
}

}  // namespace kestrune
