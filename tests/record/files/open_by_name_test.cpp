// Opening files by their VOC names, and the access list.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "file/file_latches.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "os/process/process.h"
#include "platform/fixture.h"
#include "platform/home.h"
#include "platform/session/logon.h"
#include "record/files/open_by_name.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"
#include "txn/transaction.h"

namespace kestrune {
namespace {

using testing::FileShape;

void put(const std::string& path, const std::string& key, const std::string& record) {
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, path, status, 0), 1) << path;
  ASSERT_EQ(DBwrite(file, key, record, 0, status), WriteResult::written);
  DBclose(file);
}

/// An account with a VOC naming DATA (a file), GONE (a file that is not there) and K (a keyword).
class Account : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::make_file(dir_ / "VOC", FileShape{.type = 2, .modulus = 3}));
    ASSERT_TRUE(testing::make_file(dir_ / "DATA", FileShape{.type = 18, .modulus = 1}));
    ASSERT_TRUE(testing::make_file(dir_ / "D_DATA", FileShape{.type = 18, .modulus = 1}));
    put(dir_ / "VOC", "DATA", "F\xFE" + (dir_ / "DATA") + "\xFE" + (dir_ / "D_DATA"));
    put(dir_ / "VOC", "GONE", "F\xFE" + (dir_ / "NOWHERE") + "\xFE" + (dir_ / "NOWHERE2"));
    put(dir_ / "VOC", "DICTONLY", "F\xFE\xFE" + (dir_ / "D_DATA"));
    put(dir_ / "VOC", "K",
        "K\xFE"
        "12");
    saved_cwd_ = os::current_directory().value_or("/");
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { (void)::chdir(saved_cwd_.c_str()); }

  testing::TempDir dir_;
  std::string saved_cwd_;
};

TEST_F(Account, OpensByNameAndSaysWhyNot) {
  FDESC voc, file;
  int status = 0;
  EXPECT_EQ(DBopenvoc(voc, voc), 1);
  EXPECT_EQ(DBopenvoc(voc, voc), 1) << "the process VOC open already";
  EXPECT_EQ(DBopenfileo(file, voc, "", "DATA", status, 0), open_by_name::opened);
  EXPECT_EQ(file.path(), dir_ / "DATA");
  DBclose(file);
  EXPECT_EQ(DBopenfile(file, voc, "DICT", "DATA"), open_by_name::opened);
  EXPECT_EQ(file.path(), dir_ / "D_DATA");
  DBclose(file);
  EXPECT_EQ(DBopenfile_api(file, voc, "", "K", status), open_by_name::not_a_file);
  EXPECT_EQ(DBopenfile_api(file, voc, "", "MISSING", status), open_by_name::not_a_file);
  EXPECT_EQ(DBopenfile_api(file, voc, "", "GONE", status), open_by_name::open_failed);
  EXPECT_LT(status, 0);
  // A pointer with no data path: the file is named, and cannot be opened.
  EXPECT_EQ(DBopenfile_api(file, voc, "", "DICTONLY", status), open_by_name::open_failed);
  EXPECT_EQ(status, open_status::no_path);
  EXPECT_EQ(DBopenfile(file, voc, "DICT", "DICTONLY"), open_by_name::opened);
  DBclose(file);
  DBclose(voc);

  // Without a VOC in the current directory.
  testing::TempDir elsewhere;
  ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
  EXPECT_EQ(DBopenfile(file, voc, "", "DATA"), open_by_name::no_voc);
  EXPECT_FALSE(voc.in_use);
}

