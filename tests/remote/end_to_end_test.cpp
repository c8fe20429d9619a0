// The client against the real server program: zenetd over TLS on loopback in a private
// installation, a throwaway system user logged in through PAM with the remote id that
// SET.REMOTE.ID sets. Logging in needs root; without it these tests are skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/messages/fatal.h"
#include "file/net_file.h"
#include "file/net_hosts.h"
#include "file/open.h"
#include "file/records.h"
#include "file/remote/hosts.h"
#include "os/process/process.h"
#include "platform/segments/process_segment.h"
#include "record/files/read_lock.h"
#include "record/files/sequential.h"
#include "record/scan.h"
#include "record/select/file_select.h"
#include "record/select/select.h"
#include "support/account_fixture.h"
#include "support/file_maker.h"
#include "support/throwaway_user.h"
#include "support/tls_identity.h"

namespace kestrune {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class RemoteEndToEnd : public testing::AccountTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "logging in through PAM needs root";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the server's child ends with signal 11 after a PAM log-in";
#endif
    AccountTest::SetUp();
    ASSERT_TRUE(user_.made()) << "useradd or chpasswd failed";
    for (std::filesystem::path p = account_; p != "/" && p != "/tmp"; p = p.parent_path())
      ::chmod(p.c_str(), 0755);
    ::chmod(home_.c_str(), 0755);
    directory_ = home_ + "/pelshared/pelrpc";
    ASSERT_TRUE(testing::make_tls_identity(directory_, "zenetd"));
    std::filesystem::copy_file(directory_ + "/zenetd.pem", directory_ + "/trusted.pem",
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* name : {"CUST", "SECRET"})
      ASSERT_TRUE(testing::make_file(account_ + "/" + name, {.type = 18, .modulus = 3, .separation = 2}));
    ::chmod((account_ + "/CUST").c_str(), 0666);
    ::chmod((account_ + "/SECRET").c_str(), 0600);
    shared_ = account_ + "/shared";
    std::filesystem::create_directories(shared_);
    ::chmod(shared_.c_str(), 0777);
    net_hosts_clear();
    _NETflag = 1;
    set_net_connector(nullptr);
    ASSERT_TRUE(start_server());
  }
  void TearDown() override {
    net_close_all();
    net_hosts_clear();
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    if (::geteuid() == 0) AccountTest::TearDown();
  }

  bool start_server() {
    const std::string out_path = account_ + "/zenetd.out";
    const int out = ::open(out_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    os::SpawnOptions options;
    options.null_input = true;
    options.output = out;
    options.new_session = true;
    options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS"};
    const os::Result started = os::spawn(ZENETD_PROGRAM, {"zenetd", "--listen", "127.0.0.1:0"}, options);
    ::close(out);
    if (!started.ok()) return false;
    server_ = static_cast<pid_t>(started.value);
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(out_path);
      std::string line;
      if (std::getline(in, line) && in.good()) {
        std::ofstream(directory_ + "/pelrpcservices") << "zenet zenetd * TCP " << std::stoi(line) << " 0\n";
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The server's connection children.
  void kill_children() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(in)), {});
      const std::size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      if (ppid == server_) ::kill(std::stoi(name), SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::string remote(const std::string& path) const { return "127.0.0.1!" + path; }

  testing::ThrowawayUser user_;
  std::string directory_, shared_;
  pid_t server_ = -1;
};

TEST_F(RemoteEndToEnd, WithoutARemoteIdOrWithAWrongPasswordNothingOpens) {
  FDESC file;
  int status = 0;
  last_message = 0;
  EXPECT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 0);
  EXPECT_EQ(last_message, 80011) << "no remote id: refused whatever user name is sent";
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), "not " + user_.password(), false, ""), 0);
  last_message = 0;
  EXPECT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 0);
  EXPECT_EQ(last_message, 80011);
  EXPECT_FALSE(file.in_use);
}

