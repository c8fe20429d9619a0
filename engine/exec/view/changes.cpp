// Changes through a view: the view row is mapped onto its base row, the CHECK OPTION tested, and
// the change made to the base table by the base table's own row operations, so that its
// constraints hold for it as for any other change.

#include <algorithm>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/change/row_change.h"
#include "exec/rows/column_value.h"
#include "exec/view/view_internal.h"

namespace kestrune {

namespace {

// The view's state, when the view takes changes; warning 950113 otherwise.
view_state* updatable_view(table_ref& table) {
  view_state* view = table.view.get();
  if (!view || view->not_updatable || !view->base()) {
    warning(msg::view_not_readable);
    return nullptr;
  }
  return view;
}

// The record of the new view row: the statement's, when the view is the table it changes.
STR new_view_record(query_block& block, const table_ref& table, STR record) {
  const table_ref* target = block.target ? block.target : block.first_table();
  return target == &table ? STR(block.new_record) : record;
}

// The row of `key` that the view's query gave, with the base row it came from: sought back from
// the row the scan has reached, near which the statement left it.
const ViewFetchedRow* fetched_row_of(const view_state& view, STR key) {
  const std::size_t reached = std::min(view.next_row, view.rows.size());
  for (std::size_t at = reached; at-- > 0;)
    if (view.rows[at].key == key) return &view.rows[at];
  for (std::size_t at = reached; at < view.rows.size(); ++at)
    if (view.rows[at].key == key) return &view.rows[at];
  return nullptr;
}

// Writes the base row whose key the mapping may have changed.
int write_base_row(query_block& block, table_ref& base, STR old_key, int& code) {
  const std::string key = base.key, record = base.record;
  if (key == old_key) return sql_update_row(block, base, key, record, code);
  const int claim = sql_claim_new_key(block, base, key);
  if (claim == -2) {
    warning(msg::change_new_key_exists, key);
    return -1;
  }
  if (claim != 0 || sql_delete_row(block, base, old_key, code) != 0) return -1;
  return sql_insert_row(block, base, key, record, code);
}

}  // namespace

int view_claim_new_key(query_block& block, table_ref& table, STR key) {
  view_state* view = updatable_view(table);
  if (!view) return -1;
  const std::string record(new_view_record(block, table, table.record));
  if (view->outermost) {
    std::string unused_key, unused_record;
    if (const int failed = view_default_row(*view, unused_key, unused_record, false)) return failed;
  }
  view->base_mapped[0] = false;
  view_map_copy_values(*view, key, &record, table.key_separator, false);
  if (view_check_option(*view, view->name) != 0) return -1;
  table_ref& base = *view->base();
  return sql_claim_new_key(block, base, base.key);
}

int view_insert_row(query_block& block, table_ref& table, STR /*key*/, STR /*record*/, int& code) {
  code = 0;
  view_state* view = updatable_view(table);
  if (!view) return -1;
  int result = 0;
  table_ref& base = *view->base();
  if (view->base_mapped[0]) {
    result = sql_insert_row(block, base, std::string(base.key), std::string(base.record), code);
    table_release_values(base);
  }
  view_value_slot(*view, 0, 1);
  return result;
}

int view_update_row(query_block& block, table_ref& table, STR key, STR record, int& code) {
  code = 0;
  view_state* view = updatable_view(table);
  if (!view) {
    code = 1;
    return -1;
  }
  table_ref& base = *view->base();
  int swapped = 0;
  const ViewFetchedRow* fetched = nullptr;
  ViewFetchedRow current;
  if (view->keep_aside && key != view->row_key) {
    // The record of an association view's rows is written once the statement has left it: its
    // base row is the one put aside as the next row was read, or the one the view's query gave
    // with that key, while the row the scan has reached stays current. Over another view, the
    // rows below are made current with it.
    if (!base.view && (key == view->kept[0].key || key == view->second_kept[0].key)) {
      swapped = key == view->kept[0].key ? 4 : 6;
      view_value_slot(*view, 0, swapped);
    } else {
      fetched = fetched_row_of(*view, key);
      if (!fetched) {
        warning(msg::view_row_missing);
        code = 1;
        return -1;
      }
      current = {view->row_key, view->row_record, {base.key, base.record}};
      view_row_current(*view, *fetched);
    }
  }
  view_value_slot(*view, 0, 3);
  view->base_mapped[0] = false;
  const std::string view_record(record);
  view_map_copy_values(*view, key, &view_record, table.key_separator, false);
  int result = 0;
  if (view_check_option(*view, view->name) != 0) {
    code = 1;
    result = -1;
  } else if (view->base_mapped[0]) {
    result = write_base_row(block, base, view->old[0].key, code);
  }
  view_value_slot(*view, 0, 1);
  if (swapped) view_value_slot(*view, 0, swapped);
  if (fetched) view_row_current(*view, current);
  table_release_values(base);
  return result;
}

int view_delete_row(query_block& block, table_ref& table, STR /*key*/, int& code) {
  code = 0;
  view_state* view = updatable_view(table);
  if (!view) {
    code = 1;
    return -1;
  }
  table_ref& base = *view->base();
  return sql_delete_row(block, base, std::string(base.key), code);
}

std::string view_read_row(query_block& block, table_ref& table, STR key, int& status, int lock_mode) {
  status = 1;
  view_state* view = table.view.get();
  if (!view || !view->key_readable || !view->base()) {
    warning(msg::view_not_keyed, view ? STR(view->name) : STR(table.display_name));
    return {};
  }
  table_ref& base = *view->base();
  if (view->keep_aside) view_value_slot(*view, 0, lock_mode == 2 ? 7 : 5);
  view_map_copy_values(*view, key, nullptr, table.key_separator, true);
  const std::string base_key = base.key;
  std::string record = sql_read_row(block, base, base_key, status, lock_mode);
  if (status != 0) return {};
  base.key = base_key;
  base.record = std::move(record);
  table_release_values(base);
  if (view_check_option(*view, "") != 0) {
    status = 1;
    return {};
  }
  if (view_row_build(*view, true) != 0) {
    status = 1;
    return {};
  }
  return std::move(view->row_record);
}

}  // namespace kestrune
