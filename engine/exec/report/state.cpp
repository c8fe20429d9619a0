// The report writer's state, its shared text helpers, the default hooks and the print-channel
// sink.

#include <algorithm>
#include <array>
#include <climits>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/values/at_variables.h"
#include "builtins/report_totals.h"
#include "conv/numbers/format.h"
#include "device/print_channel.h"
#include "exec/report/state.h"

#include <array>
#include "file/open/records.h"
#include "interp/code/itype.h"
#include "nls/session/session.h"

namespace kestrune {

int report_eject_request = 0;
bool report_inside_break_line = false;
bool report_left_justified = false;
bool report_converting = false;

bool ColumnReport::has_totals(const column_spec& shown) const {
  const auto& q = shown.qualifiers;
  return shown.average || shown.percent || shown.total || shown.calc || q[1] || q[2] || q[3] || q[4];
}

void rewrite_width(column_spec& column, std::int32_t width) {
  column.width = width;
  std::size_t digits = 0;
  while (digits < column.format.size() && column.format[digits] >= '0' && column.format[digits] <= '9')
    ++digits;
  column.format = std::to_string(width) + column.format.substr(digits);
}

std::vector<std::string> split_lines(STR text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0xFB)
      lines.emplace_back();
    else
      lines.back() += c;
  }
  return lines;
}

const ReportMeasure& text_measure(query_block& top) { return report_state_of(top).measure; }

std::int32_t widest_line(query_block& top, STR text) {
  const ReportMeasure& measure = text_measure(top);
  std::int32_t widest = 0;
  for (const std::string& line : split_lines(text)) widest = std::max(widest, measure.width(line));
  return widest;
}

std::string format_text(query_block& top, STR text, STR code) {
  std::string out;
  FormatOptions options;
  options.measure = text_measure(top).for_format();
  if (format(text, code, out, options) != ConvStatus::ok) {
    out.clear();
    out.assign(text);
  }
  return out;
}

void quote_append(const ReportMeasure& measure, std::string& out, STR line) {
  std::size_t character = 0;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = measure.character_length(line, i);
    const char c = line[i];
    if (character >= 3 && (c == '\'' || c == '\\' || c == ']' || c == '^')) out += '\'';
    out.append(line.substr(i, n));
    i += n;
    ++character;
  }
}

std::string report_calc_value(query_block& top, column_spec& column, int pass) {
  // TOTAL reads and feeds the column's own rows while the item runs; a report run from within
  // the item leaves the outer report's rows in place again.
  struct OfferedRows {
    std::vector<std::vector<double>>* outer;
    ~OfferedRows() { total_accumulators = outer; }
  } restore{total_accumulators};
  total_accumulators = &column_state(column).levels.item_totals;
  // An exploded row's TOTALs take only the value at @NV.
  const ByexpcalcScope exploded(top.expression_flag);
  return report_state_of(top).hooks->calc_value(top, column, pass);
}

void set_counter_of(ReportState& state, int index, std::int32_t value) {
  if (!state.hooks) return;
  if (state.counters_kept && index >= 0 && index < static_cast<int>(state.counters.size())) {
    std::optional<std::int32_t>& kept = state.counters[static_cast<std::size_t>(index)];
    if (kept == value) return;
    kept = value;
  }
  state.hooks->set_counter(index, value);
}

CountersKeptScope::CountersKeptScope(ReportState& state) : state_(state) {
  state_.counters.fill(std::nullopt);
  state_.counters_kept = true;
}

CountersKeptScope::~CountersKeptScope() { state_.counters_kept = false; }

// Hooks: the defaults answer as a report without these features.

