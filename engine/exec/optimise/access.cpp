// Explicit ids from the selection, index lists for single-table conditions, row estimates.

#include "exec/optimise/access.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/text_locale.h"
#include "base/records/dynamic_array.h"
#include "base/text/collate.h"
#include "base/text/pattern.h"
#include "base/text/string_functions.h"
#include "exec/optimise/explain.h"
#include "exec/optimise/table_plan.h"
#include "exec/rows/column_value.h"
#include "exec/rows/mv_compare.h"
#include "exec/rows/run/predicate.h"
#include "exec/rows/run/record_filter.h"
#include "exec/rows/run/run_state.h"
#include "file/descriptor.h"
#include "file/open/index_map.h"
#include "file/open/records.h"
#include "record/index/index_info.h"
#include "record/select/select.h"
#include "sqlcat/area.h"
#include "sqlcat/lookup.h"
#include "txn/transaction.h"

namespace kestrune {

// A number on either side compares by value, which a key of whole numbers is stored as; two
// texts compare as the collation in force orders them.
bool collation_decides(const query_column* a, const query_column* b) {
  if ((a && a->is_number) || (b && b->is_number)) return false;
  const Collation* collation = current_collation();
  return collation != nullptr && collation->active();
}

namespace {

bool is_literal(const query_column* column) {
  return column && column->is_leaf() &&
         (column->kind == column_kind::text_literal || column->kind == column_kind::literal);
}

// A statement parameter compared as text: its value is bound before each run.
bool is_text_parameter(const query_column* column) {
  return column && column->is_leaf() && column->kind == column_kind::marker && column->binding &&
         !column->is_number && (!column->needs_conversion || column->conversion.empty());
}

// The key of an SQL table of whole numbers, held as their integer text (no conversion, or "MD0"):
// its right justification orders keys but leaves a key equal to one text alone.
bool is_whole_number_key(const table_ref& table, const query_block& block, const query_column* key) {
  // Only an SQL table's writes are sure to store its keys so: a program may write "05" to a file.
  if (!key || !key->binding || column_table(block, key) != &table || !table.open_file ||
      !table.open_file->sql)
    return false;
  const dict_item_desc& desc = key->binding->desc;
  return key->is_number && key->data_class == ValueClass::integer && desc.field_number == 0 &&
         (desc.conversion.empty() || desc.conversion == "MD0") && desc.correlative.empty() &&
         desc.item_type != 'I';
}

// A statement parameter compared with a key of whole numbers: the value bound at each run is made
// canonical, as such keys are stored, before it names a record (`primary_key_first`).
bool is_whole_number_key_parameter(const query_column* column) {
  return column && column->is_leaf() && column->kind == column_kind::marker && column->binding &&
         column->is_number && column->data_class == ValueClass::integer &&
         (!column->needs_conversion || column->conversion.empty());
}

// The values of an IN list: literals, and parameters whose text is the value bound to them at
// each run. Null when one is neither.
std::optional<std::vector<ColumnPtr>> in_list_values(const query_node& leaf) {
  std::vector<ColumnPtr> values;
  for (ColumnPtr item = leaf.list_col; item; item = item->right) {
    if (!is_literal(item.get()) && !is_text_parameter(item.get())) return std::nullopt;
    values.push_back(item);
  }
  return values;
}

// The values a conjunct gives for `table`'s key, or none.
std::optional<std::vector<ColumnPtr>> key_values(const query_block& block, const table_ref& table,
                                                 const query_node& leaf) {
  if (!leaf.is_leaf()) return std::nullopt;
  const auto keyed = [&](const query_column* c) {
    return column_table(block, c) == &table && is_key_column(c);
  };
  if (leaf.op == pred_op::equal) {
    if (collation_decides(leaf.left_col.get(), leaf.right_col.get())) return std::nullopt;
    if (keyed(leaf.left_col.get()) && is_literal(leaf.right_col.get()))
      return std::vector<ColumnPtr>{leaf.right_col};
    if (keyed(leaf.right_col.get()) && is_literal(leaf.left_col.get()))
      return std::vector<ColumnPtr>{leaf.left_col};
  }
  // NOT IN never reaches here as a list of keys: only a plain IN selects by its values.
  if (leaf.op == pred_op::in_list && keyed(leaf.left_col.get())) {
    for (const query_column* item = leaf.list_col.get(); item; item = item->right.get())
      if (collation_decides(leaf.left_col.get(), item)) return std::nullopt;
    return in_list_values(leaf);
  }
  return std::nullopt;
}

// A column of an enclosing block's row: its value is fixed while this block runs.
bool is_enclosing_column(const query_block& block, const query_column* column) {
  if (!column || !column->is_leaf() || column->kind != column_kind::field || !column->binding) return false;
  const table_ref* table = column->binding->table;
  if (!table || column_table(block, column)) return false;
  const auto holds = [&](const query_block& b) {
    return std::any_of(b.tables.begin(), b.tables.end(),
                       [&](const std::unique_ptr<table_ref>& t) { return t.get() == table; });
  };
  if (holds(block)) return false;
  for (const query_block* outer = block.parent; outer; outer = outer->parent)
    if (holds(*outer)) return true;
  return false;
}

// The column of the enclosing block, or the statement parameter, that a conjunct equates with
// `table`'s key, or null: its value at each run names the record.
ColumnPtr enclosing_key_value(const query_block& block, const table_ref& table, const query_node& leaf) {
  if (!leaf.is_leaf() || leaf.op != pred_op::equal || leaf.block_mode) return nullptr;
  if (collation_decides(leaf.left_col.get(), leaf.right_col.get())) return nullptr;
  const auto keyed = [&](const query_column* c) {
    return column_table(block, c) == &table && is_key_column(c);
  };
  const auto run_value = [&](const query_column* c) {
    return is_enclosing_column(block, c) || is_text_parameter(c);
  };
  const auto whole_number_run_value = [&](const query_column* key, const query_column* c) {
    return is_whole_number_key(table, block, key) && is_whole_number_key_parameter(c);
  };
  if (keyed(leaf.left_col.get()) && run_value(leaf.right_col.get())) return leaf.right_col;
  if (keyed(leaf.right_col.get()) && run_value(leaf.left_col.get())) return leaf.left_col;
  if (whole_number_run_value(leaf.left_col.get(), leaf.right_col.get())) return leaf.right_col;
  if (whole_number_run_value(leaf.right_col.get(), leaf.left_col.get())) return leaf.left_col;
  return nullptr;
}

// A key part whose value a key made of bytes can name: a right-justified part compares "007"
// equal to "7", as the scan compares it, so the key its bytes make would miss records.
bool part_named_by_bytes(const query_column* column) {
  return !column->is_number && column->binding->desc.justification != 'R';
}

// The parts of a multi-part key, each given by an '=' conjunct with a literal: the one key they
// name, and the conjuncts that named it. None unless every part has one.
std::optional<std::pair<std::string, std::vector<QueryNodePtr*>>> key_from_parts(
    const query_block& block, const table_ref& table, const std::vector<QueryNodePtr*>& slots) {
  const int parts = table.key_part_count;
  if (parts < 2) return std::nullopt;
  std::string key;
  std::vector<QueryNodePtr*> used;
  for (int part = 1; part <= parts; ++part) {
    QueryNodePtr* found = nullptr;
    const query_column* value = nullptr;
    for (QueryNodePtr* slot : slots) {
      const query_node* leaf = slot->get();
      if (!leaf || !leaf->is_leaf() || leaf->op != pred_op::equal || leaf->block_mode) continue;
      for (const bool left : {true, false}) {
        const query_column* column = left ? leaf->left_col.get() : leaf->right_col.get();
        const query_column* other = left ? leaf->right_col.get() : leaf->left_col.get();
        if (column_table(block, column) != &table || column->binding->desc.key_part != part) continue;
        if (!part_named_by_bytes(column) || !is_literal(other) || is_sql_null(other->text)) continue;
        if (collation_decides(column, other)) continue;
        // A value holding the separator would name another record, whose parts differ.
        if (other->text.find(table.key_separator) != std::string::npos) continue;
        found = slot;
        value = other;
      }
      if (found) break;
    }
    if (!found) return std::nullopt;
    if (part > 1) key += table.key_separator;
    key += value->text;
    used.push_back(found);
  }
  return std::pair{key, used};
}

// The parts of a multi-part key, each equated by an '=' conjunct with a statement parameter or a
// column of the enclosing row: the values that make up the key at each run, in part order. None
// unless every part has one.
std::optional<std::vector<ColumnPtr>> key_parts_at_runs(const query_block& block, const table_ref& table,
                                                        const std::vector<QueryNodePtr*>& slots) {
  const int parts = table.key_part_count;
  if (parts < 2) return std::nullopt;
  std::vector<ColumnPtr> values;
  for (int part = 1; part <= parts; ++part) {
    ColumnPtr value;
    for (QueryNodePtr* slot : slots) {
      const query_node* leaf = slot->get();
      if (!leaf || !leaf->is_leaf() || leaf->op != pred_op::equal || leaf->block_mode) continue;
      for (const bool left : {true, false}) {
        const query_column* column = left ? leaf->left_col.get() : leaf->right_col.get();
        const ColumnPtr& other = left ? leaf->right_col : leaf->left_col;
        if (column_table(block, column) != &table || column->binding->desc.key_part != part) continue;
        if (!part_named_by_bytes(column) || !other || other->is_number ||
            collation_decides(column, other.get()))
          continue;
        if (is_text_parameter(other.get()) || is_enclosing_column(block, other.get())) value = other;
      }
      if (value) break;
    }
    if (!value) return std::nullopt;
    values.push_back(std::move(value));
  }
  return values;
}

bool plannable_for_ids(const table_ref& table) {
  if (table.outer_join || table.inquire || !table.explicit_ids.empty() || table.input_list) return false;
  if (!table.open_file || table.open_file->type == DBTYPE::VIEW || table.view) return false;
  return true;
}

// The files whose index lists hold a file's indexes: its own, or each part's of a distributed
// file, which keeps an index of its own on every part.
std::vector<const FDESC*> index_holders(const FDESC& file) {
  if (file.type != DBTYPE::DISTRIBUTED) return {&file};
  std::vector<const FDESC*> parts;
  for (const DistributedPart& part : file.parts)
    if (part.file) parts.push_back(part.file.get());
  return parts;
}

bool is_transaction_written(const table_ref& table) {
  if (table.has_updates) return true;
  if (!table.open_file) return false;
  if (tx_has_changes(*table.open_file)) return true;
  const std::vector<const FDESC*> holders = index_holders(*table.open_file);
  return std::any_of(holders.begin(), holders.end(), [&](const FDESC* part) {
    return part != table.open_file.get() && tx_has_changes(*part);
  });
}

// Writes keep the index in step: one they do not update may miss any record written since it was
// built.
bool maintained(const AKDESC& index) { return index.update == 'Y'; }

// The same expression: the I-descriptor of an index and that of a query's column.
bool same_expression(STR index_item, STR column_item) {
  const auto expression = [](STR item) {
    std::string text(dyn_xtract(item, 2, 0, 0).value_or(STR{}));
    trim(text);
    return text;
  };
  const std::string e = expression(index_item);
  return !e.empty() && e == expression(column_item);
}

// Whether `index` holds, for each record, the values that the selection reads for `binding`:
// those of its stored field, or of its I-descriptor (not a part of the record key, which is
// read from the key). The selection compares a field's values as stored whatever its
// conversion: a literal in external form is converted before it is compared or looked up.
bool holds_values_of(const AKDESC& index, const column_binding& binding) {
  if (!maintained(index) || index.multi != (binding.multivalued() ? 'M' : 'S')) return false;
  const dict_item_desc& desc = binding.desc;
  if (!desc.correlative.empty()) return false;
  if (desc.item_type == 'I')
    return desc.field_number < 0 && desc.key_part == 0 && index.type == 'I' && index_parts(index).empty() &&
           same_expression(index.definition, desc.record);
  return desc.field_number > 0 && index.type != 'I' && index.type != 'C' &&
         index.definition == std::to_string(desc.field_number);
}

bool usable_indexes(const FDESC& file) {
  return !(file.hdr_flags & (index_flag::disabled | index_flag::out_of_step));
}

// The indexes of `file` that a query may read: kept in step by every write, and for a
// distributed file those of its first part that every part has as the same index (the lookups
// through the distributed file then ask each part and unite what they give).
std::vector<const AKDESC*> readable_indexes(const FDESC& file) {
  const std::vector<const FDESC*> holders = index_holders(file);
  std::vector<const AKDESC*> readable;
  if (holders.empty() ||
      !std::all_of(holders.begin(), holders.end(), [](const FDESC* h) { return usable_indexes(*h); }))
    return readable;
  // An index whose file is not open stays a candidate: reading it warns, and the table is scanned.
  const auto kept = [](const AKDESC& index) { return maintained(index); };
  for (const std::unique_ptr<AKDESC>& index : holders.front()->indexes) {
    if (!kept(*index)) continue;
    const bool everywhere = std::all_of(holders.begin() + 1, holders.end(), [&](const FDESC* part) {
      return std::any_of(part->indexes.begin(), part->indexes.end(),
                         [&](const std::unique_ptr<AKDESC>& same) {
                           return same->name == index->name && kept(*same) && index_info_same(*index, *same);
                         });
    });
    if (everywhere) readable.push_back(index.get());
  }
  return readable;
}

// The index of `file` that holds exactly the values of `binding` that the selection compares as
// text, byte for byte, when it can be trusted.
const AKDESC* index_for(const FDESC& file, const column_binding* binding, bool number) {
  if (!binding) return nullptr;
  const dict_item_desc& desc = binding->desc;
  if (number || desc.is_number || desc.justification == 'R') return nullptr;
  for (const AKDESC* index : readable_indexes(file)) {
    if (!holds_values_of(*index, *binding)) continue;
    if (index->file && (index->file->hdr_flags & (index_order::right | index_order::numeric))) continue;
    return index;
  }
  return nullptr;
}

// The index of `file` that holds the values of a numeric or right-justified column, which the
// selection compares by value: such an index is walked value by value, never looked up.
const AKDESC* walked_index_for(const FDESC& file, const query_column& column) {
  const column_binding* binding = column.binding;
  if (!binding) return nullptr;
  const dict_item_desc& desc = binding->desc;
  // Scaled decimals and floating values are compared after a conversion of the stored text.
  if (column.sql_scale > 0 || column.is_float || desc.is_float || column.needs_conversion) return nullptr;
  for (const AKDESC* index : readable_indexes(file)) {
    if (!holds_values_of(*index, *binding)) continue;
    // Records with an empty value are not in such an index, and an empty value counts as 0.
    if (index->empty == 'N') continue;
    return index;
  }
  return nullptr;
}

// A plain decimal number: an optional sign, digits, and an optional point and digits.
bool plain_number(STR text) {
  std::size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool digits = false, point = false;
  for (; at < text.size(); ++at) {
    if (text[at] >= '0' && text[at] <= '9')
      digits = true;
    else if (text[at] == '.' && !point)
      point = true;
    else
      return false;
  }
  return digits;
}

using IdSet = std::vector<std::string>;

IdSet united(const IdSet& a, const IdSet& b) {
  if (a.empty()) return b;
  IdSet out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

IdSet intersected(const IdSet& a, const IdSet& b) {
  IdSet out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// A literal as the selection compares it with a stored text.
std::string stored_form(const query_column& literal) { return comparable_text(literal.text, &literal); }

// When the values of a search are known.
enum class SearchTime : std::uint8_t {
  planning,  // literals only: the indexes are read now
  probing,   // whether a lookup can be made at each run: no index is read
  running,   // one run: statement parameters and the enclosing row have their values
};

struct IndexSearch {
  query_block& block;
  table_ref& table;
  std::string index_name;
  bool inaccessible = false;
  SearchTime time = SearchTime::planning;
  bool probing() const { return time == SearchTime::probing; }
};

// A statement parameter: its value is bound before each run.
bool is_parameter(const query_column* column) {
  return column && column->is_leaf() && column->kind == column_kind::marker && column->binding;
}

// A value known only when the block runs: a statement parameter, or a column of the enclosing
// row. A scaled decimal is left out: the selection compares it after giving it its point.
bool is_run_value(const query_block& block, const query_column* column) {
  if (!is_parameter(column) && !is_enclosing_column(block, column)) return false;
  return column->needs_conversion || column->data_class != ValueClass::number || column->sql_scale <= 0 ||
         column->is_float;
}

// Whether `column` gives the search a value: a literal, or at a run (and when probing for one)
// a run value.
bool is_value(const IndexSearch& search, const query_column* column) {
  return is_literal(column) || (search.time != SearchTime::planning && is_run_value(search.block, column));
}

// The values `column` gives the search, as the selection compares them with the index's
// (`numeric`: as numbers, else in the stored form): a literal's own; at a run a parameter's or
// the enclosing row's, one for each of its values (a multivalued value compares each); when
// probing an empty stand-in. None when it gives no value.
std::optional<std::vector<std::string>> search_values(IndexSearch& search, const query_column* column,
                                                      bool numeric) {
  if (is_literal(column)) return std::vector<std::string>{numeric ? column->text : stored_form(*column)};
  if (!is_value(search, column)) return std::nullopt;
  if (search.probing()) return std::vector<std::string>{std::string()};
  const std::string value(query_column_value(search.block, *column->binding));
  std::vector<std::string> values;
  for (std::size_t start = 0;;) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::subvalue)) ++end;
    std::string one = value.substr(start, end - start);
    values.push_back(numeric ? std::move(one) : comparable_text(std::move(one), column));
    if (end >= value.size()) break;
    start = end + 1;
  }
  return values;
}

// The one value `column` gives the search; none when it gives none or several.
std::optional<std::string> one_value(IndexSearch& search, const query_column* column, bool numeric) {
  std::optional<std::vector<std::string>> values = search_values(search, column, numeric);
  if (!values || values->size() != 1) return std::nullopt;
  return std::move(values->front());
}

// Whether a condition compares with a run value anywhere.
bool mentions_run_value(const query_block& block, const query_node* node) {
  if (!node) return false;
  if (!node->is_leaf())
    return mentions_run_value(block, node->first.get()) || mentions_run_value(block, node->next.get());
  for (const query_column* c : {node->left_col.get(), node->right_col.get(), node->upper_col.get()})
    if (is_run_value(block, c)) return true;
  for (const query_column* item = node->list_col.get(); item; item = item->right.get())
    if (is_run_value(block, item)) return true;
  return false;
}

// The ids of the records whose value of the index is `value`, each once.
std::optional<IdSet> lookup(IndexSearch& search, const AKDESC& index, const std::string& value) {
  if (!index.file) {
    warning(msg::file_reopen_failed, index.name, "the index is not accessible");
    search.inaccessible = true;
    return std::nullopt;
  }
  search.index_name = index.name;
  if (search.probing()) return IdSet{};
  if (value.empty() && index.empty == 'N') return std::nullopt;  // such records are not in it
  IdSet ids = index_key_ids(*search.table.open_file, index.name, value);
  // An entry's ids are most often in this order already.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool satisfies(pred_op op, int order) {
  switch (op) {
    case pred_op::greater: return order > 0;
    case pred_op::greater_equal: return order >= 0;
    case pred_op::less: return order < 0;
    case pred_op::less_equal: return order <= 0;
    default: return order == 0;
  }
}

// The ids of every value of `index` that `keep` accepts.
std::optional<IdSet> walked_ids(IndexSearch& search, const AKDESC& index,
                                const std::function<bool(const std::string&)>& keep) {
  if (!index.file) {
    warning(msg::file_reopen_failed, index.name, "the index is not accessible");
    search.inaccessible = true;
    return std::nullopt;
  }
  search.index_name = index.name;
  if (search.probing()) return IdSet{};
  SELLIST values;
  std::string result;
  index_info_select(*search.table.open_file, result, {}, index.name, &values, index_request::values);
  IdSet ids;
  std::string value;
  while (readnext(values, value) == 0) {
    if (!keep(value)) continue;
    std::optional<IdSet> found = lookup(search, index, value);
    if (!found) {
      SELclose(values);
      return std::nullopt;
    }
    ids = united(ids, *found);
  }
  SELclose(values);
  return ids;
}

// A key range of an index kept in the collating order of text: each bound, when there is one,
// with whether the values equal to it are in the range.
struct KeyRange {
  std::optional<std::string> low, high;
  bool low_included = true, high_included = true;

