#pragma once
// Small files and statements built directly in the query model, run through the row engine.
// The sink keeps every row the engine delivers, one text a row with its values parted by "|".

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exec/rows/run/engine.h"
#include "exec/rows/run/run_state.h"
#include "file/open/open.h"
#include "query/model/block.h"
#include "support/account_fixture.h"

namespace kestrune::testing {

/// The rows a statement delivered.
class RowCollector : public QueryRowSink {
 public:
  int output_record(query_block& block, const std::string* row) override {
    rows.push_back(readable(row ? *row : output_row(block)));
    return 0;
  }
  int put_row(query_block& block, const std::string* row) override { return output_record(block, row); }
  static std::string readable(std::string row) {
    for (char& ch : row) {
      if (ch == mark::field) ch = '|';
      if (ch == mark::value) ch = ']';
      if (static_cast<unsigned char>(ch) == 0x80) ch = '~';  // the null value
    }
    return row;
  }
  std::vector<std::string> rows;
};

class RowsTest : public AccountTest {
 public:
  /// Makes the file `name` holding `records` and opens it.
  std::shared_ptr<FDESC> make_file(const std::string& name, const VocRecords& records) {
    const std::string path = account_ + "/" + name;
    EXPECT_TRUE(make_records_file(path, records));
    auto file = std::make_shared<FDESC>();
    int status = 0;
    EXPECT_EQ(DBopen(*file, path, status, 0), 1);
    files_[name] = file;
    return file;
  }

  /// Starts a statement: SQL or retrieval, of `kind`.
  query_block* start(bool sql, query_stmt_kind kind = query_stmt_kind::list) {
    query_block_free((*cur_));
    (*cur_).sql = sql;
    query_block* top = query_block_new((*cur_), nullptr);
    top->stmt->kind = kind;
    if (sql) top->stmt->sql_operation = query_token::op_query;
    (*cur_).building = top;
    return top;
  }
  /// A subquery block of `parent`; the tables and columns made next belong to it.
  query_block* subquery(query_block* parent) {
    query_block* sub = query_block_new((*cur_), parent);
    (*cur_).building = sub;
    return sub;
  }
  table_ref* table(const std::string& file) {
    auto entry = std::make_unique<file_entry>();
    entry->name = file;
    file_entry* e = entry.get();
    entries_.push_back(std::move(entry));
    table_ref* t = table_ref_new((*cur_), {.file = e});
    t->open_file = files_.at(file);
    return t;
  }
  /// A D item of `scope` at `location` (0 the key).
  ColumnPtr field(table_ref* scope, const std::string& name, int location, const std::string& format = "10L",
                  const std::string& sm = "S", const std::string& conversion = "") {
    field_ref ref;
    ref.name = name;
    ref.record = voc({"D", std::to_string(location), conversion, name, format, sm});
    ref.scope = scope;
    ref.resolved_block = (*cur_).building;
    return qcol_make((*cur_), &ref, nullptr, {}, column_kind::field, 0);
  }
  ColumnPtr literal(const std::string& text, char hint = 0) {
    return qcol_make((*cur_), nullptr, nullptr, text,
                     hint == 'L' ? column_kind::text_literal : column_kind::literal, hint);
  }
  ColumnPtr null_literal() { return literal(std::string(1, '\x80'), 'L'); }
  QueryNodePtr leaf(ColumnPtr left, pred_op op, ColumnPtr right, ColumnPtr upper = nullptr) {
    QueryNodePtr n =
        sql_pred_leaf((*cur_), std::move(left), std::move(right), std::move(upper), static_cast<int>(op),
                      op == pred_op::is_null || op == pred_op::is_not_null, nullptr, nullptr);
    EXPECT_TRUE(n);
    return n;
  }
  static QueryNodePtr both(QueryNodePtr a, std::int16_t connective, QueryNodePtr b) {
    return qtree_node_new(std::move(a), connective, std::move(b), ClauseKind::where);
  }
  static QueryNodePtr negated(QueryNodePtr a) {
    auto n = std::make_shared<query_node>();
    n->connective = query_token::not_;
    n->first = std::move(a);
    return n;
  }
  void output(query_block* block, ColumnPtr column) {
    auto shown = std::make_unique<column_spec>();
    shown->binding = column->binding;
    shown->column = std::move(column);
    block->output_columns.push_back(std::move(shown));
  }
  /// A set function as the grammar builds it: its argument marked with the function, and
  /// COUNT(*) a literal 1 so marked.
  ColumnPtr set_function(std::int32_t function, ColumnPtr operand) {
    ColumnPtr c = operand;
    if (!c) {
      c = std::make_shared<query_column>();
      c->node_class = column_class::leaf;
      c->text = "1";
    }
    c->set_function = function;
    c->is_number = true;
    c->data_class = ValueClass::integer;
    return c;
  }
  /// Runs the statement; the rows are in `sink_.rows`.
  std::int64_t run() {
    (*cur_).building = (*cur_).top();
    return query_run((*cur_), &sink_);
  }

  void TearDown() override {
    query_block_free(statement_);
    for (auto& [name, file] : files_) DBclose(*file);
    AccountTest::TearDown();
  }

  QueryStatement statement_;
  QueryStatement* cur_ = &statement_;  // the statement the builders add to
  std::vector<std::unique_ptr<file_entry>> entries_;
  std::map<std::string, std::shared_ptr<FDESC>> files_;
  RowCollector sink_;
};

}  // namespace kestrune::testing