TEST_F(RemoteEndToEnd, RecordsLocksAndSelectsOfAFileOfTheOtherHost) {
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, remote(account_ + "/CUST"), status, 0), 1);
  EXPECT_TRUE(file.remote);
  EXPECT_EQ(file.modulus, 3);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(DBwrite(file, "K" + std::to_string(i), "rec" + std::to_string(i), 0, status), 0);
  EXPECT_EQ(DBread(file, "K7", status), "rec7");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(DBdelete(file, "K7", 0), 0);
  (void)DBread(file, "K7", status);
  EXPECT_NE(status, 0);
  SELLIST list;
  ASSERT_EQ(sselect(file, list, true), 0);
  std::vector<std::string> ids;
  for (std::string id; readnext(list, id) == 0;) ids.push_back(id);
  EXPECT_EQ(ids.size(), 49U);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // A scan of the file runs on the server, step by step under its token.
  std::set<std::string> scanned;
  STR key, record;
  std::int64_t count = 0;
  for (int mode = scan_mode::start; DBscan(file, mode, key, record, 0, false, count) == scan_result::key;
       mode = scan_mode::next) {
    scanned.insert(std::string(key));
    EXPECT_EQ("rec" + std::string(key).substr(1), std::string(record));
  }
  EXPECT_EQ(scanned.size(), 49U);
  // A record read with an update lock; the child that held it is killed: the write fails.
  EXPECT_EQ(DBReadLock(file, "K1", status, 0x12000, false), "rec1");
  EXPECT_EQ(status, 0);
  kill_children();
  last_message = 0;
  EXPECT_NE(DBwrite(file, "K1", "changed", 0, status), 0);
  EXPECT_EQ(last_message, 81002);
  net_table_clear();
  EXPECT_EQ(DBread(file, "K1", status), "rec1") << "the write did not reach the file";
  DBclose(file);
  // A file the user may not read does not open.
  FDESC secret;
  EXPECT_EQ(DBopen(secret, remote(account_ + "/SECRET"), status, 0), 0);
  EXPECT_FALSE(secret.in_use);
}

TEST_F(RemoteEndToEnd, SequentialFilesLeaveExactlyTheBytesWritten) {
  ASSERT_EQ(net_set_remote_id("127.0.0.1", user_.name(), user_.password(), false, ""), 0);
  SEQDESC desc;
  int status = -1;
  EXPECT_EQ(SEQopen_path(desc, remote(shared_), "x", "", seq_best_access, false, status, {}), -1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SEQwrite(desc, "line one"), 0);
  EXPECT_EQ(SEQwrite(desc, "line two"), 0);
  EXPECT_EQ(SEQweof(desc), 0);
  SEQclose(desc);
  const std::string written = slurp(shared_ + "/x");
  EXPECT_EQ(written.substr(0, 8), "line one");
  ASSERT_EQ(SEQopen_path(desc, remote(shared_), "x", "", seq_best_access, false, status, {}), 0);
  EXPECT_EQ(SEQread(desc, status), "line one");
  EXPECT_EQ(SEQread(desc, status), "line two");
  SEQclose(desc);
  struct stat st {};
  ASSERT_EQ(::stat((shared_ + "/x").c_str(), &st), 0);
  EXPECT_EQ(static_cast<int>(st.st_uid), user_.uid()) << "written as the logged-in user";

  std::string big(10 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  std::ofstream(shared_ + "/big", std::ios::binary) << big;
  ::chmod((shared_ + "/big").c_str(), 0644);
  ASSERT_EQ(SEQopen_path(desc, remote(shared_), "big", "", seq_best_access, false, status, {}), 0)
      << status << " " << last_message;
  std::string got = SEQrblk(desc, 4 << 20, status);
  kill_children();
  got += SEQrblk(desc, 6 << 20, status);
  EXPECT_TRUE(got == big) << got.size();
  SEQclose(desc);
}

}  // namespace
}  // namespace kestrune
