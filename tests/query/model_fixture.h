#pragma once
// A statement with one table, CUST, and the dictionary records its fields are read from.

#include <gtest/gtest.h>

#include <string>

#include "query/model/block.h"

namespace kestrune::testing {

/// A record of fields joined by field marks.
inline std::string record(std::initializer_list<std::string> fields) {
  std::string out;
  for (const std::string& f : fields) {
    if (!out.empty()) out += mark::field;
    out += f;
  }
  return out;
}

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }

  void start(bool sql, query_stmt_kind kind = query_stmt_kind::list) {
    query_block_free(statement_);
    statement_.sql = sql;
    top_ = query_block_new(statement_, nullptr);
    ASSERT_NE(top_, nullptr);
    top_->stmt->kind = kind;
    statement_.building = top_;
    file_.name = "CUST";
    table_ = table_ref_new(statement_, {.file = &file_});
    ASSERT_NE(table_, nullptr);
  }

  field_ref field(const std::string& name, std::string dict_record) {
    field_ref ref;
    ref.name = name;
    ref.record = std::move(dict_record);
    ref.scope = table_;
    ref.resolved_block = top_;
    return ref;
  }
  /// A D item: location, conversion, heading, format, S/M, association, SQL type.
  field_ref d_item(const std::string& name, int location, const std::string& conversion,
                   const std::string& format, const std::string& sm = "S", const std::string& assoc = "",
                   const std::string& type = "") {
    return field(name, record({"D", std::to_string(location), conversion, name, format, sm, assoc, type}));
  }
  ColumnPtr column(const field_ref& ref) {
    return qcol_make(statement_, &ref, nullptr, {}, column_kind::field, 0);
  }
  ColumnPtr literal(STR text, char hint = 0) {
    return qcol_make(statement_, nullptr, nullptr, text, column_kind::literal, hint);
  }

  ColumnPtr text(STR text) {
    return qcol_make(statement_, nullptr, nullptr, text, column_kind::text_literal, 'L');
  }

  QueryStatement statement_;
  file_entry file_;
  query_block* top_ = nullptr;
  table_ref* table_ = nullptr;
};

}  // namespace kestrune::testing
