// The messaging functions against the proxy program of the build, started from a private home's
// bin, its queues and its record file in the test's directory; a scripted proxy where a reply
// our proxy never gives is needed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/msg.h"
#include "base/trace/protocol_log.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "interp/machine/registers.h"
#include "messaging/protocol.h"
#include "messaging/proxy.h"
#include "messaging/session.h"
#include "os/process/process.h"
#include "os/process_ids.h"
#include "platform/home.h"
#include "support/assembler.h"
#include "support/temp_dir.h"

namespace kestrune::test {
namespace {

namespace fs = std::filesystem;
using messaging::RequestHeader;

// Runs one instruction over the variables, in order (a list opcode's count first when `list`).
void run_over(STR opcode, std::vector<VAR*> variables, int list = -1) {
  static const bool installed = (install_opcode_handlers(), true);
  (void)installed;
  Assembler code;
  std::vector<CodeBuilder::Operand> operands;
  for (std::size_t i = 0; i < variables.size(); ++i) operands.push_back(code.argument());
  code.op(*find_opcode(opcode), false);
  if (list >= 0) code.count(static_cast<std::uint16_t>(list));
  for (const CodeBuilder::Operand& o : operands) code.operand(o);
  code.emit("stop", {});
  Layer layer(LayerKind::verb);
  const ProgramRef program = code.load("MESSAGING");
  ASSERT_NE(program, nullptr);
  (void)execute(program, 0, nullptr, variables, true);
}

VAR text(STR s) { return VAR::of_string(s); }

struct Outcome {
  int result = -1;
  int reason = -1;
};

Outcome initialize(VAR& session, STR name = "S", STR policy = "PP") {
  VAR n = text(name), p = text(policy), reason, value;
  run_over("ovinitialize", {&n, &p, &session, &reason, &value});
  EXPECT_EQ(status_value, value.integer());
  return {value.integer(), reason.integer()};
}

Outcome terminate(VAR& session, STR policy = "PP") {
  VAR p = text(policy), reason, value;
  run_over("ovterminate", {&session, &p, &reason, &value});
  return {value.integer(), reason.integer()};
}

Outcome send_message(VAR& session, STR to, STR data, STR sender = "a", STR policy = "b") {
  VAR s = text(sender), p = text(policy), d = text(data), n = text(to), reason, value;
  run_over("ovsendmsg", {&session, &s, &p, &d, &n, &reason, &value});
  return {value.integer(), reason.integer()};
}

Outcome send_request(VAR& session, STR responder, STR reply_to, STR data) {
  VAR s = text("client"), p = text(""), r = text(responder), d = text(data), n = text(reply_to), reason,
      value;
  run_over("ovsendrequest", {&session, &s, &p, &r, &d, &n, &reason, &value});
  return {value.integer(), reason.integer()};
}

Outcome send_response(VAR& session, STR answered, STR data) {
  VAR s = text("server"), p = text(""), r = text(answered), d = text(data), n = text("answer"), reason, value;
  run_over("ovsendresponse", {&session, &s, &p, &r, &d, &n, &reason, &value});
  return {value.integer(), reason.integer()};
}

// A receive's operands; DataLen and Data start as the test sets them.
struct Receive {
  VAR receiver = text("");
  VAR selected = text("");
  VAR buffer_length = VAR::of_integer(100);
  VAR received = text("");
  VAR sender = text("");
  std::optional<int> options;
  VAR data_length;
  VAR data;
  VAR reason;
  VAR value;

  Outcome message(VAR& session) {
    VAR policy = text(""), o = VAR::of_integer(options.value_or(0));
    std::vector<VAR*> list = {&session, &receiver, &policy, &selected, &buffer_length, &received};
    return run(session, "ovreceivemsg", list, o);
  }
  Outcome request(VAR& session) {
    VAR policy = text(""), o = VAR::of_integer(options.value_or(0));
    std::vector<VAR*> list = {&session, &receiver, &policy, &buffer_length, &received, &sender};
    return run(session, "ovreceiverequest", list, o);
  }

