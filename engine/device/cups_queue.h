#pragma once
// The print service: queues and jobs of the CUPS scheduler that CUPS_SERVER (or the system's
// client settings) names. Each job has a connection of its own, so that two units can print at
// once; a job that is dropped before it was finished is cancelled, so no half job prints.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/str.h"

namespace kestrune {

/// What the service says of one queue.
struct QueueInfo {
  std::string name;
  std::vector<std::string> formats;  // document-format-supported
  std::vector<std::string> media;    // media-supported
  std::string make_and_model;
  /// A queue that passes every document to its device unchanged.
  bool raw() const;
  bool takes_text() const;
  bool has_media(STR name) const;
};

enum class QueueLookup { found, no_queue, unreachable };

/// Asks the service for the queue `name`.
[[nodiscard]] QueueLookup cups_find_queue(const std::string& name, QueueInfo& info);
/// The name of the service's default queue; empty when it has none (`unreachable` tells apart).
[[nodiscard]] QueueLookup cups_default_queue(std::string& name);
/// The service's text for its last failure in this process.
std::string cups_error_text();

using JobOptions = std::vector<std::pair<std::string, std::string>>;

/// One job on one queue, from its creation to its end. The bytes are buffered and sent in large
/// pieces.
class CupsJob {
 public:
  CupsJob();
  ~CupsJob();
  CupsJob(const CupsJob&) = delete;
  CupsJob& operator=(const CupsJob&) = delete;

  /// Connects, creates the job with `options` and starts its one document of `format`. False,
  /// with nothing left on the service, when any of it fails.
  [[nodiscard]] bool start(const std::string& queue, const std::string& title, const JobOptions& options,
                           const std::string& format);
  int id() const { return id_; }
  /// The service's text for the last failure of this job.
  const std::string& error() const { return error_; }
  /// False when the service took no more; the job is then still to be cancelled.
  [[nodiscard]] bool write(STR bytes);
  /// Sends what is buffered and ends the document. False when the service refused.
  [[nodiscard]] bool finish();
  /// Removes the job from the service.
  void cancel();

 private:
  [[nodiscard]] bool send_buffer();
  void disconnect();

  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::string queue_;
  std::string buffer_;
  std::string error_;
  int id_ = 0;
  bool open_ = false;  // created and neither finished nor cancelled
};

}  // namespace kestrune