  bool holds(const std::string& value) const {
    if (low) {
      const int c = comp(value, *low, Justify::left);
      if (c < 0 || (c == 0 && !low_included)) return false;
    }
    if (high) {
      const int c = comp(value, *high, Justify::left);
      if (c > 0 || (c == 0 && !high_included)) return false;
    }
    return true;
  }
};

KeyRange range_of(pred_op op, const std::string& bound) {
  KeyRange range;
  switch (op) {
    case pred_op::greater: range.low_included = false; [[fallthrough]];
    case pred_op::greater_equal: range.low = bound; break;
    case pred_op::less: range.high_included = false; [[fallthrough]];
    case pred_op::less_equal: range.high = bound; break;
    default: range.low = range.high = bound; break;
  }
  return range;
}

// The ids of the values of `index`, kept in the collating order of text, that lie in `range`.
// The index is read from the low bound on; with the bytes as the collating order (national
// language support off) the read ends after the first value at or above the high bound, else
// it runs to the end and the range decides each value. A superset when nulls are among the
// values: the selection decides.
std::optional<IdSet> range_lookup(IndexSearch& search, const AKDESC& index, const KeyRange& range,
                                  const std::function<bool(const std::string&)>& keep = {}) {
  // Records whose value is empty are missing from such an index: it cannot serve a comparison
  // that the empty value satisfies.
  if (index.file && index.empty == 'N' && !search.probing() && range.holds({})) return std::nullopt;
  if (!index.file) {
    warning(msg::file_reopen_failed, index.name, "the index is not accessible");
    search.inaccessible = true;
    return std::nullopt;
  }
  search.index_name = index.name;
  if (search.probing()) return IdSet{};
  std::function<bool(STR)> last;
  if (range.high && !nls_on()) last = [&](STR value) { return comp(value, *range.high, Justify::left) >= 0; };
  const std::optional<std::vector<std::string>> values = index_values_from(
      *search.table.open_file, index.name, range.low ? std::optional<STR>(*range.low) : std::nullopt, last);
  if (!values) return std::nullopt;
  IdSet ids;
  for (const std::string& value : *values) {
    if (!range.holds(value) || (keep && !keep(value))) continue;
    std::optional<IdSet> found = lookup(search, index, value);
    if (!found) return std::nullopt;
    ids = united(ids, *found);
  }
  return ids;
}

// The ids of every value of a walked index that may compare with `bound` as `op` asks, compared
// as the selection compares them. Compared as numbers, a value or bound that is not a plain
// number is kept whatever it is (an empty one counts as 0): the selection decides its records.
std::optional<IdSet> walked_lookup(IndexSearch& search, const AKDESC& index, const ValueComparer& cmp,
                                   pred_op op, const std::string& bound) {
  const std::string against = cmp.numeric && bound.empty() ? "0" : bound;
  return walked_ids(search, index, [&](const std::string& value) {
    if (!cmp.numeric) return satisfies(op, cmp(value, against));
    const std::string number = value.empty() ? "0" : value;
    return !plain_number(number) || !plain_number(against) || satisfies(op, cmp(number, against));
  });
}

// The text that every value a MATCHES pattern matches begins with: a literal between quotes at
// its start, or the characters before its first pattern code (a count: digits and a class letter
// or a range; a dot, which may begin three; a quote or a tilde). None for a pattern of several alternatives
// or without one.
std::optional<std::string> literal_prefix(STR pattern) {
  if (std::any_of(pattern.begin(), pattern.end(), [](char c) { return is_mark_at_least(c, mark::text); }))
    return std::nullopt;
  if (!pattern.empty() && (pattern[0] == '"' || pattern[0] == '\'')) {
    const std::size_t close = pattern.find(pattern[0], 1);
    if (close == STR::npos || close == 1) return std::nullopt;
    return std::string(pattern.substr(1, close - 1));
  }
  const auto digit = [&](std::size_t at) {
    return at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9';
  };
  std::size_t end = 0;
  while (end < pattern.size()) {
    const char c = pattern[end];
    if (c == '"' || c == '\'' || c == '~' || c == '.') break;
    if (digit(end)) {
      // A run of digits is a count when a class letter or a range follows it, else itself.
      std::size_t run = end;
      while (digit(run)) ++run;
      if (run < pattern.size() && STR("AaNnXx-").find(pattern[run]) != STR::npos) break;
      end = run;
      continue;
    }
    ++end;
  }
  if (end == 0) return std::nullopt;
  return std::string(pattern.substr(0, end));
}

// The key range of a pattern's literal beginning: from the text on, below the text whose last
// byte that can be raised is one higher.
std::optional<KeyRange> prefix_range(STR pattern) {
  const std::optional<std::string> prefix = literal_prefix(pattern);
  if (!prefix) return std::nullopt;
  KeyRange range;
  range.low = *prefix;
  std::string high = *prefix;
  while (!high.empty() && static_cast<unsigned char>(high.back()) == 0xFF) high.pop_back();
  if (!high.empty()) {
    high.back() = static_cast<char>(static_cast<unsigned char>(high.back()) + 1);
    range.high = std::move(high);
    range.high_included = false;
  }
  return range;
}

// The ids of the values of the plain field's index that match `pattern` (MATCHES) or sound like
// it (SAID, `pattern` being the sound code), decided as the selection decides them.
std::optional<IdSet> pattern_lookup(IndexSearch& search, const column_binding* binding, pred_op op,
                                    const std::string& pattern) {
  const AKDESC* index = index_for(*search.table.open_file, binding, false);
  if (!index) return std::nullopt;
  const auto keep = [&](const std::string& value) {
    return op == pred_op::matches ? match_pattern(value, pattern) : soundex(value) == pattern;
  };
  // Records with an empty value are missing from such an index.
  if (index->empty == 'N' && !search.probing() && keep("")) return std::nullopt;
  // The values a pattern with a literal beginning matches lie from that text up to the text
  // with its last byte one higher. Only where bytes are the collating order: a locale's order
  // may put a value that begins with the text elsewhere.
  if (op == pred_op::matches && !nls_on())
    if (std::optional<KeyRange> range = prefix_range(pattern))
      return range_lookup(search, *index, *range, keep);
  return walked_ids(search, *index, keep);
}

// The comparer of a leaf that compares `field` with `bound`, as the row engine makes it.
ValueComparer comparer_of(const query_column& field, const query_column& bound) {
  ValueComparer cmp;
  cmp.numeric = field.is_number || bound.is_number;
  cmp.right = !cmp.numeric && field.binding && field.binding->desc.justification == 'R';
  return cmp;
}

pred_op mirrored(pred_op op) {
  switch (op) {
    case pred_op::greater: return pred_op::less;
    case pred_op::greater_equal: return pred_op::less_equal;
    case pred_op::less: return pred_op::greater;
    case pred_op::less_equal: return pred_op::greater_equal;
    default: return op;
  }
}

// A retrieval comparison of a stored field with a constant that no lookup of its bytes serves (an
// order, a number, a right-justified field): the values of the field's index are walked, and a
// value is kept when a record holding it in the field could pass the comparison, decided as the
// scan decides its records. A multivalued field's index holds each value, and a record passes
// when one of them does.
std::optional<IdSet> walked_retrieval_ids(IndexSearch& search, const query_node& leaf) {
  const column_binding* binding = leaf.binding;
  if (!binding || binding->table != &search.table || !search.table.open_file) return std::nullopt;
  const int field = binding->desc.field_number;
  if (field <= 0 || binding->desc.item_type == 'I') return std::nullopt;
  const AKDESC* index = nullptr;
  for (const AKDESC* candidate : readable_indexes(*search.table.open_file))
    if (holds_values_of(*candidate, *binding)) {
      index = candidate;
      break;
    }
  if (!index) return std::nullopt;
  const std::unique_ptr<RecordFilter> filter = RecordFilter::compile(search.block, search.table, &leaf);
  if (!filter) return std::nullopt;
  const std::string before(static_cast<std::size_t>(field - 1), mark::field);
  const auto may_hold = [&](const std::string& value) { return filter->may_pass({}, before + value); };
  // Records with an empty value are missing from such an index.
  if (index->file && index->empty == 'N' && !search.probing() && may_hold({})) return std::nullopt;
  return walked_ids(search, *index, may_hold);
}

// A retrieval comparison of a field with one value, compared as the value is written, or a
// pattern it matches or sounds like.
std::optional<IdSet> retrieval_ids(IndexSearch& search, const query_node& leaf) {
  if (leaf.first || !leaf.conversion.empty() || leaf.substitute_binding) return std::nullopt;
  if (!leaf.binding || leaf.binding->table != &search.table) return std::nullopt;
  if (leaf.op == pred_op::matches || leaf.op == pred_op::said)
    return pattern_lookup(search, leaf.binding, leaf.op, leaf.value);
  if (leaf.op == pred_op::equal && !leaf.right_justified)
    if (const AKDESC* index = index_for(*search.table.open_file, leaf.binding, false))
      return lookup(search, *index, leaf.value);
  if (leaf.op == pred_op::not_equal || !is_comparison(leaf.op)) return std::nullopt;
  return walked_retrieval_ids(search, leaf);
}

// A retrieval '=' of a field with one value that its index decides: the ids the index holds for
// the value are the records the comparison selects.
bool decided_by_lookup(const IndexSearch& search, const query_node* leaf) {
  return leaf && leaf->is_leaf() && !leaf->left_col && !leaf->right_col && leaf->op == pred_op::equal &&
         !leaf->block_mode && !leaf->first && leaf->conversion.empty() && !leaf->right_justified &&
         leaf->binding && leaf->binding->table == &search.table &&
         index_for(*search.table.open_file, leaf->binding, false);
}

// A retrieval SELECT that saves the ids of its one table, unsorted, of every record its selection
// selects: with a selection that its index lookups decide, their ids are its whole output list.
bool output_list_from_lookups(const QueryStatement& statement, const query_block& block) {
  const stmt_block* stmt = block.stmt.get();
  if (statement.sql || !block.is_top() || !stmt || block.tables.size() != 1) return false;
  const bool selects = stmt->kind == query_stmt_kind::select || stmt->kind == query_stmt_kind::sselect;
  return selects && !stmt->modes.search && !(stmt->options & stmt_option::sorted) &&
         block.output_columns.empty() && block.first_limit == 0 && block.sample_interval <= 1 &&
         !block.tables.front()->restriction;
}

// The ids of the values of `field`'s index that compare with `bound` as `op` asks, compared as
// the selection compares them (`cmp`).
std::optional<IdSet> bound_ids(IndexSearch& search, const query_column& field, const query_column& bound,
                               const ValueComparer& cmp, pred_op op) {
  const std::optional<std::string> value = one_value(search, &bound, cmp.numeric);
  if (!value || is_sql_null(*value)) return std::nullopt;
  if (!cmp.numeric)
    if (const AKDESC* index = index_for(*search.table.open_file, field.binding, field.is_number))
      return range_lookup(search, *index, range_of(op, *value));
  if (const AKDESC* index = walked_index_for(*search.table.open_file, field))
    return walked_lookup(search, *index, cmp, op, *value);
  return std::nullopt;
}

bool is_ordering(pred_op op) {
  return op == pred_op::greater || op == pred_op::greater_equal || op == pred_op::less ||
         op == pred_op::less_equal;
}

// The key range of an SQL leaf that compares a column of the searched table, held in an index of
// text, with one text value or two (BETWEEN): the index and the range, or none.
struct IndexedRange {
  const AKDESC* index;
  KeyRange range;
};

std::optional<IndexedRange> leaf_range(IndexSearch& search, const query_node& leaf) {
  if (!leaf.is_leaf() || leaf.block_mode) return std::nullopt;
  const auto own = [&](const query_column* c) { return column_table(search.block, c) == &search.table; };
  const query_column* left = leaf.left_col.get();
  const query_column* right = leaf.right_col.get();
  const query_column* field = nullptr;
  const query_column* bound = nullptr;
  pred_op op = leaf.op;
  if (leaf.op == pred_op::between) {
    if (!own(left) || !is_value(search, right) || !is_value(search, leaf.upper_col.get()))
      return std::nullopt;
    field = left;
    bound = right;
  } else if (is_ordering(leaf.op)) {
    const bool on_left = own(left) && is_value(search, right);
    if (!on_left && !(own(right) && is_value(search, left))) return std::nullopt;
    field = on_left ? left : right;
    bound = on_left ? right : left;
    if (!on_left) op = mirrored(op);
  } else {
    return std::nullopt;
  }
  if (comparer_of(*field, *bound).numeric) return std::nullopt;
  const AKDESC* index = index_for(*search.table.open_file, field->binding, field->is_number);
  if (!index) return std::nullopt;
  const std::optional<std::string> value = one_value(search, bound, false);
  if (!value || is_sql_null(*value)) return std::nullopt;
  if (op != pred_op::between) return IndexedRange{index, range_of(op, *value)};
  const std::optional<std::string> upper = one_value(search, leaf.upper_col.get(), false);
  if (!upper || is_sql_null(*upper)) return std::nullopt;
  KeyRange range;
  range.low = *value;
  range.high = *upper;
  return IndexedRange{index, range};
}

// The range that two ranges of one index have in common.
KeyRange common_range(const KeyRange& a, const KeyRange& b) {
  KeyRange out = a;
  if (b.low) {
    const int c = out.low ? comp(*b.low, *out.low, Justify::left) : 1;
    if (c > 0) {
      out.low = b.low;
      out.low_included = b.low_included;
    } else if (c == 0) {
      out.low_included = out.low_included && b.low_included;
    }
  }
  if (b.high) {
    const int c = out.high ? comp(*b.high, *out.high, Justify::left) : -1;
    if (c < 0) {
      out.high = b.high;
      out.high_included = b.high_included;
    } else if (c == 0) {
      out.high_included = out.high_included && b.high_included;
    }
  }
  return out;
}

// The ids of an SQL leaf that compares a column of the searched table with values.
std::optional<IdSet> sql_leaf_ids(IndexSearch& search, const query_node& leaf) {
  const auto own = [&](const query_column* c) { return column_table(search.block, c) == &search.table; };
  const query_column* left = leaf.left_col.get();
  const query_column* right = leaf.right_col.get();
  if (leaf.op == pred_op::between) {
    // BETWEEN low AND high: the values at or above low that are also at or below high.
    if (!own(left) || !is_value(search, right) || !is_value(search, leaf.upper_col.get()))
      return std::nullopt;
    const ValueComparer cmp = comparer_of(*left, *right);
    if (const std::optional<IndexedRange> range = leaf_range(search, leaf))
      return range_lookup(search, *range->index, range->range);
    std::optional<IdSet> low = bound_ids(search, *left, *right, cmp, pred_op::greater_equal);
    if (!low) return std::nullopt;
    std::optional<IdSet> high = bound_ids(search, *left, *leaf.upper_col, cmp, pred_op::less_equal);
    if (!high) return std::nullopt;
    return intersected(*low, *high);
  }
  if (is_ordering(leaf.op)) {
    const bool on_left = own(left) && is_value(search, right);
    if (!on_left && !(own(right) && is_value(search, left))) return std::nullopt;
    const query_column& field = on_left ? *left : *right;
    const query_column& bound = on_left ? *right : *left;
    return bound_ids(search, field, bound, comparer_of(field, bound), on_left ? leaf.op : mirrored(leaf.op));
  }
  if (leaf.op == pred_op::matches || leaf.op == pred_op::said) {
    // A SAID pattern is its sound code only when written as a literal.
    if (!own(left) || !left->conversion.empty() || !right ||
        (right->needs_conversion && !right->conversion.empty()))
      return std::nullopt;
    if (!is_literal(right) && (leaf.op == pred_op::said || !is_value(search, right))) return std::nullopt;
    const std::optional<std::string> pattern = one_value(search, right, false);
    if (!pattern || is_sql_null(*pattern)) return std::nullopt;
    return pattern_lookup(search, left->binding, leaf.op, *pattern);
  }
  const query_column* column = nullptr;
  std::vector<const query_column*> operands;
  if (leaf.op == pred_op::equal) {
    if (own(left) && is_value(search, right)) {
      column = left;
      operands.push_back(right);
    } else if (own(right) && is_value(search, left)) {
      column = right;
      operands.push_back(left);
    }
  } else if (leaf.op == pred_op::in_list && own(left)) {
    column = left;
    for (const query_column* item = leaf.list_col.get(); item; item = item->right.get()) {
      if (!is_value(search, item)) return std::nullopt;
      operands.push_back(item);
    }
  }
  if (!column || operands.empty()) return std::nullopt;
  // A number on either side is compared by value: such a column's index is walked.
  const bool numeric = column->is_number || std::any_of(operands.begin(), operands.end(),
                                                        [](const query_column* c) { return c->is_number; });
  const AKDESC* index = numeric ? nullptr : index_for(*search.table.open_file, column->binding, false);
  const AKDESC* walked = index ? nullptr : walked_index_for(*search.table.open_file, *column);
  if (!index && !walked) return std::nullopt;
  IdSet ids;
  for (const query_column* operand : operands) {
    const std::optional<std::vector<std::string>> values = search_values(search, operand, numeric);
    if (!values) return std::nullopt;
    for (const std::string& value : *values) {
      if (is_sql_null(value)) continue;  // NULL equals nothing
      std::optional<IdSet> found =
          index ? lookup(search, *index, value)
                : walked_lookup(search, *walked, comparer_of(*column, *operand), pred_op::equal, value);
      if (!found) return std::nullopt;
      ids = ids.empty() ? std::move(*found) : united(ids, *found);
    }
  }
  return ids;
}

// The ids a condition's index lookups give: a superset of the records that satisfy it. None when
// some part of it cannot be served.
std::optional<IdSet> ids_for(IndexSearch& search, const query_node* node) {
  if (!node) return std::nullopt;
  if (node->is_and() && node->first && node->next)
    // Two ranges of one index: one read of it, over the range they have in common.
    if (const std::optional<IndexedRange> a = leaf_range(search, *node->first))
      if (const std::optional<IndexedRange> b = leaf_range(search, *node->next); b && b->index == a->index)
        return range_lookup(search, *a->index, common_range(a->range, b->range));
  if (node->is_and() || node->is_or()) {
    std::optional<IdSet> a = ids_for(search, node->first.get());
    std::optional<IdSet> b = ids_for(search, node->next.get());
    if (node->is_or()) {
      if (!a || !b) return std::nullopt;
      return united(*a, *b);
    }
    if (a && b) return intersected(*a, *b);
    return a ? a : b;
  }
  if (!node->is_leaf() || node->block_mode) return std::nullopt;
  if (!node->left_col && !node->right_col)
    return search.time == SearchTime::planning ? retrieval_ids(search, *node) : std::nullopt;
  return sql_leaf_ids(search, *node);
}

// A column that a part of a multi-part index holds as it is stored: the part's single-valued
// field, compared as text and left-justified, or the record key.
bool is_part_column(const query_column* column, int part) {
  if (!column || !column->binding || column->is_number || column->binding->multivalued()) return false;
  if (part == index_part_record_key) return is_key_column(column);
  const dict_item_desc& desc = column->binding->desc;
  return part > 0 && desc.item_type != 'I' && desc.field_number == part && desc.conversion.empty() &&
         desc.correlative.empty() && desc.justification != 'R' && !desc.is_number;
}

// The value that an '=' conjunct equates with `table`'s column for `part`: a text literal, or
// with `run_values` a text value known at each run; null when it gives none.
const query_column* part_value(const query_block& block, const table_ref& table, int part,
                               const query_node& leaf, bool run_values) {
  if (!leaf.is_leaf() || leaf.op != pred_op::equal || leaf.block_mode) return nullptr;
  for (const bool left : {true, false}) {
    const query_column* column = left ? leaf.left_col.get() : leaf.right_col.get();
    const ColumnPtr& other = left ? leaf.right_col : leaf.left_col;
    if (column_table(block, column) != &table || !is_part_column(column, part) || !other || other->is_number)
      continue;
    if (is_literal(other.get()) || (run_values && is_run_value(block, other.get()))) return other.get();
  }
  return nullptr;
}

// The multi-part indexes of `file` that writes keep in step, most parts first.
std::vector<std::pair<const AKDESC*, std::vector<int>>> multipart_indexes(const FDESC& file) {
  std::vector<std::pair<const AKDESC*, std::vector<int>>> found;
  for (const AKDESC* index : readable_indexes(file)) {
    if (index->multi != 'S') continue;
    std::vector<int> parts = index_parts(*index);
    if (!parts.empty()) found.emplace_back(index, std::move(parts));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  return found;
}

// The key of a multi-part index: its parts' values joined by text marks. None when a part has
// no single value; an empty one when a part is null (NULL equals nothing). A part value that is
// empty leaves the index out: such rows are kept under the empty key with every other row that
// has an empty part.
std::optional<std::string> multipart_key(IndexSearch& search, const std::vector<ColumnPtr>& values,
                                         bool& none_equal) {
  std::string key;
  for (const ColumnPtr& value : values) {
    const std::optional<std::string> part = one_value(search, value.get(), false);
    if (!part || part->empty()) return std::nullopt;
    if (is_sql_null(*part)) none_equal = true;
    if (&value != &values.front()) key += mark::text;
    key += *part;
  }
  return key;
}

// The ids of the multi-part indexes in `lookups` with the values of this search: each index is
// read once by the key its parts' values make, and the lists of several are intersected. None
// when no index could be read.
std::optional<IdSet> multipart_lookup_ids(IndexSearch& search,
                                          const std::vector<IndexRunLookup::MultipartRead>& lookups) {
  std::optional<IdSet> ids;
  const auto indexes = multipart_indexes(*search.table.open_file);
  for (const IndexRunLookup::MultipartRead& one : lookups) {
    // Found by its name each time: the file's indexes may have been made again since the plan.
    const auto index = std::find_if(indexes.begin(), indexes.end(),
                                    [&](const auto& entry) { return entry.first->name == one.index_name; });
    if (index == indexes.end() || index->second.size() != one.parts.size()) continue;
    bool none_equal = false;
    const std::optional<std::string> key = multipart_key(search, one.parts, none_equal);
    if (!key) continue;
    std::optional<IdSet> found = none_equal ? IdSet{} : lookup(search, *index->first, *key);
    if (search.inaccessible) return std::nullopt;
    if (!found) continue;
    ids = ids ? intersected(*ids, *found) : std::move(*found);
  }
  return ids;
}

// The multi-part indexes of the searched table whose every part an '=' conjunct names with a
// literal, or with a value known at each run, most parts first. Those named by literals alone
// are read now (`now`); the others go to `at_run`, to be read at each run with that run's
// values. `report` receives the EXPLAIN lines of both.
std::optional<IdSet> multipart_ids(IndexSearch& search, std::vector<QueryNodePtr*>& slots,
                                   std::string& report, std::vector<IndexRunLookup::MultipartRead>& at_run,
                                   std::vector<IndexRunLookup::MultipartRead>& now) {
  for (const auto& [index, parts] : multipart_indexes(*search.table.open_file)) {
    IndexRunLookup::MultipartRead one{index->name, {}};
    std::vector<const query_node*> used;
    bool literals = true;
    for (const int part : parts) {
      const query_column* value = nullptr;
      for (QueryNodePtr* slot : slots) {
        if (!*slot || !(value = part_value(search.block, search.table, part, **slot, true))) continue;
        used.push_back(slot->get());
        const query_node& leaf = **slot;
        one.parts.push_back(leaf.left_col.get() == value ? leaf.left_col : leaf.right_col);
        break;
      }
      if (!value) break;
      literals = literals && is_literal(value);
    }
    if (one.parts.size() != parts.size()) continue;
    if (literals) {
      // Literals that no lookup can serve leave the index out now.
      bool none_equal = false;
      const std::optional<std::string> key = multipart_key(search, one.parts, none_equal);
      if (!key || none_equal) continue;
      if (!index->file) {
        (void)lookup(search, *index, *key);  // warns: the table is scanned
        return std::nullopt;
      }
      now.push_back(std::move(one));
    } else {
      at_run.push_back(std::move(one));
    }
    report += "Single-variable predicates processed in multi-part index\n" + index->name + ":\n";
    for (const query_node* leaf : used) report += format_predicate(leaf, 1, false) + "\n";
  }
  if (now.empty()) return std::nullopt;
  return multipart_lookup_ids(search, now);
}

// The table is read through the ids its indexes gave.
void serve_from_index(table_ref& table, IdSet ids, const std::string& index_name) {
  TableAccessPlan& plan = plan_of(table);
  plan.index_served = true;
  plan.index_ids = std::move(ids);
  plan.index_name = index_name;
  plan.letter = 'S';
  plan.estimate = static_cast<std::int64_t>(plan.index_ids.size());
}

}  // namespace

// Whether the statement changes `table`'s file while `table` is read from another place than
// the changed table itself: a subquery or a join over the target of an UPDATE or DELETE. Its
// indexes change only when the statement's transaction commits, so lookups made while the
// statement runs would miss its own changes.
bool changed_by_statement(const query_block& block, const table_ref& table) {
  const query_block* top = &block;
  while (top->parent) top = top->parent;
  const query_stmt_kind kind = top->stmt ? top->stmt->kind : query_stmt_kind::none;
  const bool changes = kind == query_stmt_kind::update || kind == query_stmt_kind::delete_ ||
                       kind == query_stmt_kind::insert_query;
  const table_ref* target = top->target ? top->target : (changes ? top->first_table() : nullptr);
  if (!changes || !target || target == &table || !target->open_file || !table.open_file) return false;
  return target->open_file->inode == table.open_file->inode &&
         target->open_file->device == table.open_file->device;
}

const AKDESC* index_for_column(const query_block& block, const table_ref& table, const query_column& column) {
  if (table.no_index || table.inquire || !table.open_file || is_transaction_written(table)) return nullptr;
  if (changed_by_statement(block, table)) return nullptr;
  const AKDESC* index = index_for(*table.open_file, column.binding, column.is_number);
  return index && index->file ? index : nullptr;
}

const AKDESC* index_for_any_value(const query_block& block, const table_ref& table,
                                  const query_column& column) {
  const AKDESC* index = index_for_column(block, table, column);
  return index && index->empty != 'N' ? index : nullptr;
}

namespace {

// The index that gives every record of `table` in the order of `binding`'s values, if any.
const AKDESC* index_in_value_order(const table_ref& table, const column_binding& binding) {
  if (table.no_index || !table.open_file || is_transaction_written(table)) return nullptr;
  if (table.open_file->type == DBTYPE::DISTRIBUTED || binding.multivalued()) return nullptr;
  // The sort orders a converted value or a null by rules of its own.
  if (!binding.desc.conversion.empty() || table.empty_is_null) return nullptr;
  const AKDESC* index = index_for(*table.open_file, &binding, false);
  // An index that leaves empty values out would leave their records out of the rows.
  if (!index || index->empty == 'N' || index->multi != 'S') return nullptr;
  if (!index->file) {
    // The rows are sorted instead.
    warning(msg::file_reopen_failed, index->name, "the index is not accessible");
    return nullptr;
  }
  return index;
}

}  // namespace

bool index_order_readable(const table_ref& table, const column_binding& binding) {
  return index_in_value_order(table, binding) != nullptr;
}

std::optional<std::vector<std::string>> ids_in_index_order(const table_ref& table,
                                                           const column_binding& binding, bool descending) {
  const AKDESC* index = index_in_value_order(table, binding);
  if (!index) return std::nullopt;
  return index_ids_in_order(*index->file, descending);
}

namespace {

// Whether `index` holds the record key itself, once for every record, in the order of a key
// that is right-justified or not.
bool holds_record_keys(const AKDESC& index, bool right) {
  if (!maintained(index) || index.type != 'D' || index.definition != "0" || index.multi != 'S') return false;
  if (!index.file || index.empty == 'N') return false;
  return ((index.file->hdr_flags & index_order::right) != 0) == right;
}

// The index of `table`'s file on its record key, taken with the justification of the
// dictionary's "@ID" item: the last character of its format, 'R' when it has none. None without
// the item.
const AKDESC* record_key_index(const table_ref& table) {
  FDESC* dictionary = table.using_dictionary ? table.using_dictionary.get()
                      : table.file           ? table.file->dictionary.get()
                                             : nullptr;
  if (!dictionary || !table.open_file) return nullptr;
  int status = 0;
  const std::string item = DBread(*dictionary, "@ID", status);
  if (status != read_status::found) return nullptr;
  std::string format(dyn_xtract(item, 5, 0, 0).value_or(STR{}));
  trim(format);
  const bool right = format.empty() || format.back() == 'R' || format.back() == 'r';
  for (const AKDESC* index : readable_indexes(*table.open_file))
    if (holds_record_keys(*index, right)) return index;
  return nullptr;
}

// The index whose values are the statement's whole output list: with SAVING UNIQUE, that of its
// one plain output column, whose values are what the unique sort would save; else that of the
// record key, whose values are the ids. Null when none can give exactly that.
const AKDESC* output_list_index(query_block& top, table_ref& table, bool& no_nulls) {
  no_nulls = false;
  if (!top.stmt->modes.unique_saving) {
    if (!top.output_columns.empty()) return nullptr;
    const AKDESC* index = record_key_index(table);
    if (!index) return nullptr;
    // Sort keys that only order the ids by the key ask for the order the index has.
    const bool right = (index->file->hdr_flags & index_order::right) != 0;
    for (const SortKey& key : top.sort_keys) {
      const column_binding* binding = key.binding;
      if (!binding || key.descending || binding->table != &table) return nullptr;
      const dict_item_desc& desc = binding->desc;
      if (desc.field_number != 0 || desc.item_type == 'I' || !desc.correlative.empty() ||
          !desc.conversion.empty() || (desc.justification == 'R') != right)
        return nullptr;
    }
    return index;
  }
  if (top.output_columns.size() != 1) return nullptr;
  const column_spec& saved = *top.output_columns.front();
  const query_column* column = saved.column.get();
  if (!column || !column->is_leaf() || column->kind != column_kind::field || column->set_function != 0 ||
      !column->binding || column->binding->table != &table || column->binding->multivalued() ||
      !column->binding->desc.conversion.empty())
    return nullptr;
  const AKDESC* index = index_for_column(top, table, *column);
  no_nulls = saved.qualifiers[0];
  // Every record is in the index once with its whole value, the empty one too unless it is left out.
  if (!index || index->multi != 'S' || (index->empty == 'N' && !no_nulls)) return nullptr;
  return index;
}

}  // namespace

std::optional<std::int64_t> select_from_index(QueryStatement& statement, SELLIST& list) {
  query_block* top = statement.top();
  if (statement.sql || !top || !top->stmt || top->tables.size() != 1 || top->output_columns.size() > 1)
    return std::nullopt;
  const stmt_block& stmt = *top->stmt;
  const bool selects = stmt.kind == query_stmt_kind::select || stmt.kind == query_stmt_kind::sselect;
  if (!selects || stmt.modes.search || (stmt.options & stmt_option::no_optimize)) return std::nullopt;
  if (top->where || !top->restrictions.empty() || top->first_limit != 0 || top->sample_interval > 1 ||
      top->exploded_sort)
    return std::nullopt;
  table_ref& table = *top->tables.front();
  if (table.restriction || !plannable_for_ids(table) || table.no_index || statement.no_index ||
      is_transaction_written(table))
    return std::nullopt;
  bool no_nulls = false;
  const AKDESC* index = output_list_index(*top, table, no_nulls);
  if (!index) return std::nullopt;
  SELLIST values;
  std::string result;
  if (index_info_select(*table.open_file, result, {}, index->name, &values, index_request::values) != 1)
    return -1;
  std::int64_t count = 0;
  for (std::string value; readnext(values, value) == 0;) {
    if (value.empty() && no_nulls) continue;
    SELappend(list, value);
    ++count;
  }
  SELclose(values);
  return count;
}

namespace {

// A view read by its key: the constants that a conjunct compares its key with name its rows,
// each once and in their order. The conjunct stays, and decides each row as it decides a row of
// the view's own scan. True for a view table, planned so or not.
bool plan_view_ids(query_block& block, table_ref& table) {
  if (!table.view) return false;
  if (!(table.view_definition_flags & view_flag::key_readable) || table.outer_join || table.inquire ||
      !table.explicit_ids.empty() || table.input_list)
    return true;
  TableAccessPlan& plan = plan_of(table);
  if (plan.letter != 0 && plan.letter != 'F') return true;
  std::vector<QueryNodePtr*> slots;
  conjunct_slots(block.where, slots);
  for (QueryNodePtr* slot : slots) {
    const std::optional<std::vector<ColumnPtr>> values = key_values(block, table, **slot);
    if (!values || !std::all_of(values->begin(), values->end(),
                                [](const ColumnPtr& value) { return is_literal(value.get()); }))
      continue;
    for (const ColumnPtr& value : *values) {
      const auto same = [&](const ColumnPtr& id) { return id->text == value->text; };
      if (!is_sql_null(value->text) &&
          std::none_of(table.explicit_ids.begin(), table.explicit_ids.end(), same))
        table.explicit_ids.push_back(value);
    }
    if (table.explicit_ids.empty()) continue;
    plan.estimate = static_cast<std::int64_t>(table.explicit_ids.size());
    plan.letter = 'E';
    // Taken from the selection, the ids are checked against it, never reported as not on file.
    plan.ids_from_where = true;
    break;
  }
  return true;
}

}  // namespace

void plan_explicit_ids(query_block& block) {
  for (const std::unique_ptr<table_ref>& table : block.tables) {
    if (plan_view_ids(block, *table)) continue;
    if (!plannable_for_ids(*table)) continue;
    TableAccessPlan& plan = plan_of(*table);
    if (plan.letter != 0 && plan.letter != 'F') continue;
    std::vector<QueryNodePtr*> slots;
    conjunct_slots(block.where, slots);
    for (QueryNodePtr* slot : slots) {
      if (ColumnPtr outer = enclosing_key_value(block, *table, **slot)) {
        // The key of each run is the enclosing row's value: the engine reads that record.
        plan.generated_key = std::move(outer);
        plan.estimate = 1;
        plan.letter = 'E';
        slot->reset();
        break;
      }
      std::optional<std::vector<ColumnPtr>> values = key_values(block, *table, **slot);
      if (!values) continue;
      for (const ColumnPtr& value : *values)
        // A parameter's value is the one bound when the statement runs.
        if (is_text_parameter(value.get()) || !is_sql_null(value->text)) table->explicit_ids.push_back(value);
      plan.ids_from_where = true;
      if (table->explicit_ids.empty()) {
        // Keys that are all NULL select nothing: the conjunct stays and decides so.
        plan.ids_from_where = false;
        continue;
      }
      slot->reset();
      plan.estimate = static_cast<std::int64_t>(table->explicit_ids.size());
      plan.letter = 'E';
      break;
    }
    if (plan.letter != 'E') {
      // Every part of a multi-part key named: the one record they make up.
      slots.clear();
      conjunct_slots(block.where, slots);
      if (auto key = key_from_parts(block, *table, slots)) {
        auto id = std::make_shared<query_column>();
        id->kind = column_kind::text_literal;
        id->text = std::move(key->first);
        table->explicit_ids.push_back(std::move(id));
        for (QueryNodePtr* slot : key->second) slot->reset();
        plan.ids_from_where = true;
        plan.estimate = 1;
        plan.letter = 'E';
      } else if (std::optional<std::vector<ColumnPtr>> parts = key_parts_at_runs(block, *table, slots)) {
        // The values of each run make up the key. The conjuncts stay: a value holding the
        // separator would make up the key of another record.
        plan.generated_parts = std::move(*parts);
        plan.estimate = 1;
        plan.letter = 'E';
      }
    }
    tidy_conjuncts(block.where);
  }
}

namespace {

// The lookups of `table` made again: at each run of its block with the values of that run, and
// those of the plan when it serves a later execution of the statement.
void keep_for_runs(table_ref& table, IndexRunLookup run, const std::string& index_name) {
  TableAccessPlan& plan = plan_of(table);
  plan.run_lookup = std::make_shared<const IndexRunLookup>(std::move(run));
  plan.index_name = index_name;
  plan.letter = 'S';
  if (!plan.index_served) plan.estimate = 1;
}

}  // namespace

namespace {

// The conditions the conjuncts of a selection are read as, each with the conjuncts it stands for:
// each conjunct itself, except that two ranges of one index are read as one, their AND.
std::vector<std::pair<QueryNodePtr, std::vector<const query_node*>>> conditions_to_read(
    IndexSearch& search, const std::vector<QueryNodePtr*>& slots) {
  std::vector<std::pair<QueryNodePtr, std::vector<const query_node*>>> out;
  std::vector<bool> taken(slots.size(), false);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (taken[i]) continue;
    const QueryNodePtr& conjunct = *slots[i];
    if (const std::optional<IndexedRange> a = conjunct ? leaf_range(search, *conjunct) : std::nullopt)
      for (std::size_t j = i + 1; j < slots.size(); ++j) {
        const QueryNodePtr& other = *slots[j];
        if (taken[j] || !other) continue;
        const std::optional<IndexedRange> b = leaf_range(search, *other);
        if (!b || b->index != a->index) continue;
        auto both = std::make_shared<query_node>();
        both->connective = query_token::and_;
        both->first = conjunct;
        both->next = other;
        out.push_back({std::move(both), {conjunct.get(), other.get()}});
        taken[i] = taken[j] = true;
        break;
      }
    if (!taken[i]) out.push_back({conjunct, {conjunct.get()}});
  }
  return out;
}

}  // namespace

