#pragma once
// A print service of the test's own: cupsd on a Unix socket in a temporary directory, with a
// raw queue and a PDF queue that print into files there. CUPS_SERVER points the engine at it
// while the fixture lives; the scheduler is ended by its process id.

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrune::testing {

class CupsServer {
 public:
  /// Extra lines for cupsd.conf (limits of a test).
  explicit CupsServer(const std::string& extra_config = "");
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  /// False when the scheduler could not be started here; `why()` says why.
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const std::string& socket() const { return socket_; }
  std::string log() const { return dir_.path() + "/log/error_log"; }

  /// The queues: RAWQ takes documents unchanged, PDFQ prints text into a PDF file.
  static constexpr const char* raw_queue = "RAWQ";
  static constexpr const char* pdf_queue = "PDFQ";
  std::string output_of(const std::string& queue) const;

  /// Waits until job `id` has ended (completed, cancelled or aborted); its state (9 completed).
  int wait_for_job(int id) const;
  /// The state of job `id` (3 pending, 4 held, 5 processing, 7 cancelled, 8 aborted, 9 completed).
  int job_state(int id) const;
  /// An attribute of job `id` as text (integers in decimal); nothing when absent.
  std::optional<std::string> job_attribute(int id, const std::string& name) const;
  /// The ids of the jobs that have not ended.
  std::vector<int> active_jobs() const;

  /// The text of a PDF that PDFQ printed, by `pdftotext -layout`, in characters again.
  std::string pdf_text(const std::string& path) const;
  /// The page count that `pdfinfo` gives.
  int pdf_pages(const std::string& path) const;

 private:
  bool start(const std::string& extra_config);
  bool add_queues();

  TempDir dir_;
  std::string socket_;
  int pid_ = -1;
  bool ready_ = false;
  std::string why_;
  std::string saved_server_;
  bool had_server_ = false;
};

}  // namespace kestrune::testing