bool ReportHooks::when_true(query_block&, RestrictionEntry&, int, int, int) { return true; }
// The column's I-descriptor run on its table's current key and record at the report's pass.
std::string ReportHooks::calc_value(query_block& block, column_spec& column, int pass) {
  column_binding* binding = column.binding;
  if (!binding) return {};
  const table_ref* table = binding->table ? binding->table : block.first_table();
  if (!table) return {};
  if (!binding->desc.compiled_code) binding->desc.compiled_code = loaditype(binding->desc.record);
  if (!binding->desc.compiled_code) fatal(msg::itype_has_no_code);
  return EvalItype(binding->desc.compiled_code, table->record, table->key, pass);
}
std::optional<std::string> ReportHooks::read_record(query_block& block, STR key) {
  const table_ref* first = block.first_table();
  if (!first || !first->open_file) return std::nullopt;
  int status = read_status::found;
  std::string record = DBread(*first->open_file, key, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}
std::vector<std::string> ReportHooks::column_values(query_block&) { return {}; }
bool ReportHooks::write_record(query_block&, STR, STR) { return false; }
bool ReportHooks::write_tape_block(query_block&, STR) { return false; }

void ReportHooks::set_counter(int index, std::int32_t value) {
  // The counters are set for every line: their places are looked up once.
  static const std::array<std::optional<int>, 5> places = [] {
    static const char* const names[] = {"@NI", "@NV", "@NS", "@NB", "@ND"};
    std::array<std::optional<int>, 5> found;
    for (std::size_t i = 0; i < found.size(); ++i) found[i] = find_at_variable(names[i]);
    return found;
  }();
  if (index < 0 || index > 4) return;
  if (const std::optional<int> at = places[static_cast<std::size_t>(index)]) ATvar[*at].store_integer(value);
}

// Break texts.

break_text* break_text_new(query_block& top, column_spec* column, int kind, STR text, bool grand_total,
                           bool pick_syntax) {
  ReportState& state = report_state_of(top);
  stmt_block& stmt = *top.stmt;
  auto owned = std::make_unique<break_text>();
  break_text& b = *owned;
  b.opt_u = !pick_syntax;
  b.column = column;
  if (column) {
    ColumnReport& c = column_state(*column);
    c.breaks = &b;
    (void)kind;
  }
  if (!grand_total) b.level = ++stmt.break_levels;
  bool quoted = false;
  for (char ch : text) {
    if (ch == '\'') {
      quoted = !quoted;
      continue;
    }
    if (!quoted) {
      b.text += ch;
      continue;
    }
    switch (ch & ~0x20) {
      case 'B':
        if (!state.heading_break && !grand_total) {
          b.opt_b = b.opt_p = true;
          state.heading_break = &b;
        }
        break;
      case 'D': b.opt_d = true; break;
      case 'L':
        if (!pick_syntax || !b.opt_u) b.opt_l = true;
        break;
      case 'N': b.opt_n = b.opt_p = true; break;
      case 'O': b.opt_o = true; break;
      case 'P': b.opt_p = true; break;
      case 'U':
        b.opt_u = true;
        if (pick_syntax) b.opt_l = false;
        break;
      case 'V':
        b.opt_v = true;
        b.text += "'V";
        break;
      case 'R': stmt.options |= stmt_option::keep_two_lines; break;
      default: break;
    }
  }
  if (b.opt_l && !pick_syntax) b.text.clear();
  if (grand_total) {
    state.grand_total = &b;
  } else {
    state.breaks.insert(state.breaks.begin(), &b);
  }
  state.owned_breaks.push_back(std::move(owned));
  return &b;
}

std::string report_subst_value(STR text, STR value) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == 'V') {
      out += value;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

const std::vector<break_text*>& report_breaks(query_block& top) { return report_state_of(top).breaks; }
break_text* report_grand_total(query_block& top) { return report_state_of(top).grand_total; }

void report_begin(query_block& top, ReportSink& sink, ReportHooks& hooks, ReportSettings settings) {
  ReportState& state = report_state_of(top);
  state.sink = &sink;
  state.hooks = &hooks;
  if (settings.heading_tail.empty()) settings.heading_tail = readmsg(msg::report_heading_tail.number);
  if (settings.depth_heading.empty()) settings.depth_heading = readmsg(msg::report_depth_heading.number);
  if (settings.total_label.empty()) settings.total_label = readmsg(msg::report_total_label.number);
  if (settings.average_label.empty()) settings.average_label = readmsg(msg::report_average_label.number);
  if (settings.count_label.empty()) settings.count_label = readmsg(msg::report_count_label.number);
  state.settings = std::move(settings);
  state.measure = ReportMeasure(NLSon != 0, sink.output_map());
  // The sentence's BREAK.ON and grand-total texts, in its order: each break goes inside those
  // before it.
  if (state.breaks.empty() && !state.grand_total)
    for (const BreakSpec& wanted : top.stmt->break_specs)
      (void)break_text_new(top, wanted.column, wanted.kind, wanted.text, wanted.grand_total,
                           state.settings.pick_syntax);
  top.stmt->options |= stmt_option::started;
}

void report_set_grand_total(column_spec& column, double total) { column_state(column).grand_total = total; }

ReportCounts report_totals(query_block& top) { return {report_state_of(top).records_listed}; }

// The print-channel sink.

namespace {

class ChannelReportSink final : public ReportSink {
 public:
  explicit ChannelReportSink(int channel) : channel_(channel) {}

  int page_width() const override { return unit() ? unit()->width : 80; }
  int lines_left() const override {
    const PrintUnit* u = unit();
    if (!u || !(u->flags & (pu::paging | pu::pause))) return INT_MAX / 2;
    return u->body_lines - u->line;
  }
  bool at_top() const override {
    const PrintUnit* u = unit();
    return !u || u->line == 0 || (u->flags & pu::top_pending);
  }
  const nls_map* output_map() const override {
    if (channel_ == 0) return terminal_output_map();
    return unit() ? unit()->map : nullptr;
  }
  void print(STR text) override { Pprint(channel_, text); }
  void end_line() override { Pcrlf(channel_); }
  void newline_once() override { Pnewline_once(channel_, false); }
  void eject() override { Peject(channel_); }
  void set_heading(bool heading, STR text, int flavour, int margin) override {
    Phfset(channel_, heading, text, flavour, margin);
  }
  void set_page_number(int page) override {
    if (PrintUnit* u = unit()) u->page = page;
  }
  void pause_off(bool paging) override {
    if (PrintUnit* u = unit()) u->flags &= ~(paging ? (pu::pause | pu::paging) : pu::pause);
  }
  void mark_page_started() override { output_switches.form_feed_switch = true; }
  void heading_values(STR break_value, STR first_key) override {
    heading_texts.heading_break.assign(break_value);
    heading_texts.record_id.assign(first_key);
  }

 private:
  PrintUnit* unit() const { return Pctrl[channel_].unit.get(); }
  int channel_;
};

}  // namespace

std::unique_ptr<ReportSink> channel_sink(int channel) {
  if (!Pctrl[channel].unit) Popen(channel);
  return std::make_unique<ChannelReportSink>(channel);
}

}  // namespace kestrune