 private:
  Outcome run(VAR&, STR opcode, std::vector<VAR*> list, VAR& o) {
    if (options) list.push_back(&o);
    const int count = static_cast<int>(list.size());
    for (VAR* out : {&data_length, &data, &reason, &value}) list.push_back(out);
    run_over(opcode, list, count);
    return {value.integer(), reason.integer()};
  }
};

// The requests a proxy read, in order, from its record file.
struct Recorded {
  RequestHeader header{};
  std::string block;
};

std::vector<Recorded> read_record(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string bytes = all.str();
  std::vector<Recorded> out;
  for (std::size_t at = 0; at + messaging::request_bytes <= bytes.size();) {
    Recorded r;
    r.header = messaging::read_request_header(bytes.data() + at);
    at += messaging::request_bytes;
    r.block = bytes.substr(at, static_cast<std::size_t>(r.header[messaging::length]));
    at += r.block.size();
    out.push_back(r);
  }
  return out;
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

bool collected(int pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

class Messaging : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home() + "/bin");
    install_proxy(fs::path(os::executable_path()).parent_path() / "z9orvaneproxy");
    ::setenv("ZEHOME", home().c_str(), 1);
    ::setenv("ORVANE_QUEUES", (dir_ / "queues").c_str(), 1);
    ::setenv("ORVANE_RECORD", record().c_str(), 1);
    ::unsetenv("ORVANE_EXIT_AFTER");
    reset_zehome();
  }
  void TearDown() override {
    ov_proxy_stop();
    (void)Z_setupLogging("", 0, 0);
    for (const char* name : {"ZEHOME", "ORVANE_QUEUES", "ORVANE_RECORD", "ORVANE_EXIT_AFTER"})
      ::unsetenv(name);
    reset_zehome();
  }
  std::string home() const { return dir_ / "home"; }
  std::string record() const { return dir_ / "record"; }
  std::string proxy_path() const { return home() + "/bin/z9orvaneproxy"; }
  void install_proxy(const fs::path& program) {
    fs::remove(proxy_path());
    fs::create_symlink(program, proxy_path());
  }
  // A scripted proxy: Python that answers as `body` says (`reply(words, data)` and `request()`).
  void script_proxy(const std::string& body) {
    const std::string path = dir_ / "fake.py";
    std::ofstream(path) << "#!/usr/bin/env python3\n"
                           "import struct, sys\n"
                           "out = sys.stdout.buffer\n"
                           "inp = sys.stdin.buffer\n"
                           "def request():\n"
                           "    head = inp.read(108)\n"
                           "    words = struct.unpack('<27i', head)\n"
                           "    inp.read(words[9])\n"
                           "    return words\n"
                           "def reply(words, data=b''):\n"
                           "    w = [0] * 13\n"
                           "    for k, v in words.items(): w[k] = v\n"
                           "    out.write(struct.pack('<13i', *w) + data); out.flush()\n"
                        << body;
    fs::permissions(path, fs::perms::owner_all);
    install_proxy(path);
  }
  std::string log_text() const {
    std::ifstream in(dir_ / "http.log");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void open_log() { ASSERT_EQ(Z_setupLogging(dir_ / "http.log", 1, 6), 0); }

  kestrune::testing::TempDir dir_;
};

TEST_F(Messaging, InitializeAndSendLayOutTheirBlocks) {
  VAR session;
  EXPECT_EQ(initialize(session, "S", "PP").result, 0);
  ASSERT_EQ(session.type(), VarType::messaging_session);
  EXPECT_EQ(ov_session_of(session)->session_number, 1);
  EXPECT_EQ(send_message(session, "c", "0123456789", "a", "b").result, 0);
  const std::vector<Recorded> got = read_record(record());
  ASSERT_EQ(got.size(), 2u);
  const RequestHeader& init = got[0].header;
  EXPECT_EQ(init[messaging::mark], 1);
  EXPECT_EQ(init[messaging::call], 1);
  EXPECT_EQ(init[messaging::length], 5);
  EXPECT_EQ(init[messaging::session_name], 0);
  EXPECT_EQ(init[messaging::policy_name], 2);
  EXPECT_EQ(init[messaging::sender_name], -1);
  EXPECT_EQ(got[0].block, std::string("S\0PP\0", 5));
  const RequestHeader& send = got[1].header;
  EXPECT_EQ(send[messaging::call], 2);
  EXPECT_EQ(send[messaging::sender_name], 0);
  EXPECT_EQ(send[messaging::policy_name], 2);
  EXPECT_EQ(send[messaging::sent_name], 4);
  EXPECT_EQ(send[messaging::data], 6);
  EXPECT_EQ(send[messaging::length], 16);
  EXPECT_EQ(send[messaging::session], 1);
  EXPECT_EQ(got[1].block, std::string("a\0b\0c\0"
                                      "0123456789",
                                      16));
}

TEST_F(Messaging, ABadSessionOperandIsRefusedWithoutAProxy) {
  VAR unassigned;
  EXPECT_EQ(send_message(unassigned, "c", "x").result, 111);
  VAR number = VAR::of_integer(1);
  EXPECT_EQ(send_message(number, "c", "x").result, 111);
  const struct {
    int number;
    int result;
  } cases[] = {{0, 112}, {-1, 113}, {-7, 114}};
  for (const auto& c : cases) {
    VAR session;
    session.store_handle(VarType::messaging_session, ov_session_new(c.number, "p"));
    const Outcome sent = send_message(session, "c", "x");
    EXPECT_EQ(sent.result, c.result) << c.number;
    EXPECT_EQ(sent.reason, 0);
    EXPECT_EQ(terminate(session).result, c.result);
  }
  EXPECT_EQ(ov_proxy_pid(), -1);
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Messaging, OneSessionAtATimeAndAnInitializeOfTheSameVariableStartsAfresh) {
  VAR first, second;
  ASSERT_EQ(initialize(first).result, 0);
  const int pid = ov_proxy_pid();
  EXPECT_EQ(initialize(second).result, 115);
  EXPECT_EQ(second.type(), VarType::unassigned);
  ASSERT_EQ(initialize(first).result, 0);
  EXPECT_NE(ov_proxy_pid(), pid);
  EXPECT_TRUE(collected(pid));
  EXPECT_EQ(ov_session_of(first)->session_number, 1);
  const Outcome ended = terminate(first);
  EXPECT_EQ(ended.result, 0);
  EXPECT_EQ(ov_session_of(first)->session_number, 0);
  EXPECT_EQ(ov_proxy_pid(), -1);
  EXPECT_EQ(send_message(first, "c", "x").result, 112);
  // The terminate request carries the end flag.
  const std::vector<Recorded> got = read_record(record());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().header[messaging::call], 7);
  EXPECT_EQ(got.back().header[messaging::end_flag], 1);
}

TEST_F(Messaging, ReceiveOptionsFollowTheOperands) {
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  struct Case {
    int buffer_length;
    VAR data_length, data;
    int options, sent_length;
  };
  Case cases[] = {
      {-1, VAR(), VAR(), 3, 8192},
      {0, VAR::of_integer(0), VAR::of_number(1.5), 1, 0},
      {0, VAR::of_integer(0), text("old"), 2, 0},
      {0, text(""), VAR(), 2, 0},
      {5, VAR(), VAR(), 0, 5},
  };
  for (Case& c : cases) {
    Receive r;
    r.receiver = text("nobody");
    r.buffer_length = VAR::of_integer(c.buffer_length);
    r.data_length = c.data_length;
    r.data = c.data;
    EXPECT_EQ(r.message(session).result, 2);
    const RequestHeader last = read_record(record()).back().header;
    EXPECT_EQ(last[messaging::receive_options], c.options) << c.buffer_length;
    EXPECT_EQ(last[messaging::buffer_length], c.sent_length) << c.buffer_length;
  }
  Receive bad;
  bad.receiver = text("nobody");
  bad.options = 4;
  const std::size_t before = read_record(record()).size();
  const Outcome refused = bad.message(session);
  EXPECT_EQ(refused.result, 119);
  EXPECT_EQ(refused.reason, 0);
  EXPECT_EQ(read_record(record()).size(), before);
}

// A number operand takes numbers, strings and integers; the null value is not one of them.
TEST_F(Messaging, ANullBufferLengthOrOptionsIsFatal) {
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  const std::size_t before = read_record(record()).size();
  for (const bool as_options : {false, true}) {
    SCOPED_TRACE(as_options);
    Receive r;
    r.receiver = text("nobody");
    std::optional<int> fatal;
    try {
      if (as_options) {
        // The options operand is the last of the list: put the null value there.
        VAR policy = text(""), null = VAR::of_null();
        std::vector<VAR*> list = {&session,         &r.receiver, &policy, &r.selected,
                                  &r.buffer_length, &r.received, &null,   &r.data_length,
                                  &r.data,          &r.reason,   &r.value};
        ASSERT_NO_FATAL_FAILURE(run_over("ovreceivemsg", list, 7));
      } else {
        r.buffer_length = VAR::of_null();
        (void)r.message(session);
      }
    } catch (const FatalUnwind& unwind) {
      fatal = unwind.status;
    }
    ASSERT_TRUE(fatal);
    EXPECT_EQ(*fatal, msg::value_has_no_text.number);
  }
  EXPECT_EQ(read_record(record()).size(), before);
}

TEST_F(Messaging, RequestsAndResponsesTravelThroughTheQueues) {
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  EXPECT_EQ(send_request(session, "SERVER", "REPLY1", "what time is it").result, 0);
  Receive wrong_sender;
  wrong_sender.receiver = text("SERVER");
  wrong_sender.sender = text("someone else");
  EXPECT_EQ(wrong_sender.request(session).result, 2);
  Receive asked;
  asked.receiver = text("SERVER");
  asked.sender = text("client");
  asked.received = text("REPLY1");
  EXPECT_EQ(asked.request(session).result, 0);
  EXPECT_EQ(asked.data.string(), "what time is it");
  EXPECT_EQ(asked.data_length.integer(), 15);
  EXPECT_EQ(send_response(session, "REPLY1", "noon, more or less").result, 0);
  // A buffer shorter than the message: result 1, its first bytes and its whole length.
  Receive answer;
  answer.receiver = text("CLIENT");
  answer.selected = text("REPLY1");
  answer.buffer_length = VAR::of_integer(4);
  EXPECT_EQ(answer.message(session).result, 1);
  EXPECT_EQ(answer.data.string(), "noon");
  EXPECT_EQ(answer.data_length.integer(), 18);
  // Nothing left: result 2, and the outputs keep their values.
  answer.data = text("kept");
  EXPECT_EQ(answer.message(session).result, 2);
  EXPECT_EQ(answer.data.string(), "kept");
}

TEST_F(Messaging, ANameThatCannotNameAQueueIsRefusedWithItsWord) {
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("a\tb"), std::string(256, 'n')}) {
    const Outcome sent = send_message(session, name, "x");
    EXPECT_EQ(sent.result, 3) << name;
    EXPECT_EQ(sent.reason, messaging::sent_name) << name;
  }
  EXPECT_EQ(send_message(session, std::string(255, 'n'), "x").result, 0);
  Receive r;
  r.receiver = text("../up");
  EXPECT_EQ(r.message(session).result, 3);
  EXPECT_EQ(r.reason.integer(), messaging::receiver_name);
}

TEST_F(Messaging, AMessageReachesAnotherProcessWithItsOwnProxy) {
  int go[2], answer[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    ::unsetenv("ORVANE_RECORD");
    VAR session;
    Receive r;
    r.receiver = text("INBOX");
    r.buffer_length = VAR::of_integer(-1);
    const bool ok = initialize(session).result == 0 && r.message(session).result == 0;
    const std::string got = ok ? std::string(r.data.string()) : "failed";
    if (::write(answer[1], got.data(), got.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(answer[1]);
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  ASSERT_EQ(send_message(session, "INBOX", "hello from the first").result, 0);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  char got[100] = {};
  const ssize_t n = ::read(answer[0], got, sizeof got);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "hello from the first");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(go[1]);
  ::close(answer[0]);
}

TEST_F(Messaging, ReleasingTheLastCopyEndsTheSession) {
  auto session = std::make_unique<VAR>();
  ASSERT_EQ(initialize(*session).result, 0);
  const int pid = ov_proxy_pid();
  auto copy = std::make_unique<VAR>(*session);
  session.reset();
  EXPECT_EQ(ov_proxy_pid(), pid);
  EXPECT_EQ(send_message(*copy, "q", "still open").result, 0);
  copy.reset();
  EXPECT_EQ(ov_proxy_pid(), -1);
  EXPECT_TRUE(collected(pid));
  const std::vector<Recorded> got = read_record(record());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().header[messaging::call], 7);
  EXPECT_EQ(got.back().block, std::string("PP\0", 3));
}

TEST_F(Messaging, AChangedLogGoesToTheProxyBeforeTheNextCall) {
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  open_log();
  ASSERT_EQ(send_message(session, "q", "x").result, 0);
  const std::vector<Recorded> got = read_record(record());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].header[messaging::log_block], 1);
  EXPECT_EQ(got[1].header[messaging::log_open], 1);
  EXPECT_EQ(got[1].header[messaging::log_level], 6);
  EXPECT_EQ(got[1].block, (dir_ / "http.log") + std::string(1, '\0'));
  EXPECT_EQ(got[2].header[messaging::log_block], 0);
  EXPECT_EQ(got[2].header[messaging::call], 2);
  // Both the engine and the proxy write into it.
  const std::string log = log_text();
  EXPECT_NE(log.find("Calling Z9_ovSendMsg(1, a, b, x, q, 0)"), std::string::npos) << log;
  EXPECT_NE(log.find("z9orvaneproxy: send message session=1 result=0 reason=0"), std::string::npos) << log;
}

TEST_F(Messaging, AProxyThatEndsGives106Then105AndANewInitializeWorks) {
  ::setenv("ORVANE_EXIT_AFTER", "2", 1);
  const int descriptors = open_descriptors();
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  const int pid = ov_proxy_pid();
  EXPECT_EQ(send_message(session, "q", "x").result, 106);
  EXPECT_EQ(send_message(session, "q", "x").result, 105);
  ::unsetenv("ORVANE_EXIT_AFTER");
  ASSERT_EQ(initialize(session).result, 0);
  EXPECT_TRUE(collected(pid));
  EXPECT_EQ(send_message(session, "q", "x").result, 0);
  EXPECT_EQ(terminate(session).result, 0);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(Messaging, StartFailuresGiveTheirCodes) {
  open_log();
  const int descriptors = open_descriptors();
  VAR session;
  fs::remove(proxy_path());
  EXPECT_EQ(initialize(session).result, 103);
  EXPECT_EQ(ov_session_of(session)->session_number, 0);
  EXPECT_NE(log_text().find("Unable to create z9orvaneproxy process"), std::string::npos);
  // A queue root that is a file: the proxy's start-up error 2 and its text.
  install_proxy(fs::path(os::executable_path()).parent_path() / "z9orvaneproxy");
  std::ofstream(dir_ / "plain") << "x";
  ::setenv("ORVANE_QUEUES", (dir_ / "plain").c_str(), 1);
  VAR other;
  EXPECT_EQ(initialize(other).result, 2);
  EXPECT_NE(log_text().find("Error on startup reported from Orvane process: the queue root"),
            std::string::npos);
  EXPECT_EQ(ov_proxy_pid(), -1);
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(Messaging, PipesThatCannotBeMadeGive104) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own in a child whose every one is taken";
#endif
  open_log();
  // In a child, whose descriptors are all taken: the first pipe cannot be made.
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    limit.rlim_cur = static_cast<rlim_t>(highest + 1);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    for (int fd = 0; fd <= highest; ++fd)
      if (::fcntl(fd, F_GETFD) < 0) (void)::dup2(2, fd);
    VAR session;
    ::_exit(initialize(session).result == 104 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(log_text().find("Unable to create stdout pipes for windows Orvane process"), std::string::npos);
}

TEST_F(Messaging, AnUnknownHomeGives102AndTheProcessGoesOn) {
  open_log();
  const std::optional<std::string> saved_home = os::get_env("HOME");
  ::unsetenv("ZEHOME");
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  reset_zehome();
  VAR session;
  const Outcome outcome = initialize(session);
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  EXPECT_EQ(outcome.result, 102);
  EXPECT_EQ(outcome.reason, 0);
  EXPECT_NE(log_text().find(
                "Error on startup reported from Orvane process: Could not get Kestrune home directory."),
            std::string::npos);
}

TEST_F(Messaging, RepliesOurProxyNeverGivesAreReadSafely) {
  // Result 2 with a data length: no data is read, and the next reply is still in step.
  script_proxy(
      "out.write(struct.pack('<2i', 0, 0)); out.flush()\n"
      "request(); reply({9: 1})\n"
      "request(); reply({0: 20, 11: 2, 12: 9})\n"
      "request(); reply({0: 3, 10: 3}, b'abc')\n"
      "request(); out.write(b'short'); out.flush()\n");
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  Receive first;
  first.receiver = text("q");
  first.data = text("kept");
  const Outcome none = first.message(session);
  EXPECT_EQ(none.result, 2);
  EXPECT_EQ(none.reason, 9);
  EXPECT_EQ(first.data.string(), "kept");
  Receive second;
  second.receiver = text("q");
  EXPECT_EQ(second.message(session).result, 0);
  EXPECT_EQ(second.data.string(), "abc");
  // A reply cut short is a failed read.
  EXPECT_EQ(send_message(session, "q", "x").result, 106);
}

TEST_F(Messaging, ADamagedDataLengthCostsOnlyTheBytesThatCome) {
  // A reply that announces 2 GiB of data and sends three bytes: a failed read, without the
  // engine taking the memory the length names.
  script_proxy(
      "out.write(struct.pack('<2i', 0, 0)); out.flush()\n"
      "request(); reply({9: 1})\n"
      "request(); reply({0: 0x7fffffff, 10: 3}, b'abc')\n");
  VAR session;
  ASSERT_EQ(initialize(session).result, 0);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  Receive damaged;
  damaged.data = text("kept");
  const Outcome got = damaged.message(session);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(got.result, 106);
  EXPECT_EQ(got.reason, 0);
  EXPECT_EQ(damaged.data.string(), "kept");
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes";
}

TEST_F(Messaging, AStartUpErrorCodeAndTextComeFromTheProxy) {
  open_log();
  script_proxy(
      "msg = b'queues are down'\nout.write(struct.pack('<2i', 7, len(msg)) + msg + b'\\0'); out.flush()\n");
  VAR session;
  EXPECT_EQ(initialize(session).result, 7);
  EXPECT_NE(log_text().find("Error on startup reported from Orvane process: queues are down"),
            std::string::npos);
  EXPECT_EQ(ov_proxy_pid(), -1);
}

TEST(MessagingCode, TheLoaderTakesReceiveListsOfSixOrSevenOnly) {
  for (const int count : {5, 6, 7, 8}) {
    Assembler code;
    std::vector<CodeBuilder::Operand> operands;
    for (int i = 0; i < count + 4; ++i) operands.push_back(code.argument());
    code.op(*find_opcode("ovreceivemsg"), false);
    code.count(static_cast<std::uint16_t>(count));
    for (const CodeBuilder::Operand& o : operands) code.operand(o);
    code.emit("stop", {});
    EXPECT_EQ(code.load("LIST") != nullptr, count == 6 || count == 7) << count;
  }
}

}  // namespace
}  // namespace kestrune::test
