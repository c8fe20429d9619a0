// The client of the remote-file service against the scripted peer: names, the host table, the
// log-in, operating-system files and their streams, the faults of replies and lost connections.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/text/strings.h"
#include "file/remote/hosts.h"
#include "file/remote/layer_files.h"
#include "file/remote/net_file.h"
#include "file/remote/net_hosts.h"
#include "file/remote/os_files.h"
#include "file/remote/requests.h"
#include "lock/seams.h"
#include "nls/session/session.h"
#include "os/process/process.h"
#include "platform/segments/process_segment.h"
#include "record/files/sequential.h"
#include "support/temp_dir.h"
#include "support/zenet_peer.h"

namespace kestrune {
namespace {

using testing::TempDir;
using testing::ZenetPeer;
using testing::ZenetPeerScript;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// The requests of the log with a given code (the last item).
std::vector<std::vector<std::string>> requests_of(const ZenetPeer& peer, int code) {
  std::vector<std::vector<std::string>> found;
  for (const std::string& line : peer.log()) {
    std::vector<std::string> items;
    std::stringstream in(line);
    for (std::string item; std::getline(in, item, '|');) items.push_back(item);
    if (!items.empty() && items.back() == std::to_string(code)) found.push_back(items);
  }
  return found;
}

std::string hex(std::string_view bytes) {
  std::string out = "x";
  for (unsigned char c : bytes) {
    static const char digits[] = "0123456789abcdef";
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class RemoteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    net_hosts_clear();
    _NETflag = 1;
    ::unsetenv("ZENETRID");
    ::unsetenv(std::string(net_password_fd_variable).c_str());
    // Name locks of files there go to the host, as the engine's set-up arranges.
    set_remote_locks(&net_remote_locks());
  }
  void TearDown() override {
    set_remote_locks(nullptr);
    net_close_all();
    net_hosts_clear();
    set_net_connector(nullptr);
  }
  std::unique_ptr<ZenetPeer> start(ZenetPeerScript script = {}) {
    script.log_path = dir_ / "peer.log";
    auto peer = std::make_unique<ZenetPeer>(std::move(script));
    peer->connect_client();
    return peer;
  }
  std::string remote(const std::string& name) const { return "127.0.0.1!" + dir_ / name; }
  std::string local(const std::string& name) const { return dir_ / name; }
  TempDir dir_;
};

TEST(RemoteNames, WhichNamesAreRemote) {
  const struct {
    const char* name;
    bool remote;
  } cases[] = {{"host!rel/path", false},      {"a/b!/c", false},          {"!x", false},
               {"host!\\data", false},        {"host!C:\\data", true},    {"host!/u/data", true},
               {"host!\\\\srv\\share", true}, {"host!//srv/share", true}, {"//srv/share", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(net_remote_name(c.name), c.remote) << c.name;
    EXPECT_EQ(net_host_part(c.name).empty(), !c.remote) << c.name;
  }
  EXPECT_EQ(net_path_part("db2!/x/y"), "/x/y");
}

TEST_F(RemoteFiles, HostLookupMatchesWholeNamesAndTheTableHas254NewEntries) {
  EXPECT_EQ(net_host_lookup("db2", NetHostAnswer::slot), 1);
  ASSERT_EQ(zen_set_timeout(1, 7), 0);
  // "db" is another host, not the one whose name it begins.
  EXPECT_EQ(net_host_lookup("db", NetHostAnswer::level), 0);
  EXPECT_EQ(net_host_lookup("db", NetHostAnswer::slot), 2);
  EXPECT_EQ(net_host_lookup("db2", NetHostAnswer::level), 7);
  EXPECT_EQ(net_host_lookup("db2", NetHostAnswer::handle), -1);
  for (int i = 3; i <= net_host_last_new; ++i)
    (void)net_host_lookup("h" + std::to_string(i), NetHostAnswer::slot);
  last_message = 0;
  EXPECT_EQ(net_host_lookup("one.more", NetHostAnswer::slot), 0);
  EXPECT_EQ(last_message, msg::net_host_table_full.number);
  EXPECT_FALSE(net_host(255).in_use) << "entry 255 is never given to a new host";
}

TEST_F(RemoteFiles, LogInSendsTheConnectionsAddressAndTheComplementedPassword) {
  auto peer = start();
  ASSERT_EQ(net_set_remote_id("127.0.0.1", "zetest1", "s3cret!", false, "grp"), 0);
  // The environment names the host and user, never the password.
  const std::string ids = std::getenv("ZENETRID");
  EXPECT_EQ(ids, "127.0.0.1\xFCzetest1\xFCgrp\xFC");
  const std::string path = remote("a");
  std::ofstream(local("a")) << "x";
  for (int round = 0; round < 2; ++round) {
    const int handle = netopen(path, net_open::read_only, 0);
    ASSERT_GE(handle, net_handle_base + 1);
    EXPECT_EQ(netclose(handle), 0);
    net_close_all();  // the next open logs in again
  }
  const auto logins = requests_of(*peer, net_code(NetCode::login));
  ASSERT_EQ(logins.size(), 2U);
  std::string complemented = "s3cret!";
  for (char& c : complemented) c = static_cast<char>(~c);
  const std::vector<std::string> expected = {std::to_string(NET_signature),
                                             std::to_string(0x7F000001),
                                             logins[0][2],
                                             hex("zetest1"),
                                             hex("grp"),
                                             hex(complemented),
                                             "38417",
                                             "3"};
  EXPECT_EQ(logins[0], expected);
  EXPECT_EQ(logins[1], expected) << "the stored password is unchanged by a log-in";
  EXPECT_EQ(net_set_remote_id("127.0.0.1", "other", "x", false, ""), 0) << "not connected now";
  ASSERT_GE(netfile(path), 1);
  last_message = 0;
  EXPECT_EQ(net_set_remote_id("127.0.0.1", "other", "y", false, ""), -1);
  EXPECT_EQ(last_message, msg::remote_id_connected.number);
}

TEST_F(RemoteFiles, ARefusedLogInOpensNothing) {
  ZenetPeerScript script;
  script.login_word = 80011;
  auto peer = start(script);
  std::ofstream(local("a")) << "x";
  last_message = 0;
  EXPECT_EQ(netopen(remote("a"), net_open::read_only, 0), -1);
  EXPECT_EQ(last_message, msg::net_login_refused.number);
  EXPECT_TRUE(requests_of(*peer, net_code(NetCode::open)).empty());
  EXPECT_FALSE(net_host(1).in_use) << "an entry without a remote id is freed";
}

// The log-in reply says what the server runs with: its protocol under the mark, its national
// language support flag and its euro flag, which must agree with this process's.
TEST_F(RemoteFiles, TheLogInChecksNationalLanguageSupportAndTheEuroOfBothSides) {
  constexpr std::int32_t mark = static_cast<std::int32_t>(0xACEF0000U);
  const int sql_null = getSQLNUL() & 0xFF;
  const struct {
    std::vector<std::int32_t> reply;  // the log-in reply's items before its code
    bool nls, euro;
    std::int32_t euro_answer;  // the euro character the euro check answers with
    int message;               // 0: logged in
  } cases[] = {
      {{0, mark | 38417, 1}, false, false, 0, 80153},
      {{0, mark | 38417}, false, false, 0, 80153},  // two items: the flag counts as set
      {{0, mark | 38417}, true, false, 0, 0},
      {{0, mark | 37000, 1}, true, false, 0, 80154},
      {{0, mark | 38417, 0}, true, false, 0, 80155},
      {{0, 38417, 1}, true, false, 0, 0},  // no mark: no protocol, no check
      {{0, mark | 38417, 0, 1}, false, false, 0, 80156},
      {{0, mark | 38417, 0, 0}, false, true, 0, 80157},
      {{0, mark | 38417, 0, 1}, false, true, 0xA4, 0},
      {{0, mark | 38417, 0, 1}, false, true, 0xA5, 80158},
  };
  const int saved_nls = NLSon, saved_euro = euroOn, saved_system = systemEuro;
  for (const auto& c : cases) {
    ZenetPeerScript script;
    script.answer = [&c, sql_null](const RpcItems& request, RpcItems& reply, std::vector<std::string>&, int) {
      if (request.back().integer == net_code(NetCode::login)) {
        for (const std::int32_t item : c.reply) reply.push_back(RpcItem::of_integer(item));
        reply.push_back(RpcItem::of_integer(net_code(NetCode::login_reply)));
        return true;
      }
      if (request.back().integer != net_code(NetCode::euro_check)) return false;
      reply.push_back(RpcItem::of_integer(sql_null));
      reply.push_back(RpcItem::of_integer(c.euro_answer));
      reply.push_back(RpcItem::of_integer(net_code(NetCode::euro_check_reply)));
      return true;
    };
    auto peer = start(script);
    NLSon = c.nls ? 1 : 0;
    euroOn = c.euro ? 1 : 0;
    systemEuro = 0xA4;
    last_message = 0;
    const int index = netfile(remote("x"));
    NLSon = saved_nls;
    euroOn = saved_euro;
    systemEuro = saved_system;
    EXPECT_EQ(last_message, c.message) << c.reply.size() << " items, message " << c.message;
    EXPECT_EQ(index > 0, c.message == 0) << c.message;
    if (c.message != 0) {
      EXPECT_FALSE(net_host(1).in_use) << "a refused entry without a remote id is freed";
    }
    net_close_all();
    net_hosts_clear();
  }
}

TEST_F(RemoteFiles, ReadsGoIn1024BytePiecesAndWritesLeaveTheBytes) {
  auto peer = start();
  const std::string bytes = pattern(3000);
  std::ofstream(local("r"), std::ios::binary) << bytes;
  const int handle = netopen(remote("r"), net_open::read_only, 0);
  ASSERT_GT(handle, net_handle_base);
  std::string got(4000, '\0');
  EXPECT_EQ(netread(handle, std::span<char>(got.data(), 3000)), 3000);
  EXPECT_EQ(got.substr(0, 3000), bytes);
  std::vector<std::string> counts;
  for (const auto& r : requests_of(*peer, net_code(NetCode::read))) counts.push_back(r[1]);
  EXPECT_EQ(counts, (std::vector<std::string>{"1024", "1024", "952"}));
  // At the end a zero-byte answer ends a read early.
  EXPECT_EQ(netread(handle, std::span<char>(got.data(), 10)), 0);
  EXPECT_EQ(netclose(handle), 0);

  const int out = netopen(remote("w"), net_open::write_only | net_open::create | net_open::truncate, 0644);
  ASSERT_GT(out, net_handle_base);
  EXPECT_EQ(netwrite(out, bytes), 3000);
  EXPECT_EQ(netlseek64(out, 0, SEEK_END), 3000);
  EXPECT_EQ(netclose(out), 0);
  EXPECT_EQ(slurp(local("w")), bytes);
  os::Status status;
  EXPECT_EQ(netze_stat(remote("w"), status), 0);
  EXPECT_EQ(status.size, 3000);
  EXPECT_EQ(netaccess(remote("w"), R_OK), 0);
  EXPECT_EQ(netaccess(remote("none"), R_OK), -1);
  // Handle 9999 is local; 10000 names entry 0, which is none.
  last_message = 0;
  EXPECT_EQ(netread(net_handle_base, got), -1);
  EXPECT_EQ(last_message, msg::net_no_such_handle.number);
}

TEST_F(RemoteFiles, RepliesOfTheWrongShapeOrSizeAreNotUsed) {
  const struct {
    const char* what;
    int count;   // the count item of the read reply
    int data;    // bytes of its string
    bool extra;  // one item too many
  } cases[] = {{"count above what was asked", 2000, 2000, false},
               {"count other than the string", 10, 5, false},
               {"one item too many", 5, 5, true}};
  for (const auto& c : cases) {
    ZenetPeerScript script;
    script.answer = [c](const RpcItems& request, RpcItems& reply, std::vector<std::string>& keep, int) {
      if (request.back().integer != net_code(NetCode::read)) return false;
      keep.emplace_back(static_cast<std::size_t>(c.data), 'z');
      reply = {RpcItem::of_integer(0), RpcItem::of_integer(c.count), RpcItem::of_binary(keep.back())};
      if (c.extra) reply.push_back(RpcItem::of_integer(0));
      reply.push_back(RpcItem::of_integer(net_code(NetCode::read_reply)));
      return true;
    };
    auto peer = start(script);
    std::ofstream(local("r")) << "data";
    const int handle = netopen(remote("r"), net_open::read_only, 0);
    ASSERT_GT(handle, net_handle_base) << c.what;
    std::string buffer(1024, '-');
    last_message = 0;
    EXPECT_EQ(netread(handle, std::span<char>(buffer.data(), 20)), -1) << c.what;
    EXPECT_EQ(last_message, msg::net_bad_reply.number) << c.what;
    EXPECT_EQ(buffer, std::string(1024, '-')) << c.what << ": nothing copied";
    net_close_all();
    net_hosts_clear();
  }
}

TEST_F(RemoteFiles, AKilledServerChildIsReplacedAndTheReadGoesOnWhereItWas) {
  auto peer = start();
  const std::string bytes = pattern(50000);
  std::ofstream(local("big"), std::ios::binary) << bytes;
  const int handle = netopen(remote("big"), net_open::read_only, 0);
  ASSERT_GT(handle, net_handle_base);
  std::string got(bytes.size(), '\0');
  ASSERT_EQ(netread(handle, std::span<char>(got.data(), 20000)), 20000);
  peer->kill_children();
  ASSERT_EQ(netread(handle, std::span<char>(got.data() + 20000, 30000)), 30000);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(net_host(1).login_count, 2);
  // The re-open neither truncates nor asks for a new file.
  const int out = netopen(remote("t"), net_open::read_write | net_open::create | net_open::truncate, 0644);
  ASSERT_EQ(netwrite(out, std::string_view("hello world")), 11);
  peer->kill_children();
  ASSERT_EQ(netwrite(out, std::string_view("!")), 1);
  EXPECT_EQ(slurp(local("t")), "hello world!");
  const auto opens = requests_of(*peer, net_code(NetCode::open));
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back()[0], std::to_string(3 | 0x8)) << "no truncate or exclusive bit on a re-open";
}

// Each file follows its own host's log-ins: a host that logged in more often does not make a
// file of another host look current or stale.
TEST_F(RemoteFiles, AFileFollowsTheLogInsOfItsOwnHost) {
  auto peer = start();
  const std::string bytes = pattern(4000);
  std::ofstream(local("f"), std::ios::binary) << bytes;
  const int on_a = netopen("localhost!" + local("f"), net_open::read_only, 0);
  ASSERT_GT(on_a, net_handle_base);
  std::string got(bytes.size(), '\0');
  ASSERT_EQ(netread(on_a, std::span<char>(got.data(), 1000)), 1000);
  // The other host logs in three times (its time limit keeps its entry between them).
  ASSERT_EQ(net_host_lookup("127.0.0.1", NetHostAnswer::slot), 2);
  ASSERT_EQ(zen_set_timeout(2, 30), 0);
  for (int i = 0; i < 3; ++i) {
    const int on_b = netopen(remote("f"), net_open::read_only, 0);
    ASSERT_GT(on_b, net_handle_base);
    EXPECT_EQ(netclose(on_b), 0);
    net_host_drop(2);
  }
  EXPECT_EQ(net_host(2).login_count, 3);
  EXPECT_EQ(net_host(1).login_count, 1);
  const std::size_t opens = requests_of(*peer, net_code(NetCode::open)).size();
  ASSERT_EQ(netread(on_a, std::span<char>(got.data() + 1000, 1000)), 1000);
  EXPECT_EQ(requests_of(*peer, net_code(NetCode::open)).size(), opens)
      << "no re-open for another host's log-ins";
  // Its own host logs in again: the file is opened there again, where it stood.
  peer->kill_children();
  ASSERT_EQ(netread(on_a, std::span<char>(got.data() + 2000, 2000)), 2000);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(netclose(on_a), 0);
}

TEST_F(RemoteFiles, AnAppendingWriteIsNotSentAgainAfterALostConnection) {
  auto peer = start();
  // A host with a remote id keeps its entry when its connection is lost.
  ASSERT_EQ(net_set_remote_id("127.0.0.1", "someone", "secret", false, ""), 0);
  const int out = netopen(remote("log"), net_open::write_only | net_open::create | net_open::append, 0644);
  ASSERT_GT(out, net_handle_base);
  ASSERT_EQ(netwrite(out, std::string_view("one\n")), 4);
  peer->kill_children();
  last_message = 0;
  EXPECT_EQ(netwrite(out, std::string_view("two\n")), -1);
  EXPECT_EQ(last_message, msg::rpc_connection_lost.number);
  EXPECT_EQ(slurp(local("log")), "one\n");
  // The next write goes to a new connection, and the close too.
  EXPECT_EQ(netwrite(out, std::string_view("three\n")), 6);
  EXPECT_EQ(netclose(out), 0);
  EXPECT_EQ(slurp(local("log")), "one\nthree\n");
}

TEST_F(RemoteFiles, AStoppedServerWithATimeLimitFailsWithoutRetry) {
  // The server's child stops answering reads, as one stopped by SIGSTOP.
  ZenetPeerScript script;
  script.answer = [](const RpcItems& request, RpcItems&, std::vector<std::string>&, int) {
    if (request.back().integer == net_code(NetCode::read)) ::raise(SIGSTOP);
    return false;
  };
  auto peer = start(script);
  std::ofstream(local("r")) << "abc";
  const int handle = netopen(remote("r"), net_open::read_only, 0);
  ASSERT_GT(handle, net_handle_base);
  ASSERT_EQ(zen_set_timeout(1, 1), 0);
  char c = 0;
  last_message = 0;
  EXPECT_EQ(netread(handle, std::span<char>(&c, 1)), -1);
  EXPECT_EQ(last_message, 0) << "a host with a time limit gives no message for it";
  EXPECT_EQ(requests_of(*peer, net_code(NetCode::read)).size(), 1U) << "no retry";
  EXPECT_EQ(requests_of(*peer, net_code(NetCode::login)).size(), 1U);
}

TEST_F(RemoteFiles, AHostWithoutATimeLimitWaitsNetwaitThenWarnsAndTriesANewConnection) {
  // The first two connection children stop at the read, as ones stopped by SIGSTOP; a marker
  // file counts them, since each child is a process of its own.
  const std::string stops = local("stops");
  ZenetPeerScript script;
  script.answer = [stops](const RpcItems& request, RpcItems&, std::vector<std::string>&, int) {
    std::error_code absent;
    const std::uintmax_t stopped = std::filesystem::file_size(stops, absent);
    if (request.back().integer != net_code(NetCode::read) || (!absent && stopped >= 2)) return false;
    std::ofstream(stops, std::ios::app) << "x";
    ::raise(SIGSTOP);
    return false;
  };
  auto peer = start(script);
  std::ofstream(local("r")) << "abc";
  const int saved_wait = net_default_wait;
  net_default_wait = 1;
  const int handle = netopen(remote("r"), net_open::read_only, 0);
  ASSERT_GT(handle, net_handle_base);
  char got[3] = {};
  last_message = 0;
  ::testing::internal::CaptureStderr();
  const std::int64_t read = netread(handle, std::span<char>(got, 3));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  net_default_wait = saved_wait;
  EXPECT_EQ(read, 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  EXPECT_EQ(last_message, msg::rpc_time_limit.number);
  std::size_t warnings = 0;
  for (std::size_t at = printed.find("time limit"); at != std::string::npos;
       at = printed.find("time limit", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2U) << "one warning before each of the two retries: " << printed;
  EXPECT_EQ(requests_of(*peer, net_code(NetCode::read)).size(), 3U);
  EXPECT_EQ(requests_of(*peer, net_code(NetCode::login)).size(), 3U) << "each retry logs in anew";
}

TEST_F(RemoteFiles, StreamsBufferAndKeepTheirPositions) {
  auto peer = start();
  const int entries_before = netfile_entries_in_use();
  const std::string bytes = pattern(20000);
  std::ofstream(local("s"), std::ios::binary) << bytes;
  last_message = 0;
  EXPECT_EQ(netfopen(remote("s"), "rb"), nullptr);
  EXPECT_EQ(last_message, msg::net_stream_mode.number);

  std::FILE* in = netfopen(remote("s"), "r");
  ASSERT_NE(in, nullptr);
  EXPECT_GT(netstream_kind(in), net_handle_base);
  std::string got;
  for (int i = 0; i < 10000; ++i) got += static_cast<char>(netfgetc(in));
  EXPECT_EQ(got, bytes.substr(0, 10000));
  EXPECT_EQ(netftell(in), 10000);
  // The buffer still holds bytes: not at the end, though the server's handle may be.
  EXPECT_EQ(netfeof(in), 0);
  // A relative seek to 0 goes to 0, not to the server's position.
  EXPECT_EQ(netfseek(in, -10000, SEEK_CUR), 0);
  EXPECT_EQ(netfgetc(in), static_cast<unsigned char>(bytes[0]));
  // After a new connection the stream reads on from its own position.
  ASSERT_EQ(netfseek(in, 15000, SEEK_SET), 0);
  peer->kill_children();
  char rest[5000];
  EXPECT_EQ(netfread(rest, 1, sizeof rest, in), sizeof rest);
  EXPECT_EQ(std::string(rest, sizeof rest), bytes.substr(15000));
  EXPECT_EQ(netfgetc(in), -1);
  EXPECT_NE(netfeof(in), 0);
  EXPECT_EQ(netfclose(in), 0);

  std::FILE* out = netfopen(remote("o"), "w+");
  ASSERT_NE(out, nullptr);
  for (char ch : std::string("line one\nline two\n"))
    EXPECT_EQ(netfputc(ch, out), static_cast<unsigned char>(ch));
  EXPECT_EQ(netfwrite(bytes.data(), 1, 9000, out), 9000U);
  EXPECT_EQ(netftell(out), 18 + 9000);
  netrewind(out);
  char head[8];
  EXPECT_EQ(netfread(head, 1, 8, out), 8U);
  EXPECT_EQ(std::string(head, 8), "line one");
  EXPECT_EQ(netfclose(out), 0);
  EXPECT_EQ(slurp(local("o")), "line one\nline two\n" + bytes.substr(0, 9000));
  EXPECT_EQ(netfile_entries_in_use(), entries_before);
}

TEST_F(RemoteFiles, AReopenThatLosesItsConnectionIsTriedAgain) {
  // Once armed, the next open request loses its connection, as a server child killed then.
  const std::string armed = local("armed");
  ZenetPeerScript script;
  script.answer = [armed](const RpcItems& request, RpcItems&, std::vector<std::string>&, int) {
    if (request.back().integer == net_code(NetCode::open) && std::filesystem::exists(armed)) {
      std::filesystem::remove(armed);
      ::raise(SIGKILL);
    }
    return false;
  };
  auto peer = start(script);
  std::ofstream(local("r")) << "abcdef";
  const int handle = netopen(remote("r"), net_open::read_only, 0);
  ASSERT_GT(handle, net_handle_base);
  char got[3] = {};
  ASSERT_EQ(netread(handle, std::span<char>(got, 3)), 3);
  std::ofstream(armed) << "";
  peer->kill_children();
  last_message = 0;
  EXPECT_EQ(netread(handle, std::span<char>(got, 3)), 3);
  EXPECT_EQ(std::string(got, 3), "def") << "opened again where it was";
  EXPECT_EQ(requests_of(*peer, net_code(NetCode::open)).size(), 3U);
  EXPECT_EQ(netclose(handle), 0);
}

TEST_F(RemoteFiles, ClearingAStreamsErrorAsksTheServer) {
  auto peer = start();
  std::ofstream(local("c")) << "abc";
  std::FILE* in = netfopen(remote("c"), "r");
  ASSERT_NE(in, nullptr);
  netclearerr(in);
  EXPECT_EQ(netferror(in), 0);
  EXPECT_EQ(netfgetc(in), 'a');
  ASSERT_EQ(zen_set_timeout(1, 1), 0);  // the host's loss is then not retried
  peer->stop();
  netclearerr(in);
  EXPECT_NE(netferror(in), 0) << "the server can no longer be asked";
  EXPECT_EQ(netfgetc(in), 'b') << "bytes already buffered are still read";
  EXPECT_EQ(netfclose(in), -1);
}

TEST_F(RemoteFiles, OlderServersAndTheSwitch) {
  ZenetPeerScript script;
  script.protocol = 0;  // announces none: 29473
  auto peer = start(script);
  std::ofstream(local("r")) << "abc";
  const int handle = netopen(remote("r"), net_open::read_write, 0);
  ASSERT_GT(handle, net_handle_base);
  EXPECT_EQ(net_host(1).server_protocol, net_protocol_none);
  const std::size_t before = peer->log().size();
  EXPECT_EQ(netchsize(handle, 1), -1);
  EXPECT_EQ(peer->log().size(), before) << "chsize sends nothing to a server below 38417";
  // Below 38177 the 64-bit offset travels as an integer.
  EXPECT_EQ(netlseek64(handle, 2, SEEK_SET), 2);
  EXPECT_EQ(requests_of(*peer, net_code(NetCode::lseek)).back()[1], "2");
  EXPECT_EQ(netclose(handle), 0);

  _NETflag = 0;
  last_message = 0;
  EXPECT_EQ(netopen(remote("r"), net_open::read_only, 0), -1);
  EXPECT_EQ(last_message, msg::remote_files_unserved.number);
  EXPECT_EQ(netread(net_handle_base + 1, std::span<char>()), -1);
}

TEST_F(RemoteFiles, RemoteIdsComeFromTheEnvironmentAndThePasswordFile) {
  ::setenv("ZENETRID", "hostA\xFCuserA\xFC\xFColdpw\xFDhostB\xFCuserB\xFCq\xFC\xFD\xFC\xFC\xFC", 1);
  get_remote_id(255);
  EXPECT_EQ(net_host(1).host_name, "hostA");
  EXPECT_EQ(net_host(1).password.view(), "oldpw") << "a password in the variable is still read";
  EXPECT_FALSE(net_host(1).prompt_password);
  EXPECT_EQ(net_host(2).login_qualifier, "q");
  EXPECT_TRUE(net_host(2).prompt_password);
  EXPECT_FALSE(net_host(3).in_use) << "a value without a login name leaves its entry free";

  ::unsetenv("ZENETRID");
  net_hosts_clear();
  ASSERT_EQ(net_set_remote_id("hostC", "userC", "pwC", false, ""), 0);
  const char* fd = std::getenv(std::string(net_password_fd_variable).c_str());
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(std::string(std::getenv("ZENETRID")).find("pwC"), std::string::npos);
  // Another program never sees the file; an engine child (started keeping it) does.
  const std::string probe = std::string("test -e /proc/self/fd/") + fd;
  for (const bool engine_child : {false, true}) {
    os::SpawnOptions options;
    if (engine_child) options.keep_fd = std::atoi(fd);
    const os::Result started = os::spawn("/bin/sh", {"sh", "-c", probe}, options);
    ASSERT_TRUE(started.ok());
    const os::ChildState ended = os::wait_child(static_cast<int>(started.value), true);
    EXPECT_EQ(ended.code == 0, engine_child) << "engine child: " << engine_child;
  }
  // An engine child reads the passwords from the inherited file.
  const pid_t child = ::fork();
  if (child == 0) {
    for (int i = 0; i < net_host_entries; ++i) net_host(i) = NetHost{};
    (void)net_init();
    ::_exit(net_host(1).password.view() == "pwC" && !net_host(1).prompt_password ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// The same statements on a local name and on a remote one leave the same bytes.
TEST_F(RemoteFiles, SequentialFilesOnAnotherHost) {
  auto peer = start();
  TempDir here;
  for (const std::string& directory : {here.path(), "127.0.0.1!" + dir_.path()}) {
    SEQDESC desc;
    int status = -1;
    // A file that is not there opens in state "to be made", and the first write makes it.
    EXPECT_EQ(SEQopen_path(desc, directory, "x", "", seq_best_access, false, status, {}), -1) << directory;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SEQwrite(desc, "first line"), 0);
    EXPECT_EQ(SEQwrite(desc, "second line"), 0);
    EXPECT_EQ(SEQweof(desc), 0);
    SEQclose(desc);
    ASSERT_EQ(SEQopen_path(desc, directory, "x", "", seq_best_access, false, status, {}), 0) << directory;
    EXPECT_EQ(SEQread(desc, status), "first line");
    EXPECT_EQ(SEQwrite(desc, "2nd"), 0);  // over the second line's first bytes
    EXPECT_EQ(SEQweof(desc), 0);
    EXPECT_EQ(SEQseek(desc, 0, 0), 0);
    EXPECT_EQ(SEQread(desc, status), "first line");
    SEQclose(desc);
  }
  EXPECT_EQ(slurp(local("x")), slurp(here / "x"));
  EXPECT_EQ(slurp(local("x")).substr(0, 10), "first line");

  const std::string big = pattern(3 << 20);
  std::ofstream(local("big"), std::ios::binary) << big;
  SEQDESC desc;
  int status = -1;
  ASSERT_EQ(SEQopen_path(desc, "127.0.0.1!" + dir_.path(), "big", "", seq_best_access, false, status, {}), 0);
  // A read of megabytes goes on through a killed server child with the same bytes.
  std::string got = SEQrblk(desc, 1 << 20, status);
  peer->kill_children();
  got += SEQrblk(desc, 2 << 20, status);
  EXPECT_TRUE(got == big) << got.size();
  SEQclose(desc);
}

}  // namespace
}  // namespace kestrune
