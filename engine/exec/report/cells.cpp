// Cell values: the text a column prints at one value position, and the per-record
// accumulators it feeds on the way.

#include <algorithm>

#include "base/dynamic_array.h"
#include "base/number.h"
#include "conv/conversion.h"
#include "exec/report/state.h"

namespace kestrune {

namespace {

constexpr char sql_null = '\x80';

bool is_null(STR piece) { return piece.size() == 1 && piece[0] == sql_null; }

std::string output_conversion(STR value, STR code) {
  std::string out;
  if (oconv(value, code, out) != ConvStatus::ok && out.empty()) out.assign(value);
  return out;
}

std::string input_then_output(STR value, STR in_code, STR out_code) {
  std::string internal;
  if (iconv(value, in_code, internal) != ConvStatus::ok && internal.empty()) internal.assign(value);
  return output_conversion(internal, out_code);
}

bool m_code_with_scale(STR code) { return code.size() > 2 && (code[0] == 'M' || code[0] == 'm'); }

char scale_digit(STR code) {
  if (code.size() > 3 && code[3] >= '0' && code[3] <= '9') return code[3];
  return code.size() > 2 ? code[2] : 0;
}

// The conversion of an SQL column's piece, by the kind of the column and its conversion.
std::string sql_conversion(query_block& top, column_spec& column, std::string piece) {
  const query_column* qc = column.column.get();
  if (!qc) {
    if (column.conversion.empty()) return piece;
    // A view's column listed without a value of its own (SELECT *) meets the view's values in
    // external form, as a named one does.
    const column_binding* b = column.binding;
    if (b && top.stmt && view_values_external(top.stmt->kind, b->table, &top, b->desc.data_class))
      return input_then_output(piece, column.conversion, column.conversion);
    return output_conversion(piece, column.conversion);
  }
  if (piece.empty() && qc->is_number) return "0";
  const std::string& own = qc->conversion;
  const std::int32_t set_function = qc->set_function;
  if (!column.conversion.empty()) {
    if (qc->needs_conversion) return input_then_output(piece, column.conversion, column.conversion);
    if (m_code_with_scale(column.conversion) && qc->data_class == value_class::number &&
        m_code_with_scale(own) && scale_digit(own) != scale_digit(column.conversion)) {
      const std::string shown = output_conversion(piece, own);
      return input_then_output(shown, column.conversion, column.conversion);
    }
    return output_conversion(piece, column.conversion);
  }
  if (qc->needs_conversion) return piece;
  switch (qc->data_class) {
    case value_class::bit: return output_conversion(piece, own.empty() ? "B" : own);
    case value_class::date: return output_conversion(piece, own.empty() ? "D" : own);
    case value_class::time: return output_conversion(piece, own.empty() ? "MTS" : own);
    case value_class::integer:
    case value_class::number: {
      if (own.empty()) return piece;
      if (set_function == 0 && !column.percent)
        return top.sql_statement ? piece : output_conversion(piece, own);
      if (set_function == query_token::ave && (own[0] == 'M' || own[0] == 'm') &&
          own.find_first_of("$F[") != std::string::npos)
        return input_then_output(piece, own, own);
      // A set function over a stored exact column answers in internal form, a scaled integer.
      // The column says so, not the state of its running result: rows held for ORDER BY and the
      // rows of a UNION's members are printed after it is reset, or by a column that never ran.
      if (set_function != query_token::count && set_function != query_token::count_star && !column.percent)
        return !qc->is_float ? output_conversion(piece, own) : input_then_output(piece, own, own);
      return piece;
    }
    default: return own.empty() ? piece : output_conversion(piece, own);
  }
}

std::string convert_piece(query_block& top, column_spec& column, column_report& c, const std::string& piece) {
  if (report_is_sql(top)) return sql_conversion(top, column, piece);
  if (column.conversion.empty()) return piece;
  if (report_state_of(top).settings.pick_syntax && c.breaks) c.raw_break = piece;
  return output_conversion(piece, column.conversion);
}

}  // namespace

void report_column_value(query_block& top, column_spec& column, int field, bool& detail, bool& more,
                         bool vertical, bool no_accumulate) {
  column_report& c = column_state(column);
  const bool label = report_has_option(top, stmt_option::label);
  const auto& q = column.qualifiers;
  const bool nonulls = q[0], minimum = q[1], maximum = q[2], enumerate = q[3], transport = q[4];
  report_left_justified = c.justification == 'L' || c.justification == 'U';
  c.cell.clear();
  c.cell_cursor = 0;
  c.cell_done = false;
  if (!vertical) {
    c.previous = c.current;
    c.current.clear();
    set_counter(top, at_counter::nv, c.value_position);
    set_counter(top, at_counter::ns, c.subvalue_position);
  }
  // A view into the column's whole value, which nothing below changes.
  STR value;
  bool present = false;
  if (c.subvalue_position <= c.subvalue_count && (vertical || c.value_position <= c.value_count)) {
    value = (c.single_field ? dyn_xtract(c.whole, field, 0, 0)
                            : dyn_xtract(c.whole, field, c.value_position, c.subvalue_position))
                .value_or(STR{});
    present = true;
    if (vertical) more = true;
  }
  if (!vertical) {
    if (!value.empty() || present) detail = true;
    ++c.subvalue_position;
    if (c.subvalue_position <= c.subvalue_count) more = true;
  }
  const bool past = vertical ? c.subvalue_position > c.subvalue_count
                             : c.value_position > c.value_count || c.subvalue_position > c.subvalue_count + 1;
  // Counts are of values: a line on which the column has none (another column's further value,
  // or a continuation line of a single-valued column) counts for neither ENUM nor AVERAGE.
  const bool counted_position = !past;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < value.size() && static_cast<unsigned char>(value[end]) < 0xFB) ++end;
    std::string piece(value.substr(start, end - start));
    const bool null = is_null(piece);
    const bool skipped = piece.empty() && nonulls && (column.average || minimum || maximum || enumerate);
    const bool summed = column.total || column.average || column.percent;
    if (!null && !skipped && summed) {
      std::optional<std::size_t> stop;
      double number = stf(piece, &stop);
      if (stop && !piece.empty()) number = 0;  // a piece that is not a number counts as 0
      if (!no_accumulate) c.levels.sums[0] += number;
      if (column.percent)
        piece =
            c.grand_total == 0 ? "0" : dtoa(number * 100 / c.grand_total, column.percent_places, true, false);
    }
    // A position past the column's values holds no value: it leaves the slot unset, so that a
    // continuation line does not empty what the record's value put there.
    if (!past && (transport || (!null && !skipped && (minimum || maximum)))) c.levels.slots[0] = piece;
    if (past) {
      c.cell.append(static_cast<std::size_t>(std::max(0, column.width)), ' ');
      c.eject = false;
    } else {
      report_converting = true;
      std::string converted = convert_piece(top, column, c, piece);
      report_converting = false;
      if (is_null(converted)) converted = " ";
      c.eject = report_eject_request != 0;
      report_eject_request = 0;
      if (!vertical) c.current += converted;
      c.cell += format_text(top, converted, column.format);
    }
    if (!no_accumulate && counted_position) {
      if (!skipped && enumerate) ++c.levels.counts[0];
      if (!null && !skipped && summed) ++c.levels.counts[0];
    }
    if (end >= value.size() || (vertical && label)) break;
    c.cell += static_cast<char>(mark::text);
    if (!vertical) c.current += value[end];
    start = end + 1;
  }
}

}  // namespace kestrune
