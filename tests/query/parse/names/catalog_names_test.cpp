// Table names that the SQL catalog resolves: SCHEMA.TABLE pointers kept in the VOC, and
// TABLE_ASSOC split where a table meets one of its associations.

#include <gtest/gtest.h>

#include "base/text/strings.h"
#include "query/parse/names/catalog_names.h"
#include "query/retrieval_fixture.h"

namespace kestrune::testing {
namespace {

class CatalogNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.files["CAT/ZE_SCHEMA"] = {{"S", rec("/accounts/S")}};
    host_.files["CAT/ZE_TABLES"] = {
        {rec("S]ORDERS").replace(1, 1, std::string(1, mark::text)),
         rec("0^BASE^ORDERS^^^/d/ORDERS^/d/D_ORDERS")},
        {std::string("S") + mark::text + "MY_T", rec("0^BASE^MY_T^^^/d/MY_T^/d/D_MY_T")},
    };
    host_.files["/d/D_ORDERS"] = {{"LINES", rec("PH^PRODUCT QTY")},
                                  {"QTY", rec("D^3^^Qty^4R^M^LINES")},
                                  {"NAME", rec("D^1^^Name^10L^S")}};
    host_.files["/d/D_MY_T"] = {{"TEL", rec("PH^PHONE")}, {"PHONE", rec("D^2^^^10L^M^TEL")}};
    host_.files[""];  // the VOC's records
  }
  Records& voc_records() { return host_.files[""]; }
  static std::string pointer(const std::string& data, const std::string& dictionary, STR association) {
    return std::string(catalog_pointer_text) + mark::field + data + mark::field + dictionary +
           std::string(6, mark::field) + std::string(association);
  }

  RetrievalHost host_;
  FDESC voc_;
  CatalogNames names_{host_, voc_, "CAT", "/home/DICT.DICT"};
};

TEST_F(CatalogNamesTest, SchemaTableBecomesAPointerKeptInTheVoc) {
  const std::string made = pointer("/d/ORDERS", "/d/D_ORDERS", sql_null_text());
  EXPECT_EQ(names_.table_pointer("S.ORDERS", {}), made);
  EXPECT_EQ(voc_records()["S.ORDERS"], made);
  host_.written.clear();
  EXPECT_EQ(names_.table_pointer("S.ORDERS", {}), made);  // found equal, not written again
  EXPECT_TRUE(host_.written.empty());
  voc_records()["S.ORDERS"] = rec("F^elsewhere^D_elsewhere");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names_.table_pointer("S.ORDERS", {}), std::nullopt);  // another record has the name
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("S.ORDERS is not the file pointer"),
            std::string::npos);
  EXPECT_EQ(names_.table_pointer("T.ORDERS", {}), std::nullopt);  // no such schema
  EXPECT_EQ(names_.table_pointer("S.NONE", {}), std::nullopt);
}

// A VOC that cannot be written: the pointer still serves the statement, after warning 1539.
class UnwritableVoc : public RetrievalHost {
 public:
  bool write(FDESC&, STR, STR) override { return false; }
};

TEST_F(CatalogNamesTest, APointerThatCannotBeKeptStillServes) {
  UnwritableVoc host;
  host.files = host_.files;
  CatalogNames names{host, voc_, "CAT", "/home/DICT.DICT"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(names.table_pointer("S.ORDERS", {}), pointer("/d/ORDERS", "/d/D_ORDERS", sql_null_text()));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("S.ORDERS"), std::string::npos);
  EXPECT_EQ(host.files[""].count("S.ORDERS"), 0u);
}

// A VOC record under the name that cannot be read is somebody's: it is not replaced by a pointer,
// even when the pointer is being made again.
TEST_F(CatalogNamesTest, AVocRecordThatCannotBeReadIsNotWrittenOver) {
  voc_records()["S.ORDERS"] = rec("PA^RUN.ME");
  host_.unreadable.insert("S.ORDERS");
  const std::string key = std::string("S") + mark::text + "ORDERS";
  const std::string table = host_.files["CAT/ZE_TABLES"][key];
  for (const bool force : {false, true}) {
    ::testing::internal::CaptureStderr();
    const std::string made = names_.remote_file_pointer_make("S.ORDERS", table, key, force);
    EXPECT_TRUE(made.empty()) << force;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("S.ORDERS"), std::string::npos);
  }
  EXPECT_TRUE(host_.written.empty());
  EXPECT_EQ(voc_records()["S.ORDERS"], rec("PA^RUN.ME"));
}

TEST_F(CatalogNamesTest, TableAssocNamesAnAssociationOrAMultivaluedField) {
  const struct {
    const char* word;
    std::optional<std::string> pointer;
  } cases[] = {
      {"S.ORDERS_LINES", pointer("/d/ORDERS", "/d/D_ORDERS", "LINES")},
      {"S.ORDERS_QTY", pointer("/d/ORDERS", "/d/D_ORDERS", "QTY")},
      {"S.MY_T_TEL", pointer("/d/MY_T", "/d/D_MY_T", "TEL")},  // split at the second underscore
      {"S.ORDERS_NAME", std::nullopt},                         // single-valued
      {"S.ORDERS_", std::nullopt},
      {"S.MY_T_NONE", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(names_.table_pointer(c.word, {}), c.pointer) << c.word;
  EXPECT_TRUE(host_.written.empty());  // an association's pointer is not kept
}

TEST_F(CatalogNamesTest, DelimitedWordsSplitOnlyWhereTheyWereJoined) {
  CatalogWord joined{.delimited = true, .dot_at = 1, .underscore_at = 6};  // "S"."MY_T"_"TEL"
  EXPECT_EQ(names_.table_pointer("S.MY_T_TEL", joined), pointer("/d/MY_T", "/d/D_MY_T", "TEL"));
  CatalogWord whole{.delimited = true, .dot_at = 1, .underscore_at = 0};  // "S"."MY_T_TEL"
  EXPECT_EQ(names_.table_pointer("S.MY_T_TEL", whole), std::nullopt);
  CatalogWord no_dot{.delimited = true, .dot_at = 0, .underscore_at = 0};  // "S.ORDERS"
  EXPECT_EQ(names_.table_pointer("S.ORDERS", no_dot), std::nullopt);
}

TEST_F(CatalogNamesTest, TempTableUsesTheInstallationsDictDict) {
  EXPECT_EQ(names_.sql_temp_pointer("@TMP"), pointer("@TMP", "/home/DICT.DICT", sql_null_text()));
}

}  // namespace
}  // namespace kestrune::testing
