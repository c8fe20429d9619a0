#pragma once
// Query columns: the value node of every query. A column is a dictionary field, a literal, a
// parameter marker, USER, CURRENT_DATE or CURRENT_TIME, a subquery, or an operator or function
// applied to other columns. The grammar's actions make them; condition trees, output columns,
// sort keys and SQL row changes hold them; the executor reads their values.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/str.h"
#include "base/values/var.h"
#include "query/model/dict_item.h"
#include "query/model/sql_types.h"
#include "query/model/tokens.h"

namespace kestrune {

struct query_block;
struct query_column;
struct QueryStatement;
struct table_ref;
struct AKDESC;

/// Columns are shared: a column held by two trees (an IN list and the leaf that reads it, a
/// column in the select list and in ORDER BY) has two references, and the last release frees it.
using ColumnPtr = std::shared_ptr<query_column>;

/// The index information of a column: the single-part index that serves it, and whether a
/// multi-part index contains it. Filled by the index look-ups of the executor.
struct ColumnIndexInfo {
  const AKDESC* single = nullptr;
  bool in_multipart = false;
};

/// The one shared record for each distinct column of a table (or each constant, marker or
/// expression of a block). Every column that refers to the same field of the same table points to
/// the same binding, which carries the field's definition, its index information and, while a
/// row is processed, its cached value. Owned by its table's column list or its block's binding
/// list; columns and condition leaves point to it.
struct column_binding {
  table_ref* table = nullptr;  // null for block-level bindings
  char ref_kind = 0;           // `ref_kind`: 'C', 'D', 'E', 'F', 'P'
  dict_item_desc desc;         // the definition, taken over from the descriptor
  char value_mode = 'S';       // 'M' or 'S'; 'S' also under the association key override
  bool owned = false;          // a constant: its cached value goes with the binding
  std::int32_t assoc_key_position = 0;
  bool pick = false;  // delivers the value at its exploded table's value position
  ColumnIndexInfo index;
  std::vector<const AKDESC*> multipart_indexes;  // the multi-part indexes that contain it
  // Per-row state of the executor.
  VAR value;                     // the cached value of the current row
  bool value_current = false;    // `value` belongs to the current row
  std::string picked;            // the picked value of the current position
  std::int32_t picked_at = 0;    // the value position `picked` belongs to; 0 none
  std::string substitute_value;  // a value the optimiser binds in place of the row's

