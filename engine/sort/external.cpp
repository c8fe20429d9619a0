#include "sort/external.h"

#include <cerrno>
#include <cstdio>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/process_hooks.h"
#include "base/process/settings.h"
#include "os/file.h"
#include "os/files/status.h"
#include "os/process/process.h"
#include "os/process/signal.h"
#include "os/shared/shared.h"
#include "os/terminal.h"
#include "sort/item_order.h"
#include "sort/sort.h"

namespace kestrune {

namespace {

bool& serving() {
  static bool running = false;
  return running;
}

// Reads the program's one-byte answer, trying again after interruptions.
std::optional<unsigned char> read_answer(int fd) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const os::ByteRead read = os::read_byte(fd, -1);
    if (read.outcome == os::ReadOutcome::byte) return read.byte;
    if (read.outcome != os::ReadOutcome::interrupted) break;
  }
  return std::nullopt;
}

void close_if_open(int& fd) {
  if (fd >= 0) static_cast<void>(os::close_file(fd));
  fd = -1;
}

}  // namespace

bool external_sort_running() { return serving(); }

bool external_sort_wanted(bool switch_on, const ItemOrder& order) {
  return switch_on && !serving() && order.portable();
}

ExternalSort::ExternalSort(std::size_t batch, std::size_t fan_in, std::size_t key_limit) : batch_(batch) {
  // Always by its full path: a program of the same name elsewhere on PATH is not ours.
  const std::string program = process_hooks().engine_root() + "/bin/tsort";
  os::Status status;
  if (!os::status_of(program, status).ok()) fatal(msg::tsort_missing, program);
  os::Pipe data, reply;
  if (const os::Result made = os::make_pipe(data); !made.ok())
    fatal(msg::tsort_pipes_failed, std::to_string(made.error));
  if (const os::Result made = os::make_pipe(reply); !made.ok()) {
    close_if_open(data.read);
    close_if_open(data.write);
    fatal(msg::tsort_pipes_failed, std::to_string(made.error));
  }
  // A program that goes away must show as a failed write, not end the engine.
  os::ignore_broken_pipe();
  os::SpawnOptions options;
  options.input = data.read;
  options.output = reply.write;
  const os::Result started = os::spawn(program, {program}, options);
  close_if_open(data.read);
  close_if_open(reply.write);
  data_fd_ = data.write;
  reply_fd_ = reply.read;
  if (!started.ok()) {
    close_if_open(data_fd_);
    close_if_open(reply_fd_);
    fatal(msg::tsort_not_started, program);
  }
  pid_ = static_cast<int>(started.value);
  serving() = true;
  writer_ = SortPipeWriter(data_fd_);
  char notify[48];
  std::snprintf(notify, sizeof notify, "select%05dnotify", static_cast<int>(os::process_id()));
  bool sent = writer_.put(notify) && writer_.put_number(static_cast<std::int64_t>(batch)) &&
              writer_.put_number(static_cast<std::int64_t>(fan_in)) &&
              writer_.put_number(static_cast<std::int64_t>(key_limit)) && writer_.put_number(srtkey) &&
              writer_.put_number(settings().toosmall);
  for (std::int32_t key = 0; sent && key < srtkey; ++key) {
    const auto at = static_cast<std::size_t>(key);
    sent = writer_.put_number(at < Qdir.size() ? Qdir[at] : 1) &&
           writer_.put_number(at < Qjust.size() ? Qjust[at] : sort_just::right) &&
           writer_.put_number(at < Qcomptype.size() ? Qcomptype[at] : sort_compare::justified);
  }
  if (!sent || !writer_.flush() || !read_answer(reply_fd_)) {
    stop();
    fatal(msg::tsort_no_answer);
  }
}

ExternalSort::~ExternalSort() { stop(); }

void ExternalSort::fail() {
  stop();
  fatal(msg::tsort_pipe_failed);
}

void ExternalSort::send_batch(const std::vector<STR>& items, const std::string& run_path) {
  for (STR item : items)
    if (!writer_.put(item)) fail();
  if (items.size() < batch_) {
    if (!writer_.put(sort_pipe_end_item)) fail();
    end_item_sent_ = true;
  } else {
    end_item_sent_ = false;
  }
  if (!writer_.put(run_path.empty() ? STR(sort_pipe_keep) : STR(run_path)) || !writer_.flush()) fail();
}

void ExternalSort::wait_confirmation() {
  const std::optional<unsigned char> answer = read_answer(reply_fd_);
  if (!answer || *answer != 'C') fail();
}

void ExternalSort::end_input() {
  if (!end_item_sent_ && (!writer_.put(sort_pipe_end_item) || !writer_.flush())) fail();
  end_item_sent_ = true;
  wait_confirmation();
}

void ExternalSort::stop() {
  close_if_open(data_fd_);
  close_if_open(reply_fd_);
  if (pid_ > 0) {
    static_cast<void>(os::send_real_signal(pid_, 9));
    for (;;) {
      const os::ChildState state = os::wait_child(pid_, true);
      if (state.ended || state.error != EINTR) break;
    }
  }
  pid_ = -1;
  serving() = false;
}

}  // namespace kestrune
