// The views plugged into the query front end, the row engine and the row changes.

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "exec/change/view_rows.h"
#include "exec/rows/column_value.h"
#include "exec/rows/run/join.h"
#include "exec/view/view.h"
#include "query/parse/sql_actions.h"

namespace kestrune {

namespace {

class ViewsRows : public ViewRows {
 public:
  int claim_new_key(query_block& block, table_ref& view, STR key) override {
    return view_claim_new_key(block, view, key);
  }
  int update_row(query_block& block, table_ref& view, STR key, STR record, int& code) override {
    return view_update_row(block, view, key, record, code);
  }
  int insert_row(query_block& block, table_ref& view, STR key, STR record, int& code) override {
    return view_insert_row(block, view, key, record, code);
  }
  int delete_row(query_block& block, table_ref& view, STR key, int& code) override {
    return view_delete_row(block, view, key, code);
  }
  std::string read_row(query_block& block, table_ref& view, STR key, int& status, int lock_mode) override {
    return view_read_row(block, view, key, status, lock_mode);
  }
  table_ref* key_table(table_ref& view) override { return view.view ? view.view->base() : nullptr; }
  bool rows_remade_by_key(table_ref& view) override {
    return view.view && view_rows_remade_by_key(*view.view);
  }
  std::string row_base_keys(table_ref& view) override {
    return view.view ? view_row_base_keys(*view.view) : std::string();
  }
  bool row_remake(table_ref& view, STR keys) override {
    if (!view.view || !view_row_remake(*view.view, keys)) return false;
    view.key = view.view->row_key;
    view.record = view.view->row_record;
    view.null_row = false;
    table_release_values(view);
    return true;
  }

  // The columns an UPDATE sets must lie in the base table, and be ones the user may update
  // there (950195, 950131).
  int set_list_check(query_block& block, table_ref& view) override {
    if (view.view && view.view->not_updatable) {
      warning(msg::view_not_readable);
      return -1;
    }
    for (const ColumnPtr& target : block.set_list) {
      if (!target || !target->binding) continue;
      std::string unused;
      if (get_column_default(designation_of(*target->binding), target->text, view, unused,
                             query_stmt_kind::update) != 0)
        return -1;
    }
    return 0;
  }

  // The value would be lost: the view has no base column to carry it to.
  int insert_column_check(table_ref& view, const column_binding& column, STR name) override {
    std::string unused;
    if (get_column_default(designation_of(column), name, view, unused, query_stmt_kind::insert_values) == 0)
      return 0;
    warning(msg::view_column_derived, name);
    return -1;
  }

 private:
  static ColumnDesignation designation_of(const column_binding& column) {
    if (column.desc.key_part > 0) return {-1, column.desc.key_part};
    return {column.field_number(), 0};
  }
};

ViewsRows views_rows;

}  // namespace

void plug_views() {
  set_view_table_rights(&sql_check_privilege);
  set_view_rows(&views_rows);
  set_view_row_fetch(&view_cursor_fetch);
}

}  // namespace kestrune
