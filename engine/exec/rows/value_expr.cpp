// Value expressions and set functions.

#include "exec/rows/value_expr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/collate.h"
#include "base/decimal.h"
#include "base/string_functions.h"
#include "exec/rows/column_value.h"

namespace kestrune {

namespace {

bool is_set_function(const query_column* c) { return c && c->set_function != 0; }

// The elements of a value, split at value and subvalue marks.
template <class F>
void for_each_element(STR value, F f) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < value.size() && !is_mark_at_least(value[end], mark::subvalue)) ++end;
    f(value.substr(start, end - start));
    if (end >= value.size()) return;
    start = end + 1;
  }
}

// A floating value as text: at most 9 decimals, trailing zeros dropped.
std::string float_text(double d) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9f", d);
  std::string text = buffer;
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

double number_of(STR text) { return text.empty() ? 0.0 : std::strtod(std::string(text).c_str(), nullptr); }

std::string arithmetic(const query_column& node, STR left, STR right) {
  if (is_sql_null(left) || is_sql_null(right)) return std::string(sql_null());
  const STR l = left.empty() ? STR("0") : left, r = right.empty() ? STR("0") : right;
  if (node.kind == query_token::divide) {
    const double divisor = number_of(r);
    return divisor == 0 ? std::string("0") : float_text(number_of(l) / divisor);
  }
  if (node.is_float) {
    const double a = number_of(l), b = number_of(r);
    switch (node.kind) {
      case query_token::plus: return float_text(a + b);
      case query_token::minus: return float_text(a - b);
      default: return float_text(a * b);
    }
  }
  const DecimalOp op = node.kind == query_token::plus    ? DecimalOp::add
                       : node.kind == query_token::minus ? DecimalOp::subtract
                                                         : DecimalOp::multiply;
  return str_arith(l, r, op);
}

std::string operator_value(query_block& block, const query_column& node, expr_phase phase) {
  const std::string left = eval_value_expr(block, node.left.get(), phase);
  if (query_token::is_arithmetic(node.kind))
    return arithmetic(node, left, eval_value_expr(block, node.right.get(), phase));
  switch (node.kind) {
    case query_token::uminus:
      return is_sql_null(left) ? left : strnum_negate(left.empty() ? STR("0") : STR(left));
    case query_token::concat: {
      const std::string right = eval_value_expr(block, node.right.get(), phase);
      if (is_sql_null(left) || is_sql_null(right)) return std::string(sql_null());
      return left + right;
    }
    case query_token::upper:
    case query_token::lower: {
      std::string out = left;
      if (is_sql_null(out)) return out;
      for (char& ch : out)
        ch =
            static_cast<char>(node.kind == query_token::upper ? std::toupper(static_cast<unsigned char>(ch))
                                                              : std::tolower(static_cast<unsigned char>(ch)));
      return out;
    }
    case query_token::char_length: return is_sql_null(left) ? left : std::to_string(left.size());
    default: return left;
  }
}

struct numeric_less {
  bool numeric;
  bool operator()(const std::string& a, const std::string& b) const {
    return (numeric ? compare(a, b, 0) : comp(a, b, Justify::left)) < 0;
  }
};

// Whether `element` is new to a DISTINCT set function.
bool distinct_new(query_column& column, STR element) {
  const bool numeric = column.left && column.left->is_number;
  if (!column.acc.distinct_values)
    column.acc.distinct_values = std::make_shared<std::set<std::string, numeric_less>>(numeric_less{numeric});
  auto& seen = *std::static_pointer_cast<std::set<std::string, numeric_less>>(column.acc.distinct_values);
  return seen.emplace(element).second;
}

void accumulate_element(query_column& column, STR element) {
  auto& acc = column.acc;
  const bool numeric = column.left && column.left->is_number;
  switch (column.set_function) {
    case query_token::count: ++acc.count; break;
    case query_token::sum:
    case query_token::ave: {
      const STR n = element.empty() ? STR("0") : element;
      acc.number = acc.empty ? std::string(n)
                   : (column.is_float || (column.left && column.left->is_float))
                       ? float_text(number_of(acc.number) + number_of(n))
                       : str_arith(acc.number, n, DecimalOp::add);
      ++acc.count;
      break;
    }
    case query_token::min:
    case query_token::max: {
      const int order = acc.unset ? 0
                        : numeric ? compare(element, acc.number, 0)
                                  : comp(element, acc.number, Justify::left);
      if (acc.unset || (column.set_function == query_token::min ? order < 0 : order > 0))
        acc.number = std::string(element);
      acc.unset = false;
      ++acc.count;
      break;
    }
    default: break;
  }
  acc.empty = false;
}

std::string final_value(query_column& column) {
  auto& acc = column.acc;
  switch (column.set_function) {
    case query_token::count: return std::to_string(acc.count);
    case query_token::count_star: return std::to_string(acc.rows);
    case query_token::sum: return acc.empty ? std::string(sql_null()) : acc.number;
    case query_token::min:
    case query_token::max: return acc.unset ? std::string(sql_null()) : acc.number;
    case query_token::ave: {
      if (acc.empty || acc.count == 0) return std::string(sql_null());
      const double mean = number_of(acc.number) / static_cast<double>(acc.count);
      // An exact column's mean keeps the column's scale: its internal form is a scaled integer.
      const bool exact = !column.is_float && !(column.left && column.left->is_float);
      return exact ? float_text(std::round(mean)) : float_text(mean);
    }
    default: return acc.result;
  }
}

}  // namespace

bool has_set_function(const query_column* column) {
  for (const query_column* c = column; c; c = c->right.get()) {
    if (is_set_function(c)) return true;
    if (!c->is_leaf() && has_set_function(c->left.get())) return true;
    if (c->is_leaf()) return false;
  }
  return false;
}

std::string eval_set_function(query_column& column, STR value, expr_phase phase) {
  auto& acc = column.acc;
  if (phase == expr_phase::reset) {
    acc = {};
    return {};
  }
  if (phase == expr_phase::final) return final_value(column);
  if (column.set_function == query_token::count_star) {
    ++acc.rows;
    acc.empty = false;
    return {};
  }
  if (is_sql_null(value)) return {};
  for_each_element(value, [&](STR element) {
    if (is_sql_null(element)) return;
    if ((column.set_flags & 1) && !distinct_new(column, element)) return;
    accumulate_element(column, element);
  });
  return {};
}

std::string eval_value_expr(query_block& block, const query_column* column, expr_phase phase) {
  if (!column) return {};
  auto& c = const_cast<query_column&>(*column);
  if (is_set_function(column)) {
    if (phase == expr_phase::accumulate && column->set_function != query_token::count_star) {
      const std::string operand = eval_value_expr(block, column->left.get(), phase);
      return eval_set_function(c, operand, phase);
    }
    return eval_set_function(c, {}, phase);
  }
  if (column->is_leaf()) {
    if (column->kind == column_kind::field && column->binding) {
      // A plain field of a grouped query answers, for the group, the value of its last row.
      if (phase != expr_phase::accumulate)
        return phase == expr_phase::final ? c.acc.result : (c.acc.result.clear(), std::string());
      std::string value = !column->value_ref.empty()
                              ? column->value_ref
                              : std::string(query_column_value(block, *column->binding));
      c.acc.result = value;
      return value;
    }
    return column->text;
  }
  return operator_value(block, *column, phase);
}

}  // namespace kestrune
