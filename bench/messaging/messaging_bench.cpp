// The messaging functions beside a driver that writes the same frames straight into the proxy's
// pipes: N ovSendMsg of 1 KB to one queue, then N ovReceiveMsg of them, through z9orvaneproxy
// with its queue root on tmpfs (/dev/shm). Each side runs RUNS times and the medians count.
// Writes one line to --out: name, our seconds, "driver", the driver's seconds and the ratio (the
// driver's time over ours: above 1 we are faster).
//
//   kestrune_messaging_bench [--messages N] [--runs R] [--out FILE]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/messages/layer.h"
#include "interp/code/code_builder.h"
#include "interp/code/loader.h"
#include "interp/machine/opcodes.h"
#include "interp/machine/program.h"
#include "messaging/protocol.h"
#include "messaging/proxy.h"
#include "os/file.h"
#include "os/process/process.h"
#include "os/process_ids.h"
#include "os/terminal.h"
#include "platform/home.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using clock_type = std::chrono::steady_clock;

const std::string payload(1024, 'm');

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One instruction over `variables`, loaded once and run many times.
class Instruction {
 public:
  Instruction(STR opcode, std::vector<VAR*> variables, int list = -1) : variables_(std::move(variables)) {
    CodeBuilder code;
    std::vector<CodeBuilder::Operand> operands;
    for (std::size_t i = 0; i < variables_.size(); ++i) operands.push_back(code.argument());
    code.op(*find_opcode(opcode), false);
    if (list >= 0) code.count(static_cast<std::uint16_t>(list));
    for (const CodeBuilder::Operand& o : operands) code.operand(o);
    code.op("stop", false);
    program_ = load_checked(code.finish("BENCH"));
  }
  void run() {
    Layer layer(LayerKind::verb);
    (void)execute(program_, 0, nullptr, variables_, true);
  }

 private:
  std::vector<VAR*> variables_;
  ProgramRef program_;
};

// Through the functions: initialize, N sends, N receives, terminate.
double ours(int messages, int& received) {
  VAR session, name = VAR::of_string("bench"), policy = VAR::of_string(""), reason, value;
  Instruction init("ovinitialize", {&name, &policy, &session, &reason, &value});
  init.run();
  if (value.integer() != 0) return -1;
  VAR sender = VAR::of_string("me"), data = VAR::of_string(payload), queue = VAR::of_string("Q");
  Instruction send("ovsendmsg", {&session, &sender, &policy, &data, &queue, &reason, &value});
  VAR empty = VAR::of_string(""), buffer_length = VAR::of_integer(2048), data_length, got;
  Instruction receive(
      "ovreceivemsg",
      {&session, &queue, &policy, &empty, &buffer_length, &empty, &data_length, &got, &reason, &value}, 6);
  const clock_type::time_point start = clock_type::now();
  for (int i = 0; i < messages; ++i) send.run();
  for (int i = 0; i < messages; ++i) {
    receive.run();
    if (value.integer() == 0 && got.string().size() == payload.size()) ++received;
  }
  const double took = seconds_since(start);
  VAR terminate_reason, terminate_value;
  Instruction end("ovterminate", {&session, &policy, &terminate_reason, &terminate_value});
  end.run();
  return took;
}

// The same frames written straight into a proxy's pipes.
class Driver {
 public:
  explicit Driver(const std::string& program) {
    os::Pipe in, out;
    (void)os::make_pipe(in);
    (void)os::make_pipe(out);
    os::SpawnOptions options;
    options.input = in.read;
    options.output = out.write;
    pid_ = static_cast<int>(os::spawn(program, {program}, options).value);
    (void)os::close_file(in.read);
    (void)os::close_file(out.write);
    to_ = in.write;
    from_ = out.read;
    std::string status(messaging::status_bytes, '\0');
    read(status);
  }
  ~Driver() {
    (void)os::close_file(to_);
    (void)os::close_file(from_);
    (void)os::wait_child(pid_, true);
  }
  messaging::ReplyHeader call(messaging::Call code, const std::vector<messaging::CallText>& texts,
                              std::optional<STR> data, int options = 0, std::string* got = nullptr) {
    messaging::RequestHeader header = messaging::default_request();
    header[messaging::call] = static_cast<std::int32_t>(code);
    header[messaging::session] = session_;
    header[messaging::buffer_length] = 2048;
    header[messaging::receive_options] = options;
    const std::string block = messaging::call_block(header, texts, data);
    (void)os::write_stream(to_, messaging::header_bytes(header));
    (void)os::write_stream(to_, block);
    if (data) (void)os::write_stream(to_, *data);
    std::string reply(messaging::reply_bytes, '\0');
    read(reply);
    const messaging::ReplyHeader words = messaging::read_reply(reply.data());
    if (code == messaging::Call::initialize) session_ = words[messaging::reply_session];
    if (words[messaging::data_follows] > 0 && got != nullptr) {
      got->resize(static_cast<std::size_t>(words[messaging::data_follows]));
      read(*got);
    }
    return words;
  }

