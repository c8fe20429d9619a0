#pragma once
// A report over rows built in the test, printed to a page recorder that keeps every line.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exec/report/report.h"
#include "query/model/block.h"

namespace kestrune::test {

/// Keeps the lines a report prints; "<page>" marks each page end. Ends lines as a print channel
/// does: `newline_once` gives one empty line after a finished one, never two.
class PageRecorder : public ReportSink {
 public:
  int width = 80;
  int body_lines = 1000;
  std::vector<std::string> lines;
  std::string heading, footing;
  int page_number = -1;
  const nls_map* map = nullptr;  // the output map whose display widths the report uses under NLS

  int page_width() const override { return width; }
  const nls_map* output_map() const override { return map; }
  int lines_left() const override { return body_lines - on_page_; }
  bool at_top() const override { return on_page_ == 0 && current_.empty(); }
  void print(STR text) override { current_ += text; }
  void end_line() override {
    lines.push_back(current_);
    current_.clear();
    requested_ = false;
    if (++on_page_ >= body_lines) new_page();
  }
  void newline_once() override {
    if (!at_top() && !requested_) end_line();
    requested_ = true;
  }
  void eject() override {
    if (!current_.empty()) end_line();
    if (on_page_ != 0) new_page();
  }
  void set_heading(bool is_heading, STR text, int, int) override { (is_heading ? heading : footing) = text; }
  void set_page_number(int page) override { page_number = page; }
  void pause_off(bool) override {}
  void heading_values(STR, STR) override {}

 private:
  void new_page() {
    lines.push_back("<page>");
    on_page_ = 0;
  }
  std::string current_;
  int on_page_ = 0;
  bool requested_ = false;
};

/// Hooks of a test: WHEN conditions by a table of accepted values, records by key, written
/// REFORMAT records, and the counters the report sets.
class RecordingHooks : public ReportHooks {
 public:
  std::function<bool(int, int, int)> when;
  std::map<std::string, std::string> records;
  std::function<std::vector<std::string>(const table_ref&)> values;
  std::vector<std::pair<std::string, std::string>> written;
  std::vector<std::string> tape;
  std::map<int, std::vector<int>> counters;
  bool refuse_writes = false;
  std::function<std::string(int)> calc;

  std::string calc_value(query_block&, column_spec&, int level) override { return calc ? calc(level) : ""; }
  bool when_true(query_block&, RestrictionEntry&, int field, int value, int subvalue) override {
    return !when || when(field, value, subvalue);
  }
  std::optional<std::string> read_record(query_block&, STR key) override {
    const auto it = records.find(std::string(key));
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> column_values(query_block& block) override {
    return values ? values(*block.first_table()) : std::vector<std::string>{};
  }
  bool write_record(query_block&, STR key, STR record) override {
    if (refuse_writes) return false;
    written.emplace_back(key, record);
    return true;
  }
  bool write_tape_block(query_block&, STR bytes) override {
    tape.emplace_back(bytes);
    return true;
  }
  void set_counter(int index, std::int32_t value) override { counters[index].push_back(value); }
};

/// A statement with one table and the output columns a test adds.
class ReportFixture {
 public:
  ReportFixture() {
    top.stmt = std::make_unique<stmt_block>();
    top.stmt->kind = query_stmt_kind::list;
    top.stmt->text_copy = "LIST CUST";
    top.tables.push_back(std::make_unique<table_ref>());
    settings.heading_tail = "'P'";
    settings.depth_heading = "Level";
    settings.total_label = "Total";
    settings.average_label = "Avg";
    settings.count_label = "Count";
  }

  column_spec& add(const std::string& heading, const std::string& format, char mode = 'S',
                   const std::string& association = "", const std::string& conversion = "") {
    const struct {
      const std::string& heading;
      const std::string& format;
      char mode;
      const std::string& association;
      const std::string& conversion;
    } o{heading, format, mode, association, conversion};
    auto binding = std::make_unique<column_binding>();
    binding->value_mode = o.mode;
    binding->desc.association = o.association;
    binding->desc.justification = o.format.empty() ? 'L' : o.format.back() == 'R' ? 'R' : 'L';
    auto column = std::make_unique<column_spec>();
    column->binding = binding.get();
    column->heading = o.heading;
    column->format = o.format;
    column->conversion = o.conversion;
    column->value_mode = o.mode;
    column->width = std::stoi(o.format);
    if (column->width == 0) column->hidden = true;
    bindings.push_back(std::move(binding));
    top.output_columns.push_back(std::move(column));
    return *top.output_columns.back();
  }

  /// Adds an association group, so that its WHEN condition applies.
  void when_on(const std::string& association) {
    RestrictionEntry entry;
    entry.name = association;
    entry.condition = std::make_shared<query_node>();
    top.restrictions.push_back(std::move(entry));
  }

  void start() {
    report_begin(top, sink, hooks, settings);
    report_format(top);
  }

  /// Outputs rows of (key, value of each column) and ends the report.
  std::vector<std::string> run(const std::vector<std::vector<std::string>>& rows) {
    start();
    for (const auto& row : rows) output(row);
    report_finish(top);
    return sink.lines;
  }

  void output(const std::vector<std::string>& row) {
    std::vector<std::string> values(row.begin() + 1, row.end());
    report_output_record(top, {row.front(), "", &values});
  }

  query_block top;
  std::vector<std::unique_ptr<column_binding>> bindings;
  PageRecorder sink;
  RecordingHooks hooks;
  ReportSettings settings;
};

}  // namespace kestrune::test
