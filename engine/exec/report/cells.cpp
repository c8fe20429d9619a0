// Cell values: the text a column prints at one value position, and the per-record
// accumulators it feeds on the way.

#include <algorithm>
#include <cstring>

#include "base/numbers/number.h"
#include "base/records/dynamic_array.h"
#include "conv/codes/conversion.h"
#include "conv/settings.h"
#include "exec/report/state.h"

namespace kestrune {

namespace {

constexpr char sql_null = '\x80';

bool is_null(STR piece) { return piece.size() == 1 && piece[0] == sql_null; }

bool hooked() { return conversion_settings().locale_hook != nullptr; }

// Output conversion of `value` by `code` into `out`, emptied first: the value itself when the
// conversion fails without a result. A locale's hook, when one is plugged in, answers first.
void output_conversion(ColumnPlan& plan, STR value, STR code, std::string& out) {
  out.clear();
  const ConvStatus status = hooked() ? oconv(value, code, out) : plan.conversion_of(code).output(value, out);
  if (status != ConvStatus::ok && out.empty()) out.assign(value);
}

void input_then_output(ColumnPlan& plan, STR value, STR in_code, STR out_code, std::string& out) {
  std::string& internal = plan.internal;
  internal.clear();
  const ConvStatus status =
      hooked() ? iconv(value, in_code, internal) : plan.conversion_of(in_code).input(value, internal);
  if (status != ConvStatus::ok && internal.empty()) internal.assign(value);
  output_conversion(plan, internal, out_code, out);
}

bool m_code_with_scale(STR code) { return code.size() > 2 && (code[0] == 'M' || code[0] == 'm'); }

char scale_digit(STR code) {
  if (code.size() > 3 && code[3] >= '0' && code[3] <= '9') return code[3];
  return code.size() > 2 ? code[2] : 0;
}

// The conversion of an SQL column's piece, by the kind of the column and its conversion, into
// `out`; `as_is` is set instead when the piece shows as it stands.
void sql_conversion(query_block& top, column_spec& column, ColumnPlan& plan, STR piece, std::string& out,
                    bool& as_is) {
  const query_column* qc = column.column.get();
  const auto same = [&] { as_is = true; };
  if (!qc) {
    if (column.conversion.empty()) return same();
    // A view's column listed without a value of its own (SELECT *) meets the view's values in
    // external form, as a named one does.
    const column_binding* b = column.binding;
    if (b && top.stmt && view_values_external(top.stmt->kind, b->table, &top, b->desc.data_class))
      return input_then_output(plan, piece, column.conversion, column.conversion, out);
    return output_conversion(plan, piece, column.conversion, out);
  }
  if (piece.empty() && qc->is_number) return out.assign("0"), void();
  const std::string& own = qc->conversion;
  const std::int32_t set_function = qc->set_function;
  if (!column.conversion.empty()) {
    if (qc->needs_conversion)
      return input_then_output(plan, piece, column.conversion, column.conversion, out);
    if (m_code_with_scale(column.conversion) && qc->data_class == ValueClass::number &&
        m_code_with_scale(own) && scale_digit(own) != scale_digit(column.conversion)) {
      std::string shown;
      output_conversion(plan, piece, own, shown);
      return input_then_output(plan, shown, column.conversion, column.conversion, out);
    }
    return output_conversion(plan, piece, column.conversion, out);
  }
  if (qc->needs_conversion) return same();
  switch (qc->data_class) {
    case ValueClass::bit: return output_conversion(plan, piece, own.empty() ? "B" : STR(own), out);
    case ValueClass::date: return output_conversion(plan, piece, own.empty() ? "D" : STR(own), out);
    case ValueClass::time: return output_conversion(plan, piece, own.empty() ? "MTS" : STR(own), out);
    case ValueClass::integer:
    case ValueClass::number: {
      if (own.empty()) return same();
      if (set_function == 0 && !column.percent)
        return top.sql_statement ? same() : output_conversion(plan, piece, own, out);
      if (set_function == query_token::ave && (own[0] == 'M' || own[0] == 'm') &&
          own.find_first_of("$F[") != std::string::npos)
        return input_then_output(plan, piece, own, own, out);
      // A set function over a stored exact column answers in internal form, a scaled integer.
      // The column says so, not the state of its running result: rows held for ORDER BY and the
      // rows of a UNION's members are printed after it is reset, or by a column that never ran.
      if (set_function != query_token::count && set_function != query_token::count_star && !column.percent)
        return !qc->is_float ? output_conversion(plan, piece, own, out)
                             : input_then_output(plan, piece, own, own, out);
      return same();
    }
    default: return own.empty() ? same() : output_conversion(plan, piece, own, out);
  }
}

// The piece as shown: the piece itself when nothing converts it, or the plan's `converted`.
// The view lasts until the column's next piece.
[[gnu::always_inline]] inline STR convert_piece(query_block& top, column_spec& column, ColumnReport& c,
                                                STR piece) {
  std::string& out = c.plan.converted;
  if (report_is_sql(top)) {
    bool as_is = false;
    sql_conversion(top, column, c.plan, piece, out, as_is);
    return as_is ? piece : STR(out);
  }
  if (column.conversion.empty()) return piece;
  if (report_state_of(top).settings.pick_syntax && c.breaks) c.raw_break.assign(piece);
  output_conversion(c.plan, piece, column.conversion, out);
  return out;
}

// Lays a one-line text of one-column characters that fits its field into an empty cell, as its
// format would: the most common cell, made without the format's general steps. False, with
// nothing done, for any other text.
bool lay_out_fitting(const ReportMeasure& measure, const FieldLayout& layout, STR text, std::string& cell,
                     bool printable) {
  // Under NLS no mark is a character of one column; without it every byte is one. A text known
  // to be printable ASCII holds no mark, and is one-column characters where the map shows them so.
  if (!(printable && measure.printable_one_column()) &&
      (measure.one_column_run(text) != text.size() ||
       (!measure.nls() && !text.empty() &&
        std::memchr(text.data(), static_cast<char>(mark::text), text.size()) != nullptr)))
    return false;
  const std::size_t columns = text.size();
  const std::size_t width = static_cast<std::size_t>(std::max(layout.width, 0));
  if (width > 0 && columns > width) return false;  // folded
  const std::size_t room = width > columns ? width - columns : 0;
  if (columns + room > conversion_settings().largest_result) return false;
  if (layout.justify == FieldJustify::right) {
    cell.assign(room, layout.fill);
    cell += text;
  } else {
    cell.assign(text);
    cell.append(room, layout.fill);
  }
  return true;
}

// Appends `text` laid out by the column's format; the text itself when the format refuses it.
// The first part of a cell is laid out in the cell itself, where the format's limit on the
// length of a result counts only what it lays out. `printable`: the text is known to be
// printable ASCII.
void append_formatted(query_block& top, column_spec& column, ColumnReport& c, STR text,
                      bool printable = false) {
  if (hooked()) {
    c.cell += format_text(top, text, column.format);
    return;
  }
  const FormatCode& code = c.plan.format_of(column.format);
  const ReportMeasure& measure = report_state_of(top).measure;
  if (c.cell.empty()) {
    if (const FieldLayout* layout = code.text_layout();
        layout && lay_out_fitting(measure, *layout, text, c.cell, printable)) {
      // A fill of text marks folds the cell like any other: the line finds its parts by them.
      c.cell_plain = layout->fill != static_cast<char>(mark::text);
      return;
    }
  }
  FormatOptions options;
  options.measure = measure.for_format();
  if (c.cell.empty()) {
    if (code.apply(text, c.cell, options) != ConvStatus::ok) c.cell.assign(text);
    return;
  }
  std::string& out = c.plan.formatted;
  out.clear();
  if (code.apply(text, out, options) != ConvStatus::ok) out.assign(text);
  c.cell += out;
}

// Keeps the column's value of the line before, which only a break line under DET.SUPP shows
// while the report runs (its end takes every column's last value again for the last lines).
[[gnu::always_inline]] inline void keep_previous(ColumnReport& c) {
  if (c.keeps_previous) c.previous.assign(c.current);  // a copy: a swap of two short texts costs more
}

// The cell of a line for a single-valued column whose whole value is its one piece and
// that no total, count or qualifier reads: the value converted and laid out in its format, as
// the general path below would make it, without its steps through marks and accumulators.
void simple_cell(query_block& top, column_spec& column, ColumnReport& c, bool& detail, bool& more,
                 bool formatted) {
  c.cell.clear();
  c.cell_plain = false;
  c.cell_cursor = 0;
  c.cell_done = false;
  keep_previous(c);
  set_counter(top, at_counter::nv, 1);
  set_counter(top, at_counter::ns, 1);
  detail = true;
  if (++c.subvalue_position <= c.subvalue_count) more = true;
  report_converting = true;
  STR converted = convert_piece(top, column, c, c.whole);
  report_converting = false;
  if (is_null(converted)) converted = " ";
  c.eject = report_eject_request != 0;
  report_eject_request = 0;
  // The value shown as it stands is the whole value, whose bytes are known.
  const bool printable =
      c.whole_printable && converted.data() == c.whole.data() && converted.size() == c.whole.size();
  c.current.assign(converted);
  if (formatted) append_formatted(top, column, c, converted, printable);
}

}  // namespace

const FormatCode& ColumnPlan::read_format(STR code) {
  format = FormatCode::parse(code);
  format_code.assign(code);
  format_read = true;
  return format;
}

const Conversion& ColumnPlan::conversion_of(STR code) {
  for (ReadConversion& known : conversions)
    if (known.read && same_code(known.code, code)) return known.conversion;
  ReadConversion& slot = conversions[next_conversion];
  next_conversion = (next_conversion + 1) % conversions.size();
  slot.conversion = Conversion::parse(code);
  slot.code.assign(code);
  slot.read = true;
  return slot.conversion;
}

void report_column_value(query_block& top, column_spec& column, int field, bool& detail, bool& more,
                         bool vertical, bool no_accumulate, bool formatted) {
  ColumnReport& c = column_state(column);
  report_left_justified = c.justification == 'L' || c.justification == 'U';
  if (!vertical && field == 1 && !c.counted && c.single_field && c.whole_plain && c.value_position == 1 &&
      c.value_count >= 1 && c.subvalue_position == 1 && c.subvalue_count >= 1)
    return simple_cell(top, column, c, detail, more, formatted);
  const auto& q = column.qualifiers;
  const bool nonulls = q[0], minimum = q[1], maximum = q[2], enumerate = q[3], transport = q[4];
  const bool summed = column.total || column.average || column.percent;
  const bool label = report_has_option(top, stmt_option::label);
  c.cell.clear();
  c.cell_plain = false;
  c.cell_cursor = 0;
  c.cell_done = false;
  if (!vertical) {
    keep_previous(c);
    c.current.clear();
    set_counter(top, at_counter::nv, c.value_position);
    set_counter(top, at_counter::ns, c.subvalue_position);
  }
  // A view into the column's whole value, which nothing below changes.
  STR value;
  bool present = false;
  const bool plain = c.single_field && c.whole_plain && field == 1;  // one piece: the whole value
  if (c.subvalue_position <= c.subvalue_count && (vertical || c.value_position <= c.value_count)) {
    if (plain)
      value = c.whole;
    else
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
    std::size_t end = plain ? value.size() : start;
    while (end < value.size() && static_cast<unsigned char>(value[end]) < 0xFB) ++end;
    // A view into the whole value, or into the plan's `piece` once PERCENT replaces it.
    STR piece = value.substr(start, end - start);
    const bool null = is_null(piece);
    const bool skipped = piece.empty() && nonulls && (column.average || minimum || maximum || enumerate);
    if (!null && !skipped && summed) {
      std::optional<std::size_t> stop;
      double number = stf(piece, &stop);
      if (stop && !piece.empty()) number = 0;  // a piece that is not a number counts as 0
      if (!no_accumulate) c.levels.sums[0] += number;
      if (column.percent) {
        c.plan.piece =
            c.grand_total == 0 ? "0" : dtoa(number * 100 / c.grand_total, column.percent_places, true, false);
        piece = c.plan.piece;
      }
    }
    // A position past the column's values holds no value: it leaves the slot unset, so that a
    // continuation line does not empty what the record's value put there.
    if (!past && (transport || (!null && !skipped && (minimum || maximum))))
      c.levels.slots[0] = std::string(piece);
    if (past) {
      c.cell.append(static_cast<std::size_t>(std::max(0, column.width)), ' ');
      c.cell_plain = false;
      c.eject = false;
    } else {
      report_converting = true;
      STR converted = convert_piece(top, column, c, piece);
      report_converting = false;
      if (is_null(converted)) converted = " ";
      c.eject = report_eject_request != 0;
      report_eject_request = 0;
      if (!vertical) c.current += converted;
      if (formatted) append_formatted(top, column, c, converted);
    }
    if (!no_accumulate && counted_position) {
      if (!skipped && enumerate) ++c.levels.counts[0];
      if (!null && !skipped && summed) ++c.levels.counts[0];
    }
    if (end >= value.size() || (vertical && label)) break;
    c.cell += static_cast<char>(mark::text);
    c.cell_plain = false;
    if (!vertical) c.current += value[end];
    start = end + 1;
  }
}

}  // namespace kestrune