 private:
  void read(std::string& out) {
    std::size_t done = 0;
    while (done < out.size()) {
      const os::Result got = os::read_some(from_, std::span<char>(out.data() + done, out.size() - done));
      if (!got.ok() || got.value == 0) return;
      done += static_cast<std::size_t>(got.value);
    }
  }
  int pid_ = -1, to_ = -1, from_ = -1;
  std::int32_t session_ = 0;
};

double driver(const std::string& program, int messages, int& received) {
  Driver proxy(program);
  proxy.call(messaging::Call::initialize, {{messaging::session_name, "bench"}, {messaging::policy_name, ""}},
             {});
  const clock_type::time_point start = clock_type::now();
  for (int i = 0; i < messages; ++i)
    proxy.call(messaging::Call::send_message,
               {{messaging::sender_name, "me"}, {messaging::policy_name, ""}, {messaging::sent_name, "Q"}},
               STR(payload));
  std::string got;
  for (int i = 0; i < messages; ++i) {
    const messaging::ReplyHeader reply = proxy.call(messaging::Call::receive_message,
                                                    {{messaging::receiver_name, "Q"},
                                                     {messaging::policy_name, ""},
                                                     {messaging::selected_name, ""},
                                                     {messaging::received_name, ""}},
                                                    {}, 0, &got);
    if (reply[messaging::result] == 0 && got.size() == payload.size()) ++received;
  }
  const double took = seconds_since(start);
  proxy.call(messaging::Call::terminate, {{messaging::policy_name, ""}}, {});
  return took;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int messages = 10000, runs = 5;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--messages") messages = std::atoi(argv[i + 1]);
    if (option == "--runs") runs = std::atoi(argv[i + 1]);
    if (option == "--out") out = argv[i + 1];
  }
  install_opcode_handlers();
  // A home whose bin holds the proxy of the build, and queues on tmpfs.
  char home_template[] = "/tmp/kestrune-messaging-XXXXXX";
  char queue_template[] = "/dev/shm/kestrune-queues-XXXXXX";
  const std::string home = ::mkdtemp(home_template);
  const char* queue_dir = ::mkdtemp(queue_template);
  const std::string queues = queue_dir != nullptr ? queue_dir : home + "/queues";
  const std::string program = (fs::path(os::executable_path()).parent_path() / "z9orvaneproxy").string();
  fs::create_directories(home + "/bin");
  fs::create_symlink(program, home + "/bin/z9orvaneproxy");
  ::setenv("ZEHOME", home.c_str(), 1);
  ::setenv("ORVANE_QUEUES", queues.c_str(), 1);
  reset_zehome();
  std::vector<double> ours_times, driver_times;
  bool failed = false;
  for (int run = 0; run < runs; ++run) {
    int ours_received = 0, driver_received = 0;
    ours_times.push_back(ours(messages, ours_received));
    driver_times.push_back(driver(program, messages, driver_received));
    failed = failed || ours_received != messages || driver_received != messages;
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  fs::remove_all(queues, ignored);
  const std::string name = "messaging " + std::to_string(messages) + " sends and receives of 1 KB";
  const double ours_median = median(ours_times), driver_median = median(driver_times);
  const double ratio = ours_median > 0 ? driver_median / ours_median : 0;
  std::printf("%-40s %10.4f s   driver %10.4f s   %6.2f\n", name.c_str(), ours_median, driver_median, ratio);
  if (!out.empty())
    std::ofstream(out) << name << '\t' << ours_median << "\tdriver\t" << driver_median << '\t' << ratio
                       << '\n';
  if (failed) std::fprintf(stderr, "kestrune_messaging_bench: a run lost messages\n");
  return failed ? 1 : 0;
}
