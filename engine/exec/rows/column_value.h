#pragma once
// The value of a column for the current row of its table: worked out once a row from the
// table's current key and record and cached in the column's binding until the row changes.

#include <string>

#include "base/str.h"
#include "query/model/block.h"

namespace kestrune {

/// Location numbers with a meaning of their own.
namespace column_location {
inline constexpr int key = 0;
inline constexpr int record_counter = 9998;
inline constexpr int record_length = 9999;
}  // namespace column_location

/// Evaluates an I-descriptor or a correlative chain for a query; the I-descriptor code plugs it
/// in. Absent, a column that needs one is fatal 950401.
class QueryItemCode {
 public:
  virtual ~QueryItemCode() = default;
  virtual std::string eval_itype(const column_binding& binding, STR key, STR record, bool expression) = 0;
  virtual std::string apply_correlatives(const column_binding& binding, STR key, STR record, STR value) = 0;
};
void set_query_item_code(QueryItemCode* code);

/// The value of `binding` for the current row of its table, cached in the binding. With `expr`
/// (a value expression that is not a leaf of this binding) the value is the expression's. The
/// view stays valid until the binding's value is released.
STR query_column_value(query_block& block, column_binding& binding, const query_column* expr = nullptr);
/// The same value copied into `out`. A stored field or key that the binding does not hold yet
/// is copied from where it lies in the row, without being kept in the binding: a later reader
/// takes it from the row again.
void query_column_value_into(query_block& block, column_binding& binding, std::string& out);

/// The same value as a view. A stored field or key that the binding does not hold yet is seen
/// where it lies in the row, without being kept in the binding: the view then stays valid until
/// the table's row changes.
STR query_column_view(query_block& block, column_binding& binding);

/// Whether a leaf's value for the row is its binding's (`query_column_value`). CURRENT_DATE,
/// CURRENT_TIME and @ASSOC_ROW are bound to hold no value: the leaf itself is evaluated.
bool leaf_reads_binding(const query_column& leaf);

/// Whether the last value asked for came from a column justified 'L' or 'U'.
bool last_value_left_justified();

/// Releases one binding's cached value (constants keep theirs).
void qcol_release_value(column_binding& binding);
/// Releases the cached values of every column of `table`.
void table_release_values(table_ref& table);
/// Releases the cached values of the block's own bindings (expressions, markers).
void block_release_values(query_block& block);

/// The number of values (value-mark separated; 0 when empty) of the largest of the bindings'
/// values for the current row. The shorter values of tables whose empty values read as null are
/// released, to be padded to the depth the caller sets from the result.
int qcols_max_values(query_block& block, const std::vector<column_binding*>& bindings);

/// `value` with each empty element made the null value and null values appended until it has
/// `depth` values.
std::string qcol_pad_values(STR value, int depth);

/// The one-byte null value.
STR sql_null();
/// Whether `value` is exactly the null value.
bool is_sql_null(STR value);

}  // namespace kestrune
