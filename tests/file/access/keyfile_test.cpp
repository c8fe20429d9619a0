#include <gtest/gtest.h>

#include <sys/stat.h>

#include "file/access/keyfile.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

TEST(KeyFile, VocRecordsGiveThePathsOfFiles) {
  plug_file_organisations();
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
  for (const auto& r : records)
    ASSERT_EQ(DBwrite(voc, r.key, r.record, 0, status), WriteResult::written) << r.key;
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
      // A data file the pointer does not list is named as a directory file names its records.
      {"", "MULTI,X/Y", "multi/X%SY", 0},
      {"", "MULTI,../../etc", "multi/..%S..%Setc", 0},
      {"", "NOPATH", "", 0},
  };
  for (const auto& c : cases) {
    const KeyFile got = DBkeyfile(voc, c.dict, c.name);
    EXPECT_EQ(got.path, c.path) << c.name;
    EXPECT_EQ(got.keyword, c.keyword) << c.name;
  }
  unplug_file_organisations();
  // Without the file organisations such a name cannot be made safe, and names nothing.
  EXPECT_EQ(DBkeyfile(voc, "", "MULTI,C").path, std::nullopt);
  EXPECT_EQ(DBkeyfile(voc, "", "MULTI,B").path, "multi/osB");
  DBclose(voc);
}

// A Q pointer whose field 2 names an account is followed in that account's VOC, and a relative
// path found there is taken from the account's directory.
TEST(KeyFile, QPointersLeadIntoOtherAccounts) {
  const testing::TempDir dir;
  const std::string other = dir / "OTHER";
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  ASSERT_TRUE(testing::make_file(dir / "VOC", {}));
  ASSERT_TRUE(testing::make_file(other + "/VOC", {}));
  FDESC voc, far;
  int status = 0;
  ASSERT_EQ(DBopen(voc, dir / "VOC", status, 0), 1);
  ASSERT_EQ(DBopen(far, other + "/VOC", status, 0), 1);
  const std::string f = "\xFE", v = "\xFD";  // field and value marks
  const std::string q = "Q" + f + other + f;
  const struct {
    FDESC& in;
    std::string key, record;
  } records[] = {
      {voc, "FAR", q + "ORDERS"},
      {voc, "LOWER", q + "orders"},
      {voc, "CHAIN", q + "NEAR"},
      {voc, "ABS", q + "ABS"},
      {voc, "REMOTE", q + "REMOTE"},
      {voc, "MULTI", q + "MULTI"},
      {voc, "NONE", q + "MISSING"},
      {voc, "VERB", q + "VERB"},
      {voc, "NOACCOUNT", "Q" + f + (dir / "nowhere") + f + "ORDERS"},
      {voc, "NOVOC", "Q" + f + dir.path() + f + "ORDERS"},
      {far, "ORDERS", "F" + f + "orders" + f + "D_orders"},
      {far, "NEAR", "Q" + f + f + "ORDERS"},
      {far, "ABS", "F" + f + "/data/abs"},
      {far, "REMOTE", "F" + f + "host!/data/r"},
      {far, "MULTI",
       "F" + f + "multi" + f + "D_multi" + f + "M" + f + f + f + "A" + v + "B" + f + "osA" + v + "osB"},
      {far, "VERB", "V" + f + "x"},
  };
  for (const auto& r : records)
    ASSERT_EQ(DBwrite(r.in, r.key, r.record, 0, status), WriteResult::written) << r.key;
  DBclose(far);
  const struct {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"FAR", other + "/orders"},
      {"DICT FAR", other + "/D_orders"},
      {"LOWER", other + "/orders"},
      {"CHAIN", other + "/orders"},
      {"ABS", "/data/abs"},
      {"REMOTE", "host!/data/r"},
      {"MULTI,B", other + "/multi/osB"},
      {"NONE", std::nullopt},
      {"VERB", std::nullopt},
      {"NOACCOUNT", std::nullopt},
      {"NOVOC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DBkeyfile(voc, "", c.name).path, c.path) << c.name;
  DBclose(voc);
}

}  // namespace
}  // namespace kestrune
