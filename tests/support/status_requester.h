#pragma once
// A requester of the open-file report, as an administration program would be one: it posts a
// request for a process in a status-request area both can see, takes each batch the process
// hands over and gives the word back, and can withdraw after some batches or simply go away.

#include <cstdint>
#include <string>
#include <vector>

#include "base/signals/status_request.h"

namespace kestrune::test {

struct ReportedFile {
  int id = 0;
  int descriptor = 0;
  std::string path;
};

/// What a requester does after it has taken `batches` batches: go on to the end, withdraw the
/// request (clearing its word), or end its process without a word.
enum class RequesterEnd { take_all, withdraw, vanish };

/// Posts an open-file request for `target` in `area`, naming this process as the requester.
void post_open_file_request(StatusRequest& area, int target);

/// Takes the batches of a posted request; `batches` stops it early as `end` says (vanish ends the
/// calling process). Returns the entries batch by batch.
std::vector<std::vector<ReportedFile>> take_open_file_batches(StatusRequest& area, int batches = -1,
                                                              RequesterEnd end = RequesterEnd::take_all);

}  // namespace kestrune::test