namespace {

// A comparison whose every value is a literal.
bool compares_with_literals(const query_node& leaf) {
  if (!leaf.is_leaf() || leaf.block_mode || leaf.subquery_root) return false;
  switch (leaf.op) {
    case pred_op::equal:
    case pred_op::greater:
    case pred_op::greater_equal:
    case pred_op::less:
    case pred_op::less_equal: return is_literal(leaf.left_col.get()) != is_literal(leaf.right_col.get());
    case pred_op::between: return is_literal(leaf.right_col.get()) && is_literal(leaf.upper_col.get());
    case pred_op::in_list:
      if (!leaf.list_col) return false;
      for (const query_column* item = leaf.list_col.get(); item; item = item->right.get())
        if (!is_literal(item)) return false;
      return true;
    default: return false;
  }
}

// A view whose rows an index of its base table found (`table_ref::view_keys`): it is read by
// those keys, found again before each execution of the statement.
int view_index_access(table_ref& table, std::string& report) {
  const TableAccessPlan* keyed = find_plan(table);
  if (!table.view_keys || table.outer_join || (keyed && keyed->letter != 0 && keyed->letter != 'F')) {
    if (!table.require_index || table.view_keys) return 0;
    warning(msg::optimise_no_usable_index, table_ref_name(table));
    return -1;
  }
  report += "Single-variable predicates processed in index:\n" + table.view_keys->conditions + "\n";
  serve_from_index(table, table.view_keys->keys, table.view_keys->index_name);
  IndexRunLookup run;
  run.view_keys = true;
  keep_for_runs(table, std::move(run), table.view_keys->index_name);
  return 0;
}

}  // namespace