  std::int32_t field_number() const { return desc.field_number; }
  STR association() const { return desc.association; }
  bool multivalued() const { return value_mode == 'M'; }
};

/// The parser's record of a resolved dictionary name.
struct field_ref {
  std::string name;
  std::string record;           // the dictionary (or VOC) record
  bool from_voc = false;        // the record came from the VOC rather than the dictionary
  bool resolved_outer = false;  // resolved in an enclosing block
  query_block* resolved_block = nullptr;
  table_ref* scope = nullptr;  // the table in whose dictionary the name was found
  std::array<bool, query_token::qualifier_count> qualifiers{};  // NONULLS, MIN, MAX, ENUM, TRANSPORT
  std::string qualifier_text;                                   // such a qualifier as written
};

/// `query_column::node_class`.
namespace column_class {
inline constexpr std::int16_t op = 1;
inline constexpr std::int16_t leaf = 2;
}  // namespace column_class

/// Leaf kinds (`query_column::kind` of a leaf; an operator node holds its token there).
namespace column_kind {
inline constexpr std::int32_t field = 'F';
inline constexpr std::int32_t text_literal = 'L';
inline constexpr std::int32_t literal = 'N';  // a literal whose class follows from its text
inline constexpr std::int32_t runtime = 'R';  // hint 'T' CURRENT_TIME, 'D' CURRENT_DATE, 'N' @ASSOC_ROW
inline constexpr std::int32_t user = 'U';
inline constexpr std::int32_t subquery = 'Q';
inline constexpr std::int32_t marker = 'P';
inline constexpr std::int32_t explicit_id = 'E';  // hint 'B' for a bit or hex string, else 'L'
}  // namespace column_kind

/// The parameter record of a parameter marker leaf. Its class is set by the marker typing of the
/// statement checks.
struct MarkerParam {
  std::int32_t number = 0;  // 1, 2, ... in order of appearance
  char escape = 0;          // the ESCAPE character of LIKE ? ESCAPE 'c'; 0 none
  ValueClass data_class = ValueClass::text;
  bool typed = false;
};

/// The bit of `query_column::set_flags` that DISTINCT sets.
inline constexpr std::uint32_t set_function_distinct = 1;

/// A value node. Operands and list links are owned references; `binding`, `subquery_block` and
/// `resolved_block` point into the statement, which outlives its columns.
struct query_column {
  ColumnPtr left;   // first operand (the string of SUBSTRING, TRIM, UPPER ...)
  ColumnPtr right;  // second operand; SUBSTRING: a node whose operands are the start and the length (none
                    // without FOR); IN list: next literal
  column_binding* binding = nullptr;
  std::int16_t node_class = column_class::leaf;
  std::int32_t kind = 0;          // leaf letter (`column_kind`) or operator token (`query_token`)
  std::int32_t field_number = 0;  // -1 for an I-descriptor
  bool from_voc = false;
  ValueClass data_class = ValueClass::text;
  bool resolved_outer = false;
  bool needs_conversion = false;  // values are in external form and must be input-converted
  bool is_float = false;
  bool is_number = false;
  bool key_only = false;  // the record key without correlative: no record read needed
  bool single_valued = false;
  bool right_justified = false;
  std::int32_t set_function = 0;  // the set function this column feeds (`query_token::sum` ...)
  std::string conversion;
  std::string text;         // name, literal text (internal form for dates, times, bits), user, CAST format
  std::string alias;        // AS name
  std::string dict_record;  // a field's own dictionary record: its binding may be another item's of the field
  std::string item_heading, item_format;  // and that item's heading, format and display width
  std::int32_t item_width = 0;
  query_block* subquery_block = nullptr;  // kind 'Q'
  query_block* resolved_block = nullptr;
  ColumnIndexInfo index_info;
  std::string field_id_text;  // the field's name
  ColumnPtr arg_a;            // next item of an INSERT VALUES list
  ColumnPtr arg_b;            // next element of a multivalued value list < ... >
  bool value_list = false;    // the first element of a list written between < and >, even of one value
  std::string source_text;    // a converted literal as written
  sql_type_code sql_type = sql_type_code::none;
  std::int32_t sql_length = 0;
  std::int16_t sql_scale = 0;
  // The evaluator's fields: zero when a column is made.
  std::shared_ptr<MarkerParam> parameter;
  std::uint32_t set_flags = 0;  // set_function_distinct
  struct Accumulator {
    bool empty = true;  // no value yet
    bool unset = true;  // MIN, MAX and TRANSPORT: nothing taken yet, apart from "empty"
    std::int64_t count = 0, rows = 0, calls = 0, shares = 0;
    std::string number;  // the running number (decimal text or scaled integer)
    // SUM and AVG keep a running number that their text would show exactly as a double, and
    // make the text of the number and of the result only when they are asked for.
    double total = 0;             // the running number, when `total_held`
    bool total_held = false;      // `number` is behind `total`
    double pending = 0;           // the result, when `result_pending`
    bool result_pending = false;  // `result` is behind `pending`
    std::string result;
    bool exact = false;
    bool internal_form = false;  // the result is in internal (stored) form
    ValueClass count_class = ValueClass::text;
    std::shared_ptr<void> distinct_values;  // the DISTINCT tree of the executor
  } acc;
  // While GROUP BY by hash takes its rows, the accumulator of the current row's group, which
  // the groups own; null otherwise. The evaluator steps and reads `current_acc()`.
  Accumulator* group_acc = nullptr;
  Accumulator& current_acc() { return group_acc ? *group_acc : acc; }
  const Accumulator& current_acc() const { return group_acc ? *group_acc : acc; }
  std::string value_ref;  // the evaluated value of the current row

  query_column() = default;
  query_column(const query_column&) = delete;
  query_column& operator=(const query_column&) = delete;
  /// Releases long operand and list chains without recursion.
  ~query_column();

