#include "support/status_requester.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kestrune::test {

void post_open_file_request(StatusRequest& area, int target) {
  area.reply.store(StatusReply::none);
  area.count = 0;
  area.target_pid = target;
  area.requester_pid = static_cast<int>(::getpid());
  area.kind = StatusKind::open_files;
  area.pending.store(1);
}

std::vector<std::vector<ReportedFile>> take_open_file_batches(StatusRequest& area, int batches,
                                                              RequesterEnd end) {
  std::vector<std::vector<ReportedFile>> taken;
  // A target that stops answering gives what it answered so far, after a wait long enough for
  // the sanitizer build on a loaded machine.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const StatusReply word = area.reply.load();
    if (word == StatusReply::none) {
      if (std::chrono::steady_clock::now() > give_up) {
        std::fprintf(stderr, "the status request's target answered no batch within 120 s\n");
        area.pending.store(0);
        return taken;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<ReportedFile> batch;
    for (int i = 0; i < area.count; ++i) {
      OpenFileEntry entry;
      std::memcpy(&entry, area.ring + static_cast<std::size_t>(i) * sizeof entry, sizeof entry);
      batch.push_back(
          {entry.id, entry.descriptor, std::string(entry.path, strnlen(entry.path, sizeof entry.path))});
    }
    taken.push_back(std::move(batch));
    if (word == StatusReply::last) {
      area.pending.store(0);
      return taken;
    }
    if (batches >= 0 && static_cast<int>(taken.size()) >= batches && end != RequesterEnd::take_all) {
      if (end == RequesterEnd::vanish) ::_exit(0);
      area.pending.store(0);
      return taken;
    }
    area.reply.store(StatusReply::none);
  }
}

}  // namespace kestrune::test
