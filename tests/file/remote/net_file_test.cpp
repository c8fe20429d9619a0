#include "file/remote/net_file.h"
#include "base/msg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/segments/process_segment.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

TEST(NetFileNames, OnlyHostBangPathNamesAnotherHost) {
  const struct {
    const char* name;
    bool remote;
  } cases[] = {
      {"host!/u/data", true},     {"host!C:\\data", true}, {"host!\\\\srv\\share", true},
      {"host!//srv/share", true}, {"host!\\/x", true},     {"host!rel/path", false},
      {"a/b!/c", false},          {"!x", false},           {"host!\\data", false},
      {"host!", false},           {"/plain/path", false},  {"name!with!bangs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(net_remote_name(c.name), c.remote) << c.name;
}

// With NETFILES 0 a remote name is refused.
TEST(NetFileNames, ARemoteNameIsRefusedWithOneMessage) {
  const int saved = _NETflag;
  _NETflag = 0;
  ::testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(netopen("host!/u/data", net_open::read_only, 0), -1);
  EXPECT_EQ(errno, EREMOTE);
  EXPECT_EQ(netfopen("host!/u/data", "r"), nullptr);
  os::Status status;
  EXPECT_EQ(netze_stat("host!/u/data", status), -1);
  EXPECT_EQ(netaccess("host!/u/data", 0), -1);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("host!/u/data names a file on another host"), std::string::npos) << shown;
  _NETflag = saved;
}

TEST(NetFileHandles, HandlesFromTenThousandNameNoOpenFile) {
  char byte = 0;
  ::testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(netread(net_handle_base, {&byte, 1}), -1);
  EXPECT_EQ(errno, msg::net_no_such_handle.number);
  EXPECT_EQ(netchsize(net_handle_base + 5, 10), -1);
  EXPECT_EQ(netclose(net_handle_base + 5), -1);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("handle 0 names no open file"), std::string::npos) << shown;
  EXPECT_NE(shown.find("handle 5 names no open file"), std::string::npos) << shown;

  // 9999 is a local descriptor: the system's own answer, and no message.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(netread(net_handle_base - 1, {&byte, 1}), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(NetFileHandles, LocalFilesReadWriteSeekAndCutPastFourGigabytes) {
  testing::TempDir dir;
  const std::string path = dir / "data";
  const int fd = netopen(path, net_open::read_write | net_open::create | net_open::exclusive, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_LT(fd, net_handle_base);
  EXPECT_EQ(netopen(path, net_open::read_write | net_open::create | net_open::exclusive, 0600), -1);
  EXPECT_EQ(errno, EEXIST);

  EXPECT_EQ(netwrite(fd, std::string_view("abcdef")), 6);
  EXPECT_EQ(netlseek64(fd, 2, SEEK_SET), 2);
  char got[8] = {};
  EXPECT_EQ(netread(fd, {got, 3}), 3);
  EXPECT_EQ(std::string(got, 3), "cde");
  EXPECT_EQ(netlseek(fd, 0, SEEK_CUR), 5);

  // The whole 64-bit size: 5 GB + 3 would be 1 GB + 3 in the low 32 bits.
  const std::int64_t big = (std::int64_t{5} << 30) + 3;
  ASSERT_EQ(netchsize(fd, big), 0);
  os::Status status;
  ASSERT_EQ(netze_fstat(fd, status), 0);
  EXPECT_EQ(status.size, big);
  EXPECT_EQ(netlseekdisp(fd, big, SEEK_SET, 1), big);
  EXPECT_EQ(netlseekdisp(fd, big, SEEK_SET, 0), (std::int64_t{1} << 30) + 3);
  ASSERT_EQ(netchsize(fd, 4), 0);
  ASSERT_EQ(netze_stat(path, status), 0);
  EXPECT_EQ(status.size, 4);
  EXPECT_EQ(netchsize(fd, -1), -1);
  EXPECT_EQ(netclose(fd), 0);
  EXPECT_EQ(netaccess(path, 4), 0);
}

TEST(NetFileStreams, LocalStreamsSwitchBetweenReadingAndWriting) {
  testing::TempDir dir;
  const std::string path = dir / "stream";
  std::FILE* stream = netfopen(path, "w+");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(netstream_kind(stream), 0);
  EXPECT_EQ(netfwrite("hello world", 1, 11, stream), 11u);
  EXPECT_EQ(netfputc('!', stream), '!');
  EXPECT_EQ(netftell(stream), 12);
  netrewind(stream);
  EXPECT_EQ(netfgetc(stream), 'h');
  char word[4] = {};
  EXPECT_EQ(netfread(word, 1, 4, stream), 4u);
  EXPECT_EQ(std::string(word, 4), "ello");
  // A write straight after a read lands at the next byte.
  EXPECT_EQ(netfputc('_', stream), '_');
  EXPECT_EQ(netfgetc(stream), 'w');
  EXPECT_EQ(netfseek(stream, 0, SEEK_END), 0);
  EXPECT_EQ(netfgetc(stream), EOF);
  EXPECT_NE(netfeof(stream), 0);
  netclearerr(stream);
  EXPECT_EQ(netfeof(stream), 0);
  EXPECT_EQ(netferror(stream), 0);
  EXPECT_EQ(netfflush(stream), 0);
  EXPECT_GE(netfileno(stream), 0);
  EXPECT_EQ(netfclose(stream), 0);

  std::FILE* again = netfopen(path, "r");
  ASSERT_NE(again, nullptr);
  char all[16] = {};
  EXPECT_EQ(netfread(all, 1, sizeof all, again), 12u);
  EXPECT_EQ(std::string(all, 12), "hello_world!");
  EXPECT_EQ(netfclose(again), 0);
}

}  // namespace
}  // namespace kestrune