  bool is_leaf() const { return node_class == column_class::leaf; }
  bool is_operator(std::int32_t token) const { return node_class == column_class::op && kind == token; }
};

/// Gives each parameter marker of `column` (a leaf, or operands of operators from left to right)
/// the class its context asks for, with its floating flag and scale; a marker typed before keeps
/// its class unless `reset`. In date arithmetic a marker after a date operand and MINUS takes the
/// date's class, and any other operand after a date is an integer (a number of days).
void marker_type_bind(query_column* column, ValueClass cls, bool is_float, int scale, bool reset);
/// The markers of a list of values (linked along `right`) take the class of what they meet.
void marker_list_type(query_column* list, ValueClass cls, bool is_float, int scale);

/// Finds the index information of a new field binding; the index look-ups of the executor plug
/// it in. Absent: no column is served by an index.
using ColumnIndexFinder = void (*)(table_ref& table, column_binding& binding);
void set_column_index_finder(ColumnIndexFinder finder);

/// Finds or makes the binding for `desc`: fields and catalog columns in the table's column list,
/// constants in the block's binding list; markers and expressions always get a new one.
/// `created` tells which. The binding takes the descriptor over.
column_binding* qcol_scope(query_block& block, table_ref* table, dict_item_desc desc, bool& created);
/// Whether `binding` already stands for the column `desc` describes.
bool column_binding_matches(const column_binding& binding, const dict_item_desc& desc);

/// Makes a leaf. `ref` is the resolved field (kind 'F'); `subquery` the block of kind 'Q';
/// `hint` the class letter of a literal ('B', 'D', 'I', 'L', 'N', 'T', or 0 to classify its
/// text). A bit string's text begins with its prefix letter (B or X), then its digits. A field's binding is
/// found or made in its scope table, others in the block under construction. A literal that does not convert
/// keeps its text after warning 20198.
ColumnPtr qcol_make(QueryStatement& statement, const field_ref* ref, query_block* subquery, STR text,
                    std::int32_t kind, char hint);

/// What `expr_result_type` and `literal_classify` decide about a value.
struct value_type {
  ValueClass data_class = ValueClass::text;
  bool is_number = false;
  bool is_float = false;
  char justification = 0;
  bool classified = false;  // false: no class is set (CAST to NCHAR, NVARCHAR, BIT)
  sql_type_code sql_type = sql_type_code::none;
  std::int32_t sql_length = 0;
  std::int16_t sql_scale = 0;
  std::string conversion;
};

/// Result of typing an operator node.
enum class TypeStatus { valid = 0, incompatible = 1, other_association = 2 };

/// The type of `left op right` (either may be null; a function or unary operator has no left).
/// `cast_target` is the type of a CAST. May turn an operand into a time (`I + T`) or floating.
value_type expr_result_type(query_column* left, std::int32_t op, query_column* right, TypeStatus& status,
                            const SqlTypeRecord* cast_target);

/// The class of a literal from its text: empty, integer, decimal, floating, date, time or text.
value_type literal_classify(const QueryStatement& statement, STR text, std::int32_t kind);

/// The second operand of SUBSTRING: one node whose operands are the start and the length (null
/// without FOR), so that neither takes the place of an operand of the other (a start such as -1
/// or K + 1 is an operator with operands of its own).
ColumnPtr qcol_substring_arguments(ColumnPtr start, ColumnPtr length);
/// Makes an operator or function node over `left` and `right` (which pass to the node); null
/// after warning 950042, 950119, 950144, 950158, 950228 or 930107.
ColumnPtr qcol_expr_new(QueryStatement& statement, ColumnPtr left, std::int32_t op, ColumnPtr right,
                        const SqlTypeRecord* cast_target);

/// Turns the text literals of a value list (along `arg_b`) back into the text as written.
void qcol_literals_restore(query_column* first);

/// Marks an arithmetic expression, and the arithmetic below it, as floating.
void qcol_make_float(query_column* column);

/// Releases one reference (the column stays while another holder has it).
inline void qcol_free(ColumnPtr& column) { column.reset(); }

}  // namespace kestrune
