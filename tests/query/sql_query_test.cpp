// SQL queries parsed into the model: tables, select lists, conditions, subqueries, clauses.

#include <gtest/gtest.h>

#include "file/descriptor.h"
#include "query/parse/sql_actions.h"
#include "sql_fixture.h"

namespace kestrune::testing {
namespace {

/// Files of the test: every path opens, as a hashed file unless listed as a view.
class FakeFiles : public SqlTableFiles {
 public:
  std::map<std::string, std::map<std::string, std::string>> records;  // by path
  std::map<std::string, int> types;
  std::map<std::string, std::shared_ptr<sql_state>> states;
  std::map<const FDESC*, std::string> paths;
  std::shared_ptr<FDESC> open(STR path, bool) override {
    auto file = std::make_shared<FDESC>();
    const auto type = types.find(std::string(path));
    file->type = type == types.end() ? 18 : type->second;
    const auto state = states.find(std::string(path));
    if (state != states.end()) file->sql = state->second;
    paths[file.get()] = std::string(path);
    return file;
  }
  std::optional<std::string> read(FDESC& file, STR id) override {
    auto& table = records[paths[&file]];
    const auto it = table.find(std::string(id));
    if (it == table.end()) return std::nullopt;
    return it->second;
  }
};

class SqlQueryTest : public SqlParseTest {
 protected:
  void SetUp() override {
    set_sql_table_files(&files_);
    host_.voc["SELECT"] = rec("V^SELECT^Q");
    host_.voc["CUST"] = rec("F^CUST^D_CUST");
    host_.voc["ORDERS"] = rec("F^ORDERS^D_ORDERS");
    host_.dictionary["NAME"] = rec("D^1^^Name^12L^S");
    host_.dictionary["CITY"] = rec("D^2^^City^10L^S");
    host_.dictionary["AGE"] = rec("D^3^MD0^Age^5R^S");
    host_.dictionary["PHONES"] = rec("D^4^^Phones^10L^M^PH");
  }
  void TearDown() override { set_sql_table_files(nullptr); }
  SqlParsed select(const std::string& text) { return parse(text, "SELECT"); }

  FakeFiles files_;
};

TEST_F(SqlQueryTest, AQueryBuildsItsTableColumnsAndWhereTree) {
  const SqlParsed parsed = select("SELECT FROM CUST SELECT NAME, AGE + 1 WHERE AGE > 20 AND CITY = 'Oslo';");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
}

}  // namespace
}  // namespace kestrune::testing
namespace kestrune::testing {
TEST_F(SqlQueryTest, Debug) {
  const SqlParsed parsed = select("SELECT FROM CUST SELECT AGE;");
  ASSERT_EQ(parsed.result, 0) << parsed.printed;
  auto& c = *statement_.top()->output_columns.at(0)->column;
  std::cerr << "class=" << int(c.data_class) << " rec=" << c.dict_record.size() << " fn=" << c.field_number << " text=" << c.text << "\n";
}
}
