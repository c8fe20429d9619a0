// A process that names no file of another host reaches no network: it opens no socket and maps
// no TLS library, however much it does with files of its own. A fresh run of this program, with
// that test alone, looks at its own descriptors and mappings.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "file/open/open.h"
#include "file/open/records.h"
#include "file/remote/net_file.h"
#include "platform/segments/process_segment.h"
#include "record/files/sequential.h"
#include "support/account_fixture.h"
#include "support/file_maker.h"

namespace kestrune {
namespace {

// The inodes of the process's sockets.
std::set<std::string> open_sockets() {
  std::set<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
    if (!failed && target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  return sockets;
}

// The inodes of the machine's TCP sockets.
std::set<std::string> tcp_sockets() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      inodes.insert(field);
    }
  }
  return inodes;
}

class QuietProcess : public testing::AccountTest {};

TEST_F(QuietProcess, DISABLED_LocalFilesOpenNoSocketAndMapNoTlsLibrary) {
  ASSERT_EQ(_NETflag, 1);
  // Those of start-up are the engine's own, between its processes.
  const std::set<std::string> at_start = open_sockets();
  // A file of the file layer, a sequential file and an OS file by name, all local.
  ASSERT_TRUE(testing::make_file(account_ + "/CUST", {.type = 18, .modulus = 3, .separation = 2}));
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, account_ + "/CUST", status, 0), 1);
  ASSERT_EQ(DBwrite(file, "1", "Ann", 0, status), WriteResult::written);
  EXPECT_EQ(DBread(file, "1", status), "Ann");
  DBclose(file);
  SEQDESC sequential;
  (void)SEQopen_path(sequential, account_, "LINES", "", seq_best_access, false, status, {});
  EXPECT_EQ(SEQwrite(sequential, "one line"), 0);
  SEQclose(sequential);
  const int handle = netopen(account_ + "/LINES", net_open::read_only, 0);
  ASSERT_GE(handle, 0);
  char bytes[8];
  EXPECT_EQ(netread(handle, bytes), 8);
  EXPECT_EQ(netclose(handle), 0);
  EXPECT_EQ(open_sockets(), at_start);
  const std::set<std::string> tcp = tcp_sockets();
  for (const std::string& socket : at_start) EXPECT_EQ(tcp.count(socket), 0u) << socket;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) EXPECT_EQ(line.find("libssl"), std::string::npos) << line;
}

TEST(QuietProcesses, NoSocketOrTlsLibraryWithoutARemoteName) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = self + " --gtest_filter=QuietProcess.* --gtest_also_run_disabled_tests 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrune
