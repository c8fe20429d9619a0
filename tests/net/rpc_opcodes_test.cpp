// The RPC functions of programs against the test server tests/support/rpc_peer, started on
// loopback and named by a services file in the test's home.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "platform/home.h"
#include "rpc/connection.h"
#include "rpc/status.h"
#include "support/assembler.h"
#include "support/temp_dir.h"

namespace kestrune::test {
namespace {

// The peer in a child process, and a home whose services file names it "peer".
class RpcPeer {
 public:
  RpcPeer() {
    ::setenv("ZEHOME", home_.path().c_str(), 1);
    reset_zehome();
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execl(RPC_PEER_PROGRAM, "rpc_peer", "127.0.0.1:0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::FILE* first_line = ::fdopen(out[0], "r");
    int port = 0;
    EXPECT_EQ(std::fscanf(first_line, "%d", &port), 1);
    std::fclose(first_line);
    std::filesystem::create_directories(home_ / "pelshared/pelrpc");
    std::ofstream(home_ / "pelshared/pelrpc/pelrpcservices") << "peer rpc_peer * TCP " << port << " 0\n";
  }
  ~RpcPeer() {
    kill();
    ::unsetenv("ZEHOME");
    reset_zehome();
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  kestrune::testing::TempDir home_;
  pid_t pid_ = -1;
};

// Runs one instruction over the given variables, in order: its fatal error, if one ended it.
std::optional<int> run_over(STR opcode, std::vector<VAR*> variables) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  Assembler code;
  std::vector<CodeBuilder::Operand> operands;
  for (std::size_t i = 0; i < variables.size(); ++i) operands.push_back(code.argument());
  code.op(*find_opcode(opcode), false);
  for (const CodeBuilder::Operand& o : operands) code.operand(o);
  code.emit("stop", {});
  status_value = -1;
  try {
    Layer layer(LayerKind::verb);
    (void)execute(code.load("RPC"), 0, nullptr, variables, true);
  } catch (const FatalUnwind& unwind) {
    return unwind.status;
  }
  return std::nullopt;
}

int connect_peer(const char* service = "peer") {
  VAR host = VAR::of_string("127.0.0.1"), name = VAR::of_string(service), value;
  EXPECT_EQ(run_over("rpcconnect", {&host, &name, &value}), std::nullopt);
  return value.integer();
}

// A dimensioned array of rows x columns.
VAR array(int rows, int columns) {
  VAR a;
  a.store_array(rows, columns);
  return a;
}
VAR& element(VAR& a, int row, int column) {
  return a.array()->elements[static_cast<std::size_t>(row - 1) * a.array()->columns + column];
}

// What a value holds, as a test reads it: "int 7", "num 2.5", "str abc".
std::string shown(const VAR& v) {
  switch (v.type()) {
    case VarType::integer: return "int " + std::to_string(v.integer());
    case VarType::number: return "num " + std::to_string(v.number());
    case VarType::string: return "str " + std::string(v.string());
    default: return "type " + std::to_string(static_cast<int>(v.type()));
  }
}

struct Call {
  VAR connection, procedure, count, arguments, reply_count, replies, value;
  std::optional<int> run() {
    return run_over("rpccall", {&connection, &procedure, &count, &arguments, &reply_count, &replies, &value});
  }
};

Call call(int connection, const char* procedure, int count, VAR arguments, VAR replies) {
  Call c;
  c.connection.store_integer(connection);
  c.procedure.store_string(procedure);
  c.count.store_integer(count);
  c.arguments = std::move(arguments);
  c.replies = std::move(replies);
  return c;
}

class RpcFunctions : public ::testing::Test {
 protected:
  RpcPeer peer;
  int connection = connect_peer();
  void TearDown() override { (void)rpc_close(connection); }
};

TEST_F(RpcFunctions, EchoFillsTheRowsAndEmptiesTheRest) {
  ASSERT_GT(connection, 0);
  EXPECT_EQ(status_value, 0);
  VAR arguments = array(3, 2);
  element(arguments, 1, 1).store_string("12");
  element(arguments, 1, 2).store_integer(0);
  element(arguments, 2, 1).store_number(2.5);
  element(arguments, 2, 2).store_string("2");
  VAR replies = array(3, 3);
  for (int row = 1; row <= 3; ++row)
    for (int column = 1; column <= 3; ++column) element(replies, row, column).store_string("old");
  Call c = call(connection, "echo", 2, std::move(arguments), std::move(replies));
  ASSERT_EQ(c.run(), std::nullopt);
  EXPECT_EQ(shown(c.value), "int 1");
  EXPECT_EQ(status_value, 0);
  EXPECT_EQ(shown(c.reply_count), "int 2");
  const char* expected[3][3] = {
      {"int 12", "int 0", "str "}, {"str 2.5", "int 2", "str "}, {"str ", "str ", "str "}};
  for (int row = 1; row <= 3; ++row)
    for (int column = 1; column <= 3; ++column)
      EXPECT_EQ(shown(element(c.replies, row, column)), expected[row - 1][column - 1])
          << row << "," << column;
  EXPECT_EQ(shown(c.replies.array()->elements[0]), "str ");
}

TEST_F(RpcFunctions, ItemsPastTheLastRowGoToTheOverflowElement) {
  VAR arguments = array(2, 2);
  element(arguments, 1, 1).store_integer(5);
  element(arguments, 1, 2).store_integer(0);
  Call c = call(connection, "many", 1, std::move(arguments), array(3, 2));
  ASSERT_EQ(c.run(), std::nullopt);
  EXPECT_EQ(shown(c.reply_count), "int 5");
  EXPECT_EQ(shown(element(c.replies, 1, 1)), "int 1");
  EXPECT_EQ(shown(element(c.replies, 2, 1)), "num 2.500000");
  EXPECT_EQ(shown(element(c.replies, 2, 2)), "int 1");
  EXPECT_EQ(shown(element(c.replies, 3, 1)), "str s3");
  EXPECT_EQ(shown(c.replies.array()->elements[0]),
            "str \xFE"
            "b4\xFD"
            "3\xFE"
            "5\xFD"
            "0");

  // A matrix operand of 3 rows: two are filled, its last element takes the rest.
  VAR whole = array(4, 2);
  VAR matrix;
  matrix.store_matrix_ref({3, 2, whole.array()->elements.data() + 1});
  VAR three = array(2, 2);
  element(three, 1, 1).store_integer(3);
  element(three, 1, 2).store_integer(0);
  Call m = call(connection, "many", 1, std::move(three), std::move(matrix));
  ASSERT_EQ(m.run(), std::nullopt);
  EXPECT_EQ(shown(element(whole, 2, 1)), "num 2.500000");
  EXPECT_EQ(shown(element(whole, 3, 2)),
            "str \xFE"
            "s3\xFD"
            "2");
}

TEST_F(RpcFunctions, OneReplyItemLeavesTheOtherRowsAndTheOverflowEmpty) {
  VAR arguments = array(2, 2);
  element(arguments, 1, 1).store_string("only");
  element(arguments, 1, 2).store_integer(3);
  VAR replies = array(3, 2);
  replies.array()->elements[0].store_string("old");
  element(replies, 3, 1).store_string("old");
  Call c = call(connection, "echo", 1, std::move(arguments), std::move(replies));
  ASSERT_EQ(c.run(), std::nullopt);
  EXPECT_EQ(shown(c.reply_count), "int 1");
  EXPECT_EQ(shown(element(c.replies, 1, 1)), "str only");
  EXPECT_EQ(shown(element(c.replies, 1, 2)), "int 3");
  EXPECT_EQ(shown(element(c.replies, 3, 1)), "str ");
  EXPECT_EQ(shown(c.replies.array()->elements[0]), "str ");
  // No arguments still make the call.
  Call none = call(connection, "echo", 0, array(1, 2), array(1, 2));
  ASSERT_EQ(none.run(), std::nullopt);
  EXPECT_EQ(shown(none.value), "int 1");
  EXPECT_EQ(shown(none.reply_count), "int 0");
}

TEST_F(RpcFunctions, ArraysTooSmallOrOfTheWrongKindAreFatal) {
  VAR matrix_source = array(3, 2);
  for (int row = 1; row <= 3; ++row) {
    element(matrix_source, row, 1).store_integer(row);
    element(matrix_source, row, 2).store_integer(0);
  }
  VAR matrix;
  matrix.store_matrix_ref({3, 2, matrix_source.array()->elements.data() + 1});
  struct {
    const char* what;
    VAR arguments;
    VAR replies;
    int count;
    std::optional<int> fatal;
  } cases[] = {
      {"a dimensioned array keeps a row back", array(3, 2), array(1, 2), 2, std::nullopt},
      {"count of all its rows", array(3, 2), array(1, 2), 3, 40005},
      {"a matrix operand gives all its rows", std::move(matrix), array(1, 2), 3, std::nullopt},
      {"one column", array(3, 1), array(1, 2), 1, 40005},
      {"a reply array of one column", array(3, 2), array(3, 1), 1, 40005},
      {"not an array", VAR::of_string("x"), array(1, 2), 0, 40022},
      {"a reply that is not an array", array(3, 2), VAR::of_integer(1), 0, 40022},
  };
  for (auto& c : cases) {
    if (c.arguments.type() == VarType::array)
      for (int row = 1; row <= c.arguments.array()->rows; ++row)
        for (int column = 1; column <= c.arguments.array()->columns; ++column)
          element(c.arguments, row, column).store_integer(0);
    Call run = call(connection, "echo", c.count, std::move(c.arguments), std::move(c.replies));
    EXPECT_EQ(run.run(), c.fatal) << c.what;
  }
}

TEST_F(RpcFunctions, UnknownTypeCodesAndTheNullValueAreFatal) {
  VAR arguments = array(3, 2);
  element(arguments, 1, 1).store_string("made");
  element(arguments, 1, 2).store_integer(2);
  element(arguments, 2, 1).store_string("x");
  element(arguments, 2, 2).store_integer(4);
  Call bad_type = call(connection, "echo", 2, std::move(arguments), array(2, 2));
  EXPECT_EQ(bad_type.run(), msg::value_has_no_text.number);

  VAR nulls = array(2, 2);
  element(nulls, 1, 1).store_null();
  element(nulls, 1, 2).store_integer(2);
  Call null_value = call(connection, "echo", 1, std::move(nulls), array(2, 2));
  EXPECT_EQ(null_value.run(), msg::value_has_no_text.number);

  Call null_name = call(connection, "echo", 0, array(1, 2), array(1, 2));
  null_name.procedure.store_null();
  EXPECT_EQ(null_name.run(), msg::value_has_no_text.number);

  VAR host = VAR::of_null(), service = VAR::of_string("peer"), value;
  EXPECT_EQ(run_over("rpcconnect", {&host, &service, &value}), msg::value_has_no_text.number);
  VAR gone = VAR::of_null();
  EXPECT_EQ(run_over("rpcdisconnect", {&gone, &value}), msg::value_has_no_text.number);
  // The connection is still in step after those.
  Call echo = call(connection, "echo", 0, array(1, 2), array(1, 2));
  ASSERT_EQ(echo.run(), std::nullopt);
  EXPECT_EQ(shown(echo.value), "int 1");
}

TEST_F(RpcFunctions, AKilledServerGives81002AndClosesTheConnection) {
  peer.kill();
  Call lost = call(connection, "echo", 0, array(1, 2), array(2, 2));
  ASSERT_EQ(lost.run(), std::nullopt);
  EXPECT_EQ(shown(lost.value), "int 0");
  EXPECT_EQ(status_value, rpc_status::connection_lost);
  EXPECT_EQ(shown(lost.reply_count), "int 0");
  EXPECT_FALSE(rpc_is_open(connection));
  Call later = call(connection, "echo", 0, array(1, 2), array(2, 2));
  ASSERT_EQ(later.run(), std::nullopt);
  EXPECT_EQ(shown(later.value), "int 0");
  EXPECT_EQ(status_value, rpc_status::connection_lost);
}

// The host table of the remote-file service sees the closes.
class RecordingHostTable : public RpcHostTable {
 public:
  void mark_closed(int connection) override { closed.push_back(connection); }
  std::vector<int> closed;
};

TEST_F(RpcFunctions, DisconnectClosesAndMarksTheHostTable) {
  RecordingHostTable table;
  set_rpc_host_table(&table);
  VAR number = VAR::of_integer(connection), value;
  ASSERT_EQ(run_over("rpcdisconnect", {&number, &value}), std::nullopt);
  EXPECT_EQ(shown(value), "int 1");
  EXPECT_EQ(status_value, 0);
  ASSERT_EQ(run_over("rpcdisconnect", {&number, &value}), std::nullopt);
  EXPECT_EQ(shown(value), "int 0");
  EXPECT_EQ(status_value, rpc_status::connection_lost);
  set_rpc_host_table(nullptr);
  EXPECT_EQ(table.closed, (std::vector<int>{connection, connection}));
}

TEST_F(RpcFunctions, ConnectFailuresLeaveTheLibrarysStatus) {
  const struct {
    VAR host, service;
    int status;
  } cases[] = {
      {VAR::of_string("127.0.0.1"), VAR::of_string("nothing"), rpc_status::service_not_listed},
      {VAR::of_string("no-such-host.invalid"), VAR::of_string("peer"), rpc_status::unknown_service_or_host},
      {VAR(), VAR::of_string("peer"), rpc_status::unknown_service_or_host},  // unassigned: empty
  };
  for (const auto& c : cases) {
    VAR host = c.host, service = c.service, value;
    ASSERT_EQ(run_over("rpcconnect", {&host, &service, &value}), std::nullopt);
    EXPECT_EQ(shown(value), "int 0");
    EXPECT_EQ(status_value, c.status);
  }
}

TEST(RpcDriver, IsRefused) {
  VAR a, b, c;
  EXPECT_EQ(run_over("pcdriver", {&a, &b, &c}), msg::opcode_refused.number);
}

}  // namespace
}  // namespace kestrune::test
