// The remote SQL procedures' stubs against a scripted server that speaks the RPC library's
// framing: each request is answered with the parts a script makes of it.

#include "sqlclient/remote_procedures.h"
#include "base/msg.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/numbers/byte_order.h"
#include "os/sockets/socket.h"
#include "rpc/connection.h"
#include "rpc/server.h"
#include "rpc/status.h"

namespace kestrune {
namespace {

// A reply item that owns its bytes.
struct Item {
  RpcType type;
  int integer = 0;
  std::string bytes;
};
Item i(int v) { return {RpcType::integer, v, {}}; }
Item s(std::string v) { return {RpcType::string, 0, std::move(v)}; }
Item b(std::string v) { return {RpcType::binary, 0, std::move(v)}; }
using Part = std::vector<Item>;

// The parts that answer a request: its items without the procedure number, and that number.
using Script = std::function<std::vector<Part>(const RpcItems& request, int procedure)>;

class ScriptedServer {
 public:
  explicit ScriptedServer(Script script) {
    int other = -1;
    const int end = static_cast<int>(os::socket_pair(other).value);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(end);
      serve(rpc_adopt(other), script);
      ::_exit(0);
    }
    ::close(other);
    link.connection = rpc_adopt(end);
  }
  ~ScriptedServer() {
    kill();
    (void)rpc_close(link.connection);
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  SqlrpcLink link;

 private:
  static void serve(int connection, const Script& script) {
    for (;;) {
      std::string_view name;
      RpcItems request;
      if (rpc_receive_request(connection, name, request) != 0) return;
      const int procedure = request.back().integer;
      request.pop_back();
      for (const Part& part : script(request, procedure)) {
        RpcItems items;
        for (const Item& item : part)
          items.push_back(item.type == RpcType::integer ? RpcItem::of_integer(item.integer)
                                                        : RpcItem{item.type, 0, 0, item.bytes});
        if (rpc_send_reply(connection, items) != 0) return;
      }
    }
  }
  pid_t pid_ = -1;
};

// One part: `items` and the trailer of the procedure asked.
Script answer(std::function<Part(const RpcItems&, int)> make) {
  return [make](const RpcItems& request, int procedure) {
    Part part = make(request, procedure);
    part.push_back(i(procedure));
    return std::vector<Part>{part};
  };
}

std::string big_endian(std::initializer_list<std::uint32_t> words) {
  std::string out;
  for (std::uint32_t w : words) {
    Convert(w, byte_order::engine, byte_order::big);
    out.append(reinterpret_cast<const char*>(&w), 4);
  }
  return out;
}

TEST(RemoteProcedures, APartForAnotherProcedureIsPassedOver) {
  ScriptedServer server([](const RpcItems&, int procedure) {
    return std::vector<Part>{{i(0), i(5), i(99)}, {i(0), i(7), i(procedure)}};
  });
  int error = 0;
  ASSERT_EQ(RPC_SQClose(server.link, 1, error), 0);
  EXPECT_EQ(error, 7);
}

TEST(RemoteProcedures, EachConnectionKeepsItsServersRevision) {
  // The log-on reply gives the revision that the request's account names.
  const Script script = answer([](const RpcItems& request, int procedure) -> Part {
    if (procedure == static_cast<int>(SqlrpcProc::logon))
      return {i(0), i(0), i(3), i(0), i(0xA100), i(std::stoi(std::string(request[2].bytes))), i(4242)};
    if (procedure == static_cast<int>(SqlrpcProc::associate))
      return {i(0), i(0), i(2), i(1)};  // revision 2 and up
    if (procedure == static_cast<int>(SqlrpcProc::error_message)) return {i(0), i(930112), s("text")};
    return {s("not expected")};
  });
  ScriptedServer old_server(script), new_server(script);
  std::int16_t key = 0;
  int flags = 0, error = 0, pid = 0, version = 0, fourth = 0, revision = 0;
  ASSERT_EQ(
      RPC_SQLogon(old_server.link, "u", "p", "1", key, flags, error, pid, version, fourth, revision, {}), 0);
  EXPECT_EQ(revision, 1);
  EXPECT_EQ(pid, 4242);
  EXPECT_EQ(fourth, 4);
  ASSERT_EQ(
      RPC_SQLogon(new_server.link, "u", "p", "3", key, flags, error, pid, version, fourth, revision, {}), 0);
  EXPECT_EQ(old_server.link.server_revision, 1);
  EXPECT_EQ(new_server.link.server_revision, 3);
  // Revision 1 gets no connection options: nothing is sent.
  EXPECT_EQ(RPC_SQConnectOpts(old_server.link, 1, 0, "", error), 0);
  // Revision 1 answers the error message in three items, and there is no next number.
  std::string text;
  int number = 0, next = -1;
  ASSERT_EQ(RPC_SQErrorMessage(old_server.link, 1, 0, text, number, next), 0);
  EXPECT_EQ(number, msg::cursor_unknown.number);
  EXPECT_EQ(text, "text");
  EXPECT_EQ(next, 0);
  // Four items are one too many for revision 1, and right for revision 3.
  std::int16_t parameters = 0;
  int statement_class = -1;
  EXPECT_EQ(RPC_SQAssociate(old_server.link, 1, "SELECT", parameters, error, statement_class),
            sqlrpc_status::wrong_shape);
  ASSERT_EQ(RPC_SQAssociate(new_server.link, 1, "SELECT", parameters, error, statement_class), 0);
  EXPECT_EQ(parameters, 2);
  EXPECT_EQ(statement_class, 1);
}

TEST(RemoteProcedures, ThePasswordTravelsComplemented) {
  ScriptedServer server(answer([](const RpcItems& request, int) -> Part {
    const bool complemented = request[1].bytes == std::string("\x9e\x9d", 2);  // ~'a', ~'b'
    return {i(0), i(complemented ? 0 : 1), i(1), i(0), i(0xA100), i(5), i(1), i(0x41), i(8), i(9)};
  }));
  std::int16_t key = 0;
  int flags = 0, error = -1, pid = 0, version = 0, fourth = 0, revision = 0;
  ASSERT_EQ(RPC_SQLogon(server.link, "u", "ab", "A", key, flags, error, pid, version, fourth, revision, {}),
            0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(server.link.euro_code, 0x41);
  EXPECT_EQ(server.link.logon_extra2, 9);
}

TEST(RemoteProcedures, BindSendsItsValuesInOneRequest) {
  ScriptedServer server(answer([](const RpcItems& request, int) -> Part {
    return {i(0), i(static_cast<int>(request.size()))};
  }));
  int error = -1;
  const std::string values[] = {"one", "two", "three"};
  for (int p = 1; p <= 3; ++p) ASSERT_EQ(RPC_SQBind(server.link, 4, p, values[p - 1], error), 0);
  ASSERT_EQ(RPC_SQBind(server.link, 4, -3, {}, error), 0);
  EXPECT_EQ(error, 5);  // cursor, count, three values: six items with the procedure number
}

TEST(RemoteProcedures, DescribeChecksItsCountAndEachColumn) {
  SQCOLDESC column;
  column.flags = 0x80000001;
  column.sql_type = 12;
  column.display_size = 20;
  column.name = "NAME";
  column.label = "Name";
  column.table = "CUSTOMERS";
  column.updatable = 1;
  column.next_available = 1;
  column.further_short = 0x1234;
  const std::string packed = RPC_SQnDescribe_pack(column, 5, true);
  // The count item says as many columns as the cursor's number; four always follow.
  ScriptedServer server(answer([&](const RpcItems& request, int) -> Part {
    Part part = {i(0), i(0), i(request[0].integer)};
    for (int k = 0; k < 4; ++k) part.push_back(b(packed));
    return part;
  }));
  server.link.server_revision = 5;
  std::vector<SQCOLDESC> got;
  std::int16_t count = 0;
  int error = 0;
  EXPECT_EQ(RPC_SQnDescribe(server.link, 2, got, count, error), sqlrpc_status::count_mismatch);
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(RPC_SQnDescribe(server.link, 4, got, count, error), 0);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(got[3].flags, column.flags);
  EXPECT_EQ(got[3].table, "CUSTOMERS");
  EXPECT_EQ(got[3].next_available, 1);
  EXPECT_EQ(got[3].further_short, 0x1234);
  // The layout is the revision's: a revision 2 server's item has no next-available word.
  server.link.server_revision = 2;
  EXPECT_EQ(RPC_SQnDescribe(server.link, 4, got, count, error), sqlrpc_status::wrong_shape);
  SQCOLDESC old;
  ASSERT_TRUE(RPC_SQnDescribe_unpack(RPC_SQnDescribe_pack(column, 1, true), 1, true, old));
  EXPECT_EQ(old.updatable, 2);
  EXPECT_EQ(old.name, "NAME");
}

TEST(RemoteProcedures, AFetchReplyIsCheckedBeforeItIsUsed) {
  struct Case {
    const char* what;
    std::string header;
    std::string data;
    int status;
  };
  const Case cases[] = {
      {"two rows", big_endian({2, 7, 0, 2, 3, 4}), "abcdefg", 0},
      {"word 3 passes the header", big_endian({2, 7, 0, 3, 3, 4}), "abcdefg", sqlrpc_status::wrong_shape},
      {"a row past the data", big_endian({2, 7, 0, 2, 3, 5}), "abcdefg", sqlrpc_status::wrong_shape},
      {"a header too short", std::string(12, '\0'), "abc", sqlrpc_status::wrong_shape},
  };
  for (const Case& c : cases) {
    ScriptedServer server(answer(
        [&](const RpcItems&, int) -> Part { return {i(0), i(0), i(2), b(c.header), b(c.data), i(1)}; }));
    SqlrpcRows rows;
    std::int16_t row_count = 0;
    int isolation = 0, error = 0;
    EXPECT_EQ(RPC_SQFetch(server.link, 1, 1 << 20, 100, rows, row_count, isolation, error), c.status)
        << c.what;
    if (c.status != 0) {
      EXPECT_TRUE(rows.header.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(row_count, 2);
    EXPECT_EQ(rows.header, (std::vector<std::uint32_t>{2, 7, 0, 2, 3, 4}));
    EXPECT_EQ(rows.data, "abcdefg");
  }
}

TEST(RemoteProcedures, GetInfoNeverCopiesPastTheBuffer) {
  ScriptedServer server(answer([](const RpcItems&, int) -> Part {
    return {i(0), i(0), s("a long server name"), i(18)};
  }));
  std::string text;
  int length = 0, error = 0;
  ASSERT_EQ(RPC_SQGetInfo(server.link, 13, text, 7, length, error), 0);
  EXPECT_EQ(text, "a long");
  EXPECT_EQ(length, 18);
  ASSERT_EQ(RPC_SQGetInfo(server.link, 13, text, 0, length, error), 0);
  EXPECT_EQ(text, "a long server name");
}

TEST(RemoteProcedures, ALostServerIs81002AtOnceAndForLaterCalls) {
  ScriptedServer server(answer([](const RpcItems&, int) -> Part { return {i(0), i(0)}; }));
  int error = 0;
  ASSERT_EQ(RPC_SQCancel(server.link, 1, error), 0);
  server.kill();
  EXPECT_EQ(RPC_SQCancel(server.link, 1, error), rpc_status::connection_lost);
  EXPECT_EQ(server.link.connection, 0);
  EXPECT_EQ(RPC_SQClose(server.link, 1, error), rpc_status::connection_lost);
}

TEST(RemoteProcedures, ANonZeroStatusIsTheResultAndWritesNothing) {
  ScriptedServer server(answer([](const RpcItems&, int) -> Part { return {i(930112), i(1), i(2)}; }));
  std::int16_t isolation = -1;
  int error = -1;
  EXPECT_EQ(RPC_SQCommit(server.link, 1, isolation, error), msg::cursor_unknown.number);
  EXPECT_EQ(isolation, -1);
  EXPECT_EQ(error, -1);
}

TEST(RemoteProcedures, LocalHostAndWordOrder) {
  EXPECT_TRUE(is_localhost("127.0.0.1"));
  EXPECT_TRUE(is_localhost("localhost"));
  EXPECT_FALSE(is_localhost("127.0.0.2"));
  EXPECT_FALSE(is_localhost("no-such-host.invalid"));
  std::uint32_t words[] = {0x01000000, 0x04030201};
  convert_array(words);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 0x01020304u);
}

}  // namespace
}  // namespace kestrune
