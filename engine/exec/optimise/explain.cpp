// The text of the EXPLAIN report.

#include "exec/optimise/explain.h"

#include <fmt/format.h>

#include "base/catalogue.h"
#include "base/fatal.h"
#include "base/msg.h"
#include "exec/optimise/table_plan.h"
#include "exec/plan/plan_step.h"
#include "record/select.h"

namespace kestrune {

namespace {

std::string doubled(STR text, char quote) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == quote) out += ch;
  }
  return out;
}

std::string column_name(const query_column& column) {
  if (!column.field_id_text.empty()) return column.field_id_text;
  return column.text;
}

std::string ordinal(std::size_t n) {
  if (n == 1) return "\n1st";
  if (n == 2) return "\n2nd";
  if (n == 3) return "\n3rd";
  return "\n" + std::to_string(n) + "th";
}

std::string table_name(const table_ref* table) {
  if (!table) return {};
  if (!table->display_name.empty()) return table->display_name;
  return std::string(table_ref_name(*table));
}

std::int64_t estimate_of(const table_ref* table) {
  const table_plan* plan = table ? find_plan(*table) : nullptr;
  return plan ? plan->estimate : 0;
}

std::string list_text(const table_ref& table, std::int64_t ids) {
  if (table.list_number == 97 || table.list_number < 0)
    return fmt::format("{} {} {}", "internal select list with", ids, "ids\n");
  return fmt::format("{} {} {} {} {}", "select list", table.list_number, "with", ids, "ids\n");
}

std::int64_t list_ids(const table_ref& table) {
  const table_plan* plan = find_plan(table);
  if (plan && plan->index_served) return static_cast<std::int64_t>(plan->index_ids.size());
  return table.input_list ? table.input_list->id_count : 0;
}

std::string driver_text(const table_ref& table, char letter) {
  switch (letter) {
    case 'A': return "inquiring\n";
    case 'D': return "copy of primary base table's in-memory row & key\n";
    case 'E': return fmt::format(" {} {}", table.explicit_ids.size(), "explicit IDs\n");
    case 'F': return "file scan\n";
    case 'K':
      return table.list_number >= 0 ? "copy of atID from select list in atRECORD\n"
                                    : "copy of atID from explicit IDs in atRECORD\n";
    case 'N': return "copy of TRIGGER's @NEW row & key\n";
    case 'O': return "copy of TRIGGER's @OLD row & key\n";
    case 'P': return "cursor for sort/merge primary\n";
    case 'S': return list_text(table, list_ids(table));
    default: return {};
  }
}

std::string step_type_text(const table_ref& table, char letter) {
  const std::string cached = " ";
  switch (letter) {
    case 'D': return "copy of primary base table's in-memory row & key\n";
    case 'E': return "cartesian join using explicit IDs from secondary" + cached + "\n";
    case 'F': return "cartesian join using scan of secondary file\n";
    case 'I': return {};
    case 'K': return "cartesian join using " + driver_text(table, 'K');
    case 'M': return "sort/merge join ";
    case 'P': return "cursor for sort/merge primary ";
    case 'S':
      if (table.list_number == 97 || table.list_number < 0)
        return "cartesian join using internal select list on secondary" + cached + "\n";
      return "cartesian join using  on secondary" + cached + "\nselect list " +
             std::to_string(table.list_number) + cached + "\n";
    case 'T': return "hashed join (primary key)\n";
    default: return {};
  }
}

}  // namespace

std::string comparison_text(pred_op op) {
  switch (op) {
    case pred_op::greater: return " > ";
    case pred_op::equal: return " = ";
    case pred_op::greater_equal: return " >= ";
    case pred_op::less: return " < ";
    case pred_op::not_equal: return " <> ";
    case pred_op::less_equal: return " <= ";
    case pred_op::matches: return " MATCHES ";
    case pred_op::not_matches: return " NOT MATCHES ";
    case pred_op::said: return " SAID ";
    case pred_op::not_said: return " NOT SAID ";
    case pred_op::is_null: return " IS NULL ";
    case pred_op::is_not_null: return " IS NOT NULL ";
    case pred_op::in_list: return " IN(list) ";
    case pred_op::not_in_list: return " NOT IN(list) ";
    case pred_op::in_subquery: return " IN(s) ";
    case pred_op::not_in_subquery: return " NOT IN(s) ";
    case pred_op::between:
    case pred_op::bounds: return " BETWEEN ";
    case pred_op::not_between: return " NOT BETWEEN ";
    default: return {};
  }
}

std::string value_expr_text(const query_column* operand, bool quoted) {
  if (!operand) return {};
  if (!operand->is_leaf()) return "value expression";
  if (operand->kind == column_kind::field) {
    const std::string table = operand->binding && operand->binding->table
                                  ? std::string(table_ref_name(*operand->binding->table))
                                  : std::string();
    // A name the query qualified with its table carries that table once.
    std::string name = column_name(*operand);
    if (!table.empty() && name.size() > table.size() && name.compare(0, table.size(), table) == 0 &&
        name[table.size()] == '.')
      name.erase(0, table.size() + 1);
    if (quoted) return "\"" + doubled(table, '"') + "\".\"" + doubled(name, '"') + "\"";
    return table + "." + name;
  }
  if (operand->kind == column_kind::literal && operand->is_number) return operand->text;
  if (operand->kind == column_kind::literal || operand->kind == column_kind::text_literal) {
    if (quoted) return "'" + doubled(operand->text, '\'') + "'";
    return "'" + (operand->source_text.empty() ? operand->text : operand->source_text) + "'";
  }
  return "value expression";
}