std::optional<std::vector<std::string>> literal_index_ids(QueryStatement& statement, query_block& block,
                                                          table_ref& table, const query_node& condition,
                                                          std::string& index_name) {
  if (!plannable_for_ids(table) || table.no_index || statement.no_index || is_transaction_written(table) ||
      readable_indexes(*table.open_file).empty() || changed_by_statement(block, table))
    return std::nullopt;
  if (!compares_with_literals(condition)) return std::nullopt;
  IndexSearch search{block, table, {}, false, SearchTime::planning};
  std::optional<IdSet> ids = sql_leaf_ids(search, condition);
  if (!ids || search.inaccessible) return std::nullopt;
  index_name = search.index_name;
  return ids;
}

int choose_index_access(QueryStatement& statement, query_block& block, table_ref& table,
                        std::string& report) {
  if (table.view) return view_index_access(table, report);
  if (table.outer_join) return 0;
  // A key from the enclosing row reads the one record it names.
  const TableAccessPlan* keyed = find_plan(table);
  const bool indexable = !(keyed && keyed->letter == 'E') && plannable_for_ids(table) && !table.no_index &&
                         !statement.no_index && !is_transaction_written(table) &&
                         !readable_indexes(*table.open_file).empty() && !changed_by_statement(block, table);
  if (!indexable) {
    if (!table.require_index) return 0;
    warning(msg::optimise_no_usable_index, table_ref_name(table));
    return -1;
  }
  IndexSearch search{block, table, {}, false, SearchTime::planning};
  IndexRunLookup run;
  std::optional<IdSet> ids;
  std::vector<QueryNodePtr*> slots;
  conjunct_slots(block.where, slots);
  if (statement.sql) {
    std::string multipart_report;
    // An index that cannot be read leaves the conditions to the scan, as below.
    ids = multipart_ids(search, slots, multipart_report, run.multiparts, run.plan_multiparts);
    if (!search.inaccessible && (ids || !run.multiparts.empty())) {
      report += multipart_report;
      if (ids) serve_from_index(table, std::move(*ids), search.index_name);
      run.with_plan_ids = plan_of(table).index_served;
      const std::string name =
          (run.multiparts.empty() ? run.plan_multiparts : run.multiparts).front().index_name;
      keep_for_runs(table, std::move(run), name);
      return 0;
    }
    ids.reset();
    run.multiparts.clear();
    run.plan_multiparts.clear();
  }
  bool decided = true;  // every conjunct is decided by its lookup
  std::vector<const query_node*> served;
  for (const auto& [condition, conjuncts] : conditions_to_read(search, slots)) {
    if (search.inaccessible) break;
    std::optional<IdSet> found = ids_for(search, condition.get());
    if (!found && !search.inaccessible && mentions_run_value(block, condition.get())) {
      // Served at each run, with the values of that run.
      search.time = SearchTime::probing;
      if (ids_for(search, condition.get())) run.conditions.push_back(condition);
      search.time = SearchTime::planning;
      if (search.inaccessible || run.conditions.empty() || run.conditions.back() != condition) {
        decided = false;
        continue;
      }
    } else {
      decided = decided && found && decided_by_lookup(search, condition.get());
      if (!found) continue;
      ids = ids ? intersected(*ids, *found) : std::move(*found);
      run.plan_conditions.push_back(condition);
    }
    served.insert(served.end(), conjuncts.begin(), conjuncts.end());
  }
  if (search.inaccessible) {
    // The conditions stay in the selection: the table is scanned.
    ids.reset();
    run.conditions.clear();
  }
  if (!ids && run.conditions.empty()) {
    if (table.require_index) {
      warning(msg::optimise_no_usable_index, table_ref_name(table));
      return -1;
    }
    return 0;
  }
  // The conjuncts read as one AND chain: a single one needs no parentheses.
  std::string served_text;
  for (const query_node* conjunct : served) {
    if (!served_text.empty()) served_text += " AND ";
    served_text += format_predicate(conjunct, served.size() > 1 ? 1 : 0, false);
  }
  report += "Single-variable predicates processed in index:\n" + served_text + "\n";
  if (ids) serve_from_index(table, std::move(*ids), search.index_name);
  run.with_plan_ids = ids.has_value();
  const bool at_runs = run.has_run_values();
  keep_for_runs(table, std::move(run), search.index_name);
  if (at_runs || !decided || !output_list_from_lookups(statement, block)) return 0;
  return index_ids_as_output(block, table);
}

