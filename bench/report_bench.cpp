// The report writer's cost of a row: a columnar report of single-valued columns (the key, a
// customer, a date through its conversion, an amount and a status, as the query benchmark's
// sort prints them), rows handed in as an SQL statement's rows (views of their columns) and as a
// retrieval's (the whole value of each column). In the steady state a row allocates nothing.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "exec/report/report.h"
#include "query/model/block.h"

namespace kestrune {
namespace {

// A sink that keeps nothing but the count of bytes and lines, as a terminal never pausing.
class counting_sink final : public ReportSink {
 public:
  std::size_t bytes = 0, lines = 0;
  int page_width() const override { return 80; }
  int lines_left() const override { return 1 << 30; }
  bool at_top() const override { return lines == 0; }
  void print(STR text) override { bytes += text.size(); }
  void end_line() override { ++lines; }
  void newline_once() override {}
  void eject() override {}
  void set_heading(bool, STR, int, int) override {}
  void set_page_number(int) override {}
  void pause_off(bool) override {}
  void heading_values(STR, STR) override {}
};

class quiet_hooks final : public ReportHooks {
 public:
  void set_counter(int, std::int32_t) override {}
};

struct report_under_measure {
  query_block top;
  std::vector<std::unique_ptr<column_binding>> bindings;
  counting_sink sink;
  quiet_hooks hooks;

  explicit report_under_measure(bool sql) {
    top.stmt = std::make_unique<stmt_block>();
    top.stmt->kind = sql ? query_stmt_kind::list : query_stmt_kind::sort;
    top.stmt->sql_operation = sql ? 1 : 0;
    top.stmt->text_copy = sql ? "SELECT" : "SORT ORDERS";
    top.stmt->options |= stmt_option::page_heading_off;
    top.tables.push_back(std::make_unique<table_ref>());
    add("@ID", "10R");
    add("Customer", "8L");
    add("Date", "10R", "D4-");
    add("Amount", "8R");
    add("Status", "10L");
    ReportSettings settings;
    settings.heading_tail = "'P'";
    settings.depth_heading = "Level";
    settings.total_label = "Total";
    settings.average_label = "Avg";
    settings.count_label = "Count";
    report_begin(top, sink, hooks, settings);
    report_format(top);
  }

  void add(const std::string& heading, const std::string& format, const std::string& conversion = "") {
    auto binding = std::make_unique<column_binding>();
    binding->value_mode = 'S';
    binding->desc.justification = format.back();
    auto column = std::make_unique<column_spec>();
    column->binding = binding.get();
    column->heading = heading;
    column->format = format;
    column->conversion = conversion;
    column->value_mode = 'S';
    column->width = std::stoi(format);
    bindings.push_back(std::move(binding));
    top.output_columns.push_back(std::move(column));
  }
};

// The rows of the measure: keys and values of the lengths the query benchmark prints.
struct sample_rows {
  std::vector<std::vector<std::string>> rows;
  explicit sample_rows(int count) {
    static const char* const statuses[] = {"OPEN", "PAID", "SHIPPED", "CANCELLED", "RETURNED"};
    for (int i = 0; i < count; ++i)
      rows.push_back({std::to_string(100000 + i), std::to_string(1 + i % 50000),
                      std::to_string(20455 + i % 700), std::to_string(100 + (i * 7919) % 99900),
                      statuses[i % 5]});
  }
};

void report_rows(benchmark::State& state, bool sql) {
  report_under_measure report(sql);
  const sample_rows sample(1024);
  std::vector<STR> views;
  const auto output = [&](std::size_t i) {
    const std::vector<std::string>& row = sample.rows[i % sample.rows.size()];
    if (sql) {
      views.assign(row.begin(), row.end());
      ReportRow handed{row[0], STR(), nullptr, &views};
      report_output_record(report.top, handed);
    } else {
      report_output_record(report.top, {row[0], STR(), &row});
    }
  };
  for (std::size_t i = 0; i < sample.rows.size(); ++i)
    output(i);  // the first rows size what the report keeps
  std::size_t next = 0;
  const std::size_t before = bench::allocations();
  for (auto _ : state) output(next++);
  const double made = static_cast<double>(bench::allocations() - before);
  state.counters["allocations_per_row"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
  benchmark::DoNotOptimize(report.sink.bytes);
}

void BM_report_row_sql(benchmark::State& state) { report_rows(state, true); }
void BM_report_row_retrieval(benchmark::State& state) { report_rows(state, false); }
BENCHMARK(BM_report_row_sql);
BENCHMARK(BM_report_row_retrieval);

}  // namespace
}  // namespace kestrune