// The openers into owners answer as the openers into a caller's descriptor, but for the
// language's OPEN, to which a pointer without the part asked for names no file.
TEST_F(Account, OwnedOpensByNameAnswerAsTheOthersDo) {
  FDESC voc;
  ASSERT_EQ(DBopenvoc(voc, voc), 1);
  const struct {
    const char* name;
    int opened, for_a_program;
  } cases[] = {
      {"DATA", open_by_name::opened, open_by_name::opened},
      {"K", open_by_name::not_a_file, open_by_name::not_a_file},
      {"MISSING", open_by_name::not_a_file, open_by_name::not_a_file},
      {"GONE", open_by_name::open_failed, open_by_name::open_failed},
      {"DICTONLY", open_by_name::open_failed, open_by_name::not_a_file},
  };
  for (const auto& c : cases) {
    OwnedFile file;
    int status = 0;
    EXPECT_EQ(DBopenfileo(file, voc, "", c.name, status, 0), c.opened) << c.name;
    EXPECT_EQ(file.is_open(), c.opened == open_by_name::opened) << c.name;
    EXPECT_EQ(DBopenfileo_owned(file, voc, "", c.name, status, 0), c.for_a_program) << c.name;
    EXPECT_EQ(open_in_voc(voc, "", c.name).is_open(), c.opened == open_by_name::opened) << c.name;
  }
  {
    const OwnedFile file = open_in_voc(voc, "DICT", "DATA");
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file->path(), dir_ / "D_DATA");
  }
  put(dir_ / "DATA", "R", "one");
  EXPECT_EQ(read_in_voc_file(voc, "DATA", "R"), std::optional<std::string>("one"));
  EXPECT_EQ(read_in_voc_file(voc, "DATA", "NONE"), std::nullopt);
  EXPECT_EQ(read_in_voc_file(voc, "GONE", "R"), std::nullopt);
  // Nothing opened through them stays open but the VOC.
  EXPECT_EQ(open_descriptors(), std::vector<FDESC*>{&voc});
  DBclose(voc);
  EXPECT_FALSE(open_in_voc(voc, "", "DATA").is_open()) << "a closed VOC names nothing";
}

TEST_F(Account, AccessListAdmitsOnlyTheUsersItNamesWholly) {
  ASSERT_TRUE(os::set_env("ZEHOME", dir_.path()).ok());
  reset_zehome();
  ASSERT_TRUE(testing::make_file(dir_ / "ZE.ACCESS", FileShape{.type = 2, .modulus = 1}));
  put(dir_ / "ZE.ACCESS", "DATA",
      "annette\xFDnobody\xFD\xFDroot2\xFE"
      "READ");
  put(dir_ / "ZE.ACCESS", "CLOSED",
      "annette\xFE"
      "READ\xFDWRITE");
  FDESC voc, file;
  int status = 0;
  int uid = -1, gid = -1;
  (void)user_lookup("nobody", uid, gid);
  ASSERT_GT(uid, 0);
  const int saved = DBget_auth_id();
  set_auth_id_value(uid);
  int rights = -1;
  EXPECT_EQ(DBopen_acl(file, dir_ / "DATA", status, 0, "DATA", &rights), 1);
  EXPECT_EQ(rights, 2);
  DBclose(file);
  EXPECT_EQ(DBopen_acl(file, dir_ / "DATA", status, 0, "CLOSED"), 0);
  EXPECT_FALSE(file.in_use) << "a refused file is closed";
  EXPECT_EQ(DBopenfile_acl(file, voc, "", "DATA", status, "CLOSED"), open_by_name::open_failed);
  EXPECT_EQ(DBopenfile_acl(file, voc, "", "DATA", status, "DATA"), open_by_name::opened);
  DBclose(file);
  // The file-access id 0 opens anything without the list.
  set_auth_id_value(0);
  EXPECT_EQ(DBopen_acl(file, dir_ / "DATA", status, 0, "CLOSED"), 1);
  DBclose(file);
  DBclose(voc);
  set_auth_id_value(saved);
}

TEST_F(Account, CheckUserReadsTheCatalogUsers) {
  ASSERT_TRUE(os::set_env("ZEHOME", dir_.path()).ok());
  reset_zehome();
  EXPECT_EQ(check_user("anyone"), 0) << "no catalog";
  ASSERT_TRUE(os::make_directory(dir_ / "sql").ok());
  ASSERT_TRUE(os::make_directory(dir_ / "sql/catalog").ok());
  ASSERT_TRUE(testing::make_file(dir_ / "sql/catalog/ZE_USERS", FileShape{.type = 2, .modulus = 1}));
  put(dir_ / "sql/catalog/ZE_USERS", "dba", "YES\xFENO");
  put(dir_ / "sql/catalog/ZE_USERS", "res", "NO\xFEYES");
  put(dir_ / "sql/catalog/ZE_USERS", "plain", "NO\xFENO");
  const struct {
    const char* name;
    int want;
  } cases[] = {{"dba", 3}, {"res", 2}, {"plain", 1}, {"missing", 0}};
  for (const auto& c : cases) EXPECT_EQ(check_user(c.name), c.want) << c.name;
}

