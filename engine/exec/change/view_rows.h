#pragma once
// The rows of an SQL view as the row changes reach them: every change and keyed read of a view's
// row goes through the view onto its base table. The views plug themselves in (`plug_views`);
// with none plugged, a view's row cannot be changed or read, and each call refuses.

#include <string>

#include "base/str.h"

namespace kestrune {

struct column_binding;
struct query_block;
struct table_ref;

class ViewRows {
 public:
  virtual ~ViewRows() = default;
  /// As `sql_claim_new_key`, `sql_update_row`, `sql_insert_row`, `sql_delete_row` and
  /// `sql_read_row`, for a table that is a view.
  virtual int claim_new_key(query_block& block, table_ref& view, STR key) = 0;
  virtual int update_row(query_block& block, table_ref& view, STR key, STR record, int& code) = 0;
  virtual int insert_row(query_block& block, table_ref& view, STR key, STR record, int& code) = 0;
  virtual int delete_row(query_block& block, table_ref& view, STR key, int& code) = 0;
  virtual std::string read_row(query_block& block, table_ref& view, STR key, int& status, int lock_mode) = 0;
  /// The table whose counter gives the view's new keys; null when it has none.
  virtual table_ref* key_table(table_ref& view) = 0;
  /// Whether each row of the view can be made current again from the keys of its base rows,
  /// so that a statement may decide its rows before it changes them.
  virtual bool rows_remade_by_key(table_ref& view) = 0;
  /// The keys of the base rows under the view's current row, down to the table.
  virtual std::string row_base_keys(table_ref& view) = 0;
  /// Makes the view row of `keys` (from `row_base_keys`) current again, its base rows read
  /// afresh from the table: the view's key and record are set. False when the table's row is
  /// gone.
  virtual bool row_remake(table_ref& view, STR keys) = 0;
  /// Every column an UPDATE through the view sets must lie in the base table and be one the
  /// user may update there. 0, or -1 after the message.
  virtual int set_list_check(query_block& block, table_ref& view) = 0;
  /// A column that an INSERT through the view gives a value must lie in the base table: 0, or
  /// -1 after the message when the view works the column out.
  virtual int insert_column_check(table_ref& view, const column_binding& column, STR name) = 0;
};

void set_view_rows(ViewRows* rows);
/// The plugged views; null when none are.
ViewRows* view_rows();
/// The plugged views; null after warning `view_not_readable` when none are.
ViewRows* plugged_view_rows();

}  // namespace kestrune
