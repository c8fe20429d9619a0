#include <gtest/gtest.h>

#include "file/keyfile.h"
#include "file/open.h"
#include "file/records.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

TEST(KeyFile, VocRecordsGiveThePathsOfFiles) {
  const testing::TempDir dir;
  ASSERT_TRUE(testing::make_file(dir / "VOC", {}));
  FDESC voc;
  int status = 0;
  ASSERT_EQ(DBopen(voc, dir / "VOC", status, 0), 1);
  const struct {
    const char* key;
    const char* record;
  } records[] = {
      {"ORDERS",
       "F\xFEorders\xFE"
       "D_orders\xFE\xFEP_orders"},
      {"LIST",
       "K\xFE"
       "42"},
      {"ALIAS",
       "Q\xFE\xFE"
       "ORDERS"},
      {"FAR",
       "Q\xFE"
       "OTHER\xFE"
       "ORDERS"},
      {"MULTI",
       "F\xFEmulti\xFE"
       "D_multi\xFEM\xFE\xFE\xFE"
       "A\xFD"
       "B\xFEosA\xFDosB"},
      {"VERB",
       "V\xFE"
       "x"},
      {"NOPATH",
       "F\xFE\xFE"
       "D_only"},
  };
  for (const auto& r : records) ASSERT_EQ(DBwrite(voc, r.key, r.record, 0, status), 0) << r.key;
  const struct {
    const char* dict;
    const char* name;
    std::optional<std::string> path;
    int keyword;
  } cases[] = {
      {"", "ORDERS", "orders", 0},
      {"", "DICT ORDERS", "D_orders", 0},
      {"", "dict ORDERS", "D_orders", 0},
      {"", "PDICT ORDERS", "P_orders", 0},
      {"DICT", "ORDERS", "D_orders", 0},
      {"", "ALIAS", "orders", 0},
      {"", "LIST", std::nullopt, 42},
      {"", "VERB", std::nullopt, 0},
      {"", "MISSING", std::nullopt, 0},
      {"", "FAR", std::nullopt, 0},
      {"", "MULTI,B", "multi/osB", 0},
      {"", "MULTI,C", "multi/C", 0},
      {"", "NOPATH", "", 0},
  };
  for (const auto& c : cases) {
    const KeyFile got = DBkeyfile(voc, c.dict, c.name);
    EXPECT_EQ(got.path, c.path) << c.name;
    EXPECT_EQ(got.keyword, c.keyword) << c.name;
  }
  DBclose(voc);
}

}  // namespace
}  // namespace kestrune