std::string format_predicate(const query_node* tree, int depth, bool quoted) {
  if (!tree) return "TRUE";
  if (tree == false_node().get()) return "FALSE";
  if (tree->is_leaf() && tree->op != pred_op::bounds) {
    switch (tree->op) {
      case pred_op::true_: return "TRUE";
      case pred_op::false_: return "FALSE";
      case pred_op::unknown: return "NULL";
      case pred_op::exists: return "EXIST(s)";
      default: break;
    }
    if (tree->left_col || tree->right_col) {
      std::string text = value_expr_text(tree->left_col.get(), quoted) + comparison_text(tree->op);
      if (tree->subquery_correlated) return text + "CORRELATED(s)";
      const int op = static_cast<int>(tree->op);
      if (op >= 13 && op <= 16) return text;
      text += value_expr_text(tree->right_col.get(), quoted);
      if (tree->op == pred_op::between || tree->op == pred_op::not_between)
        text += " AND " + value_expr_text(tree->upper_col.get(), quoted);
      return text;
    }
    std::string text =
        "F" + std::to_string(tree->binding ? tree->binding->field_number() : 0) + comparison_text(tree->op);
    if (tree->substitute_binding)
      return text + "F" + std::to_string(tree->substitute_binding->field_number());
    return text + "'" + tree->value + "'";
  }
  std::string text;
  if (tree->is_not()) {
    text = " NOT " + format_predicate(tree->first.get(), depth + 1, quoted);
  } else {
    const std::string joiner = tree->is_or() ? " OR " : " AND ";
    text = format_predicate(tree->first.get(), depth + 1, quoted) + joiner +
           format_predicate(tree->next.get(), depth + 1, quoted);
  }
  return depth > 0 ? "(" + text + ")" : text;
}

std::string explain_text(const query_block& block, const std::string& before_plan) {
  std::string out = before_plan;
  out += block.number == 0 ? std::string("Optimizing query block 0\n")
                           : "Optimizing subquery block " + std::to_string(block.number) + "\n";
  if (block.where) out += "Tuple restriction: " + format_predicate(block.where.get(), 0, false) + "\n";
  for (const std::unique_ptr<table_ref>& table : block.tables)
    if (table->restriction)
      out += "Table restriction: " + format_predicate(table->restriction.get(), 0, false) + "\n";
  const std::vector<plan_step*> steps = plan_steps(block);
  if (!steps.empty()) {
    const table_ref& driver = *steps.front()->table;
    out += "\nDriver source: " + table_name(&driver) +
           "\nAccess method: " + driver_text(driver, steps.front()->letter);
  }
  for (std::size_t i = 1; i < steps.size(); ++i) {
    const plan_step& step = *steps[i];
    const table_ref* primary = step.primary ? step.primary : steps[i - 1]->table;
    out += ordinal(i) + " join primary:   " + table_name(primary) +
           " est. cost:   " + std::to_string(estimate_of(primary)) + "\n";
    out += "         secondary: " + table_name(step.table) +
           " est. cost:   " + std::to_string(estimate_of(step.table)) + "\n";
    out += "         type:      ";
    if (step.outer_inner) out += "outer ";
    if (step.letter == access::index_join)
      out += step.index_name.empty()
                 ? std::string("index join")
                 : fmt::format(" {}{}{}", "index join using index on ", step.index_name, "\n");
    else
      out += step_type_text(*step.table, step.letter);
    if (step.outer_inner && step.table->on_condition)
      out += "         on:        " + format_predicate(step.table->on_condition.get(), 0, false) + "\n";
  }
  out += "\n";
  if (!block.group_by.empty()) {
    out += "Grouped by: ";
    for (const column_binding* key : block.group_by)
      if (key) out += key->desc.heading.empty() ? std::string() : key->desc.heading;
    out += "\n";
  }
  if (!block.sort_keys.empty()) {
    out += "Sorted by: ";
    for (const sort_key& key : block.sort_keys) out += key.name;
    out += "\n";
  }
  if (block.rewrite_flags & 0x10) out += "Eliminated unnecessary DISTINCT clause\n";
  if (block.rewrite_flags & 0x01) out += "Re-ordered GROUP-BY clause and removed ORDER-BY order\n";
  return out;
}

int explain_query_block(const query_block& block, const std::string& before_plan, int status) {
  if (block.union_tree) return status;
  const std::string text = explain_text(block, before_plan);
  if (status == 0)
    fmtprint("%s", text);
  else
    warning(msg::optimise_report, text);
  return status;
}

}  // namespace kestrune