// In an installation a VOC's pointers are kept from one open by name to the next while the
// VOC's count stands: a pointer another process changes, deletes or adds is seen at the next
// open, and so is one this process changes inside its transaction, until the rollback.
class CountedAccount : public testing::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    ASSERT_TRUE(testing::start_process());
    plug_transactions();
    for (const char* name : {"VOC", "ONE", "TWO"})
      ASSERT_TRUE(testing::make_file(dir_ / name, FileShape{.type = 18, .modulus = 1}));
    int status = 0;
    ASSERT_EQ(DBopen(voc_, dir_ / "VOC", status, 0), 1);
    point_at("ONE");
  }
  void TearDown() override {
    if (TX_active) (void)TXrollback(TX_active);
    unplug_transactions();
    DBclose(voc_);
    Installation::TearDown();
  }
  std::string pointer(const std::string& file) const {
    return "F\xFE" + (dir_ / file) + "\xFE" + (dir_ / "D_X");
  }
  void point_at(const std::string& file) {
    int status = 0;
    ASSERT_EQ(DBwrite(voc_, "LOG", pointer(file), 0, status), WriteResult::written);
  }
  /// The path the program's OPEN of LOG opens; empty when LOG names no file.
  std::string opened() {
    OwnedFile file;
    int status = 0;
    if (DBopenfileo_owned(file, voc_, "", "LOG", status, 0) != open_by_name::opened) return {};
    return file->path();
  }
  /// Changes the VOC from another process of the installation: `record` for LOG, or none.
  void elsewhere(std::optional<std::string> record) {
    const std::string path = dir_ / "VOC";
    const pid_t pid = testing::run_child([&] {
      TX_active = nullptr;
      testing::leave_installation();
      if (!testing::start_process()) return 90;
      FDESC other;
      int status = 0;
      if (DBopen(other, path, status, 0) != 1) return 91;
      const int rc =
          write_result_number(record ? DBwrite(other, "LOG", *record, 0, status) : DBdelete(other, "LOG", 0));
      DBclose(other);
      testing::leave_installation();
      return rc;
    });
    ASSERT_EQ(testing::wait_child(pid), 0);
  }

  FDESC voc_;
};

TEST_F(CountedAccount, AnOpenByNameSeesEveryChangeOfThePointer) {
  ASSERT_TRUE(file_change_count(voc_)) << "the VOC's changes are counted, so its pointers are kept";
  EXPECT_EQ(opened(), dir_ / "ONE");
  EXPECT_EQ(opened(), dir_ / "ONE");
  elsewhere(pointer("TWO"));
  EXPECT_EQ(opened(), dir_ / "TWO") << "changed by another process";
  EXPECT_EQ(opened(), dir_ / "TWO");
  elsewhere(std::nullopt);
  EXPECT_EQ(opened(), "") << "deleted by another process";
  elsewhere(pointer("ONE"));
  EXPECT_EQ(opened(), dir_ / "ONE") << "added by another process";

  TXbegin(1, 1);
  point_at("TWO");
  EXPECT_EQ(opened(), dir_ / "TWO") << "changed by this process's transaction";
  ASSERT_EQ(DBdelete(voc_, "LOG", 0), WriteResult::written);
  EXPECT_EQ(opened(), "") << "deleted by this process's transaction";
  point_at("TWO");
  EXPECT_EQ(opened(), dir_ / "TWO");
  ASSERT_EQ(TXrollback(TX_active), TxEnd::ended);
  EXPECT_EQ(opened(), dir_ / "ONE") << "the rollback gave the change up";
}

}  // namespace
}  // namespace kestrune
