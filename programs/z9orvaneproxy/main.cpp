// z9orvaneproxy: the messaging proxy that the engine starts for a process's messaging session,
// its standard input and output on pipes (engine/messaging/protocol.h). It keeps one directory
// queue per name under its queue root: the environment's ORVANE_QUEUES, else <home>/orvane (made
// 0700). A message goes to the queue of its SndMsgName, a request to that of its ResponderName, a
// response to that of the RcvMsgName it answers; ovReceiveMsg takes from the queue of SelMsgName
// (ReceiverName when that is empty), ovReceiveRequest from that of ReceiverName, a SenderName and
// a RcvMsgName selecting when given. A receive never waits.
//
// Results: 0; 1 the data cut to BufLen; 2 no message waiting; 3 a name that cannot name a queue
// (reason: the name's header word); 4 a session number not this proxy's; 5 a queue that cannot
// be read or written (reason: the OS error number).
//
// For tests: ORVANE_RECORD names a file that receives every block read, byte for byte;
// ORVANE_EXIT_AFTER=n ends the proxy after reading its n-th request, unanswered.
//
// It ends at the end of its input, with status 0; with 1 when its input is not the protocol.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/trace/protocol_log.h"
#include "messaging/protocol.h"
#include "os/file.h"
#include "os/files/directory.h"
#include "os/process/process.h"
#include "os/terminal.h"
#include "platform/home.h"
#include "queues.h"

namespace kestrune {
namespace {

using messaging::Call;
using messaging::RequestHeader;
using orvane::Envelope;
using orvane::Kind;

constexpr int input_fd = 0;
constexpr int output_fd = 1;
// The largest block taken; a longer one is not the protocol.
constexpr std::int32_t longest_block = 1 << 30;

namespace result {
constexpr int ok = 0, cut = 1, none = 2, bad_name = 3, bad_session = 4, queue_failed = 5;
}

int record_fd = -1;

bool write_out(const std::string& bytes) { return os::write_stream(output_fd, bytes).ok(); }

// Reads exactly `length` bytes; false at the end of the input or on an error.
bool read_exactly(std::string& out, std::size_t length) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const os::Result got = os::read_some(input_fd, std::span<char>(out.data() + done, length - done));
    if (!got.ok() || got.value == 0) return false;
    done += static_cast<std::size_t>(got.value);
  }
  if (record_fd >= 0) (void)os::write_all(record_fd, out);
  return true;
}

// The queue root, made when missing; an error text when it cannot be used.
std::optional<std::string> queue_root(std::string& root) {
  if (const std::optional<std::string> set = os::get_env("ORVANE_QUEUES"); set && !set->empty()) {
    root = *set;
  } else if (const std::optional<std::string_view> home = getzehome(0)) {
    root = std::string(*home) + "/orvane";
  } else {
    return std::string("no queue root: ORVANE_QUEUES is not set and the engine home is unknown");
  }
  const os::Result made = os::make_directory(root, 0700);
  if (!made.ok() && made.error != EEXIST)
    return "cannot make the queue root " + root + ": " + os::error_text(made.error);
  os::FileInfo info;
  const os::Result found = os::path_info(root, info);
  if (!found.ok()) return "cannot use the queue root " + root + ": " + os::error_text(found.error);
  if (!info.is_directory) return "the queue root " + root + " is not a directory";
  if (const os::Result access = os::check_access(root, 7); !access.ok())
    return "cannot use the queue root " + root + ": " + os::error_text(access.error);
  return std::nullopt;
}

struct Reply {
  messaging::ReplyHeader words{};
  std::string data;
  void set(int result, int reason = 0) {
    words[messaging::result] = result;
    words[messaging::reason] = reason;
  }
};

class Proxy {
 public:
  explicit Proxy(std::string root) : queues_(std::move(root)) {}

  Reply answer(const RequestHeader& header, const std::string& block) {
    Reply reply;
    const std::int32_t data_at = header[messaging::data];
    // The texts lie before the data; the data runs to the end of the block.
    const bool has_data = data_at >= 0;
    if (has_data && static_cast<std::size_t>(data_at) > block.size()) {
      reply.set(result::bad_name, messaging::data);
      return reply;
    }
    texts_ = STR(block).substr(0, has_data ? static_cast<std::size_t>(data_at) : block.size());
    data_ = has_data ? STR(block).substr(static_cast<std::size_t>(data_at)) : STR();
    header_ = &header;
    const auto call = static_cast<Call>(header[messaging::call]);
    if (call == Call::initialize) {
      session_ = 1;
      reply.words[messaging::reply_session] = session_;
      return reply;
    }
    if (header[messaging::session] != session_ || session_ == 0) {
      reply.set(result::bad_session);
      return reply;
    }
    switch (call) {
      case Call::terminate:
        session_ = 0;
        reply.words[messaging::reply_session] = 0;
        return reply;
      case Call::send_message: return send(Kind::message, messaging::sent_name);
      case Call::send_request: return send(Kind::request, messaging::responder_name);
      case Call::send_response: return send(Kind::response, messaging::received_name);
      case Call::receive_message: return receive(false);
      case Call::receive_request: return receive(true);
      default: reply.set(result::bad_name, messaging::call); return reply;
    }
  }