std::optional<std::vector<std::string>> index_plan_ids(query_block& block, table_ref& table,
                                                       const IndexRunLookup& lookup) {
  if (lookup.view_keys) {
    // Found by the view before this execution, or not: its query then ran whole and is scanned.
    if (!table.view_keys) return std::nullopt;
    return table.view_keys->keys;
  }
  if (lookup.order_key) return ids_in_index_order(table, *lookup.order_key, lookup.descending);
  if (is_transaction_written(table) || changed_by_statement(block, table)) return std::nullopt;
  IndexSearch search{block, table, {}, false, SearchTime::planning};
  std::optional<IdSet> ids;
  if (!lookup.plan_multiparts.empty() && !(ids = multipart_lookup_ids(search, lookup.plan_multiparts)))
    return std::nullopt;
  for (const QueryNodePtr& condition : lookup.plan_conditions) {
    std::optional<IdSet> found = ids_for(search, condition.get());
    if (!found || search.inaccessible) return std::nullopt;  // it served the plan, but cannot now
    ids = ids ? intersected(*ids, *found) : std::move(*found);
  }
  return ids;
}

std::optional<std::vector<std::string>> index_run_ids(query_block& block, table_ref& table,
                                                      const IndexRunLookup& run,
                                                      const std::vector<std::string>& plan_ids) {
  // A file the transaction has written since the plan was made has indexes that lag behind it.
  if (is_transaction_written(table) || changed_by_statement(block, table)) return std::nullopt;
  IndexSearch search{block, table, {}, false, SearchTime::planning};
  search.time = SearchTime::running;
  std::optional<IdSet> ids;
  if (!run.multiparts.empty()) ids = multipart_lookup_ids(search, run.multiparts);
  for (const QueryNodePtr& condition : run.conditions) {
    if (search.inaccessible) break;
    std::optional<IdSet> found = ids_for(search, condition.get());
    if (found) ids = ids ? intersected(*ids, *found) : std::move(*found);
  }
  if (search.inaccessible) ids.reset();
  if (!run.with_plan_ids) return ids;
  return ids ? intersected(plan_ids, *ids) : plan_ids;
}

