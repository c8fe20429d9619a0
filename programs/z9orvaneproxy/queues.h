#pragma once
// The proxy's directory queues: one directory per name under the queue root, one file per
// message. A message is written under a temporary name and renamed in, and taken by renaming it
// out, so the proxies of several engine processes share a queue safely. Names of messages sort
// oldest first: the time they were sent, the sending process and a count of its own.
//
// A message file: a 4-byte kind, the sender (a 4-byte length and its bytes), the message name
// (likewise), then the data to the end of the file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::orvane {

enum class Kind : std::int32_t { message = 1, request = 2, response = 3 };

struct Envelope {
  Kind kind = Kind::message;
  std::string sender;
  std::string name;
  std::string data;
};

/// What a receive takes: requests only, or anything but requests; a sender and a name that,
/// when not empty, must match.
struct Selection {
  bool requests = false;
  std::string sender;
  std::string name;
};

/// The outcome of a queue operation: `error` an OS error number (0 for none); `found` false when
/// no message was waiting.
struct Taken {
  int error = 0;
  bool found = false;
  Envelope message;
};

class Queues {
 public:
  explicit Queues(std::string root) : root_(std::move(root)) {}

  /// Puts `message` at the end of queue `queue`; 0 or the OS error.
  int put(const std::string& queue, const Envelope& message);
  /// Takes the oldest message of `queue` that `selection` accepts.
  Taken take(const std::string& queue, const Selection& selection);
  /// The oldest such message, left where it is.
  Taken peek(const std::string& queue, const Selection& selection);

 private:
  Taken find(const std::string& queue, const Selection& selection, bool remove);
  int make_queue(const std::string& queue);

  std::string root_;
  std::uint64_t count_ = 0;
  std::map<std::string, bool> made_;
  // The sorted names of each queue as last listed; consumed before the queue is listed again.
  std::map<std::string, std::vector<std::string>> listed_;
};

/// True for a name that can name a queue: not empty, not "." or "..", no "/" and no control
/// byte, at most 255 bytes.
bool valid_queue_name(const std::string& name);

}  // namespace kestrune::orvane