 private:
  // The text of `word`: empty when the call sent none; nothing when its offset is damaged.
  std::optional<std::string> text(int word) const {
    const messaging::BlockText found = messaging::text_in_block(*header_, word, texts_);
    if (!found.valid) return std::nullopt;
    return std::string(found.text);
  }

  // The queue named by `word`, or the reply that refuses it.
  std::optional<std::string> queue_of(int word, Reply& reply) const {
    std::optional<std::string> name = text(word);
    if (!name || !orvane::valid_queue_name(*name)) {
      reply.set(result::bad_name, word);
      return std::nullopt;
    }
    return name;
  }

  Reply send(Kind kind, int queue_word) {
    Reply reply;
    const std::optional<std::string> queue = queue_of(queue_word, reply);
    if (!queue) return reply;
    Envelope message{kind, text(messaging::sender_name).value_or(""), text(messaging::sent_name).value_or(""),
                     std::string(data_)};
    if (const int error = queues_.put(*queue, message)) reply.set(result::queue_failed, error);
    return reply;
  }

  Reply receive(bool request) {
    Reply reply;
    int word = messaging::receiver_name;
    orvane::Selection selection;
    selection.requests = request;
    if (request) {
      selection.sender = text(messaging::sender_name).value_or("");
      selection.name = text(messaging::received_name).value_or("");
    } else if (!text(messaging::selected_name).value_or("").empty()) {
      word = messaging::selected_name;
    }
    const std::optional<std::string> queue = queue_of(word, reply);
    if (!queue) return reply;
    const int options = (*header_)[messaging::receive_options];
    const orvane::Taken taken =
        options == 1 ? queues_.peek(*queue, selection) : queues_.take(*queue, selection);
    if (taken.error != 0) {
      reply.set(result::queue_failed, taken.error);
      return reply;
    }
    if (!taken.found) {
      reply.set(result::none);
      return reply;
    }
    const std::string& data = taken.message.data;
    reply.words[messaging::reply_data_length] = static_cast<std::int32_t>(data.size());
    if (options == 1) return reply;
    std::size_t give = data.size();
    if (options != 2) {
      const std::int32_t wanted = (*header_)[messaging::buffer_length];
      give = std::min(give, static_cast<std::size_t>(wanted < 0 ? 0 : wanted));
    }
    reply.data.assign(data, 0, give);
    reply.words[messaging::data_follows] = static_cast<std::int32_t>(give);
    if (give < data.size()) reply.set(result::cut);
    return reply;
  }

  orvane::Queues queues_;
  std::int32_t session_ = 0;
  const RequestHeader* header_ = nullptr;
  STR texts_;
  STR data_;
};

constexpr const char* call_names[] = {"",
                                      "initialize",
                                      "send message",
                                      "send request",
                                      "send response",
                                      "receive message",
                                      "receive request",
                                      "terminate"};

const char* call_name(std::int32_t code) {
  return code >= 1 && code <= 7 ? call_names[code] : "unknown call";
}

void open_record() {
  const std::optional<std::string> path = os::get_env("ORVANE_RECORD");
  if (!path || path->empty()) return;
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.append = true;
  options.mode = 0600;
  const os::Result opened = os::open_file(*path, options);
  if (opened.ok()) record_fd = static_cast<int>(opened.value);
}

long exit_after() {
  const std::optional<std::string> text = os::get_env("ORVANE_EXIT_AFTER");
  return text ? std::strtol(text->c_str(), nullptr, 10) : 0;
}

int run() {
  os::ignore_broken_pipe();
  open_record();
  std::string root;
  if (const std::optional<std::string> problem = queue_root(root)) {
    std::string status = messaging::status_bytes_of(2, static_cast<std::int32_t>(problem->size()));
    status += *problem;
    status.push_back('\0');
    (void)write_out(status);
    return 0;
  }
  if (!write_out(messaging::status_bytes_of(0, 0))) return 1;
  Proxy proxy(root);
  const long last = exit_after();
  long requests = 0;
  std::string head, block;
  for (;;) {
    if (!read_exactly(head, messaging::request_bytes)) return head.empty() ? 0 : 1;
    const RequestHeader header = messaging::read_request_header(head.data());
    const std::int32_t length = header[messaging::length];
    if (header[messaging::mark] != 1 || length < 0 || length > longest_block) {
      std::fprintf(stderr, "z9orvaneproxy: a request header that is not the protocol\n");
      return 1;
    }
    if (!read_exactly(block, static_cast<std::size_t>(length))) return 1;
    if (last > 0 && ++requests >= last) return 0;
    if (header[messaging::log_block] == 1) {
      const STR path = STR(block).substr(0, block.find('\0'));
      (void)Z_setupLogging(path, header[messaging::log_open], header[messaging::log_level]);
      if (!write_out(messaging::status_bytes_of(0, 0))) return 1;
      continue;
    }
    const Reply reply = proxy.answer(header, block);
    Z_logmsg(log_with_pid, 1, "z9orvaneproxy: %s session=%d result=%d reason=%d",
             call_name(header[messaging::call]), header[messaging::session], reply.words[messaging::result],
             reply.words[messaging::reason]);
    std::string out = messaging::reply_bytes_of(reply.words);
    out += reply.data;
    if (!write_out(out)) return 1;
  }
}

}  // namespace
}  // namespace kestrune

int main() { return kestrune::run(); }