int index_ids_as_output(query_block& block, table_ref& table) {
  StatementRun& run = statement_of(block);
  const std::vector<std::string>& ids = plan_of(table).index_ids;
  if (run.output_list)
    for (const std::string& id : ids) SELappend(*run.output_list, id);
  run.row_count = static_cast<std::int64_t>(ids.size());
  return -2;
}

namespace {
// How long a count of a file's records stands for its size: 28 days.
constexpr std::int64_t count_age_limit = 28 * 24 * 60 * 60;
}  // namespace

std::int64_t file_row_size(const table_ref& table) {
  const SICA* area = table.catalog();
  if (!area || !table.open_file) return 100;
  return std::max<std::int64_t>(sica_row_width(*table.open_file, *area), 1);
}

std::int64_t estimate_row_count(const FDESC& file, const table_ref& table) {
  // A view, and an XML document read as a file, have no size that tells their rows.
  if (file.type == DBTYPE::VIEW || file.type == DBTYPE::XMLDATA || table.view) return -1;
  const std::int64_t width = std::max<std::int64_t>(file_row_size(table), 1);
  std::int64_t estimate = 0;
  if (file.type == DBTYPE::DISTRIBUTED) {
    // A part's count of its records when it was taken less than four weeks ago, else its own
    // estimate.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (const DistributedPart& part : file.parts) {
      if (!part.file) continue;
      const FDESC& counted = *part.file;
      const bool recent = counted.sql_time != 0 && now - counted.sql_time < count_age_limit;
      estimate += recent ? counted.sql_value : std::max<std::int64_t>(estimate_row_count(counted, table), 0);
    }
  } else if (is_directory_type(file.type)) {
    estimate = static_cast<std::uint32_t>(file.file_size) / 14;
  } else if (file.type == DBTYPE::BTREE) {
    // Nodes of 8192 bytes of about 256 entries, the first node holding none; a file of less
    // than one node holds nothing yet.
    const std::int64_t nodes = static_cast<std::uint32_t>(file.file_size) / 8192;
    estimate = std::max<std::int64_t>(nodes * 256 - 256, 0) / 3;
  } else {
    estimate = std::max<std::int64_t>(file.file_size + file.over_size - file.first_group, 0) / width;
  }
  if (file.path().find('!') != std::string::npos) estimate *= 10;
  return estimate;
}

void estimate_tables(query_block& block) {
  for (const std::unique_ptr<table_ref>& table : block.tables) {
    TableAccessPlan& plan = plan_of(*table);
    if (plan.letter == 'E' || plan.index_served) continue;
    if (table->inquire)
      plan.estimate = 1 + static_cast<std::int64_t>(table->explicit_ids.size());
    else if (!table->explicit_ids.empty())
      plan.estimate = static_cast<std::int64_t>(table->explicit_ids.size());
    else if (table->input_list && table->input_list->id_count > 1)
      // A list of one id or none says nothing of the rows a join meets: the file's estimate stands.
      plan.estimate = table->input_list->id_count;
    else if (table->open_file)
      plan.estimate = estimate_row_count(*table->open_file, *table);
  }
}

}  // namespace kestrune
