#include "platform/session/managed_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/critical.h"
#include "os/files/directory.h"
#include "os/files/path_access.h"
#include "os/files/stream.h"
#include "os/process/process.h"
#include "platform/show.h"

namespace kestrune {
namespace {

enum class Operation {
  none = 0,
  open = 1,
  check = 4,
  pipe = 7,
  open_plain = 8,
  open_stream = 9,
  dup = 10,
  open_directory = 11,
  create = 12
};

struct ManagedFiles {
  int capacity = 512;
  std::vector<MFILE*> registered;
  std::size_t sweep_at = 0;
  int last_id = 0;
  int activity = 0;
  Operation operation = Operation::none;
  MFEvent events[mf_event_count];
  int next_event = 0;
  HeaderLatchSource* latches = nullptr;
};

// Never destroyed: files kept open for the process (the VOC, the editor's &ED&) are closed by
// their own destructors at exit, which may run after this table's would have.
ManagedFiles& files() {
  static ManagedFiles& m = *new ManagedFiles;
  return m;
}

void log_event(int event, const MFILE& file) {
  if (file.id <= 0) return;
  ManagedFiles& m = files();
  const int value = event == 3 ? 9 + static_cast<int>(m.operation) : m.activity;
  m.events[m.next_event] = MFEvent{event, value, file.id};
  m.next_event = (m.next_event + 1) % mf_event_count;
}

}  // namespace

void copy_managed_file_events(std::span<std::byte> reply) {
  static_assert(sizeof(MFEvent) == 12, "an event keeps the 12 bytes that other processes read");
  const ManagedFiles& m = files();
  if (reply.empty()) return;
  std::memset(reply.data(), 0, reply.size());
  const std::size_t fits = std::min<std::size_t>(mf_event_count, reply.size() / sizeof(MFEvent));
  for (std::size_t i = 0; i < fits; ++i) {
    const int slot = (m.next_event - 1 - static_cast<int>(i) + 2 * mf_event_count) % mf_event_count;
    std::memcpy(reply.data() + i * sizeof(MFEvent), &m.events[slot], sizeof(MFEvent));
  }
}

namespace {

// Holds signals for one managed-file operation and records which one is in progress.
class Operating {
 public:
  explicit Operating(Operation op) : saved_(files().operation) { files().operation = op; }
  ~Operating() { files().operation = saved_; }
  void done() {
    files().operation = saved_;
    hold_.leave();
  }

 private:
  CriticalSection hold_;
  Operation saved_;
};

bool table_full() { return static_cast<int>(files().registered.size()) >= files().capacity; }

std::string absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  const std::optional<std::string> here = os::current_directory();
  return here ? *here + "/" + path : path;
}

void register_file(MFILE& file) {
  std::vector<MFILE*>& table = files().registered;
  if (std::find(table.begin(), table.end(), &file) != table.end()) return;
  table.push_back(&file);
  if (files().sweep_at == table.size() - 1) files().sweep_at = 0;  // a new file is not swept first
}

void unregister_file(MFILE& file) {
  std::vector<MFILE*>& table = files().registered;
  const auto at = std::find(table.begin(), table.end(), &file);
  if (at == table.end()) return;
  *at = table.back();
  table.pop_back();
}

// Opens with the retries every managed open shares: interrupts and EAGAIN again, and when the
// system has no descriptor left, sweep one registered file out and try again.
os::Result open_with_room(const std::string& path, const os::OpenOptions& options, bool retry_again) {
  for (;;) {
    const os::Result opened = os::open_file(path, options);
    if (opened.ok()) return opened;
    if (opened.error == EINTR || (retry_again && opened.error == EAGAIN)) continue;
    if ((opened.error == EMFILE || opened.error == ENFILE) && MFsweep() == 0) continue;
    return opened;
  }
}

os::OpenOptions options_for(int access, int flags, bool append) {
  os::OpenOptions options;
  options.access = access == 1 ? os::Access::read : access == 2 ? os::Access::write : os::Access::read_write;
  options.truncate = flags & (mf_flag::truncate | mf_flag::create);
  options.create = flags & (mf_flag::create | mf_flag::exclusive);
  options.exclusive = flags & mf_flag::exclusive;
  options.append = append;
  options.inheritable = flags & mf_flag::inheritable;
  options.mode = 0666;
  return options;
}

const char* stream_mode(int access, bool append) {
  if (append) return access == 1 ? "rb" : access == 2 ? "ab" : "a+b";
  return access == 1 ? "rb" : access == 2 ? "wb" : "r+b";  // on a descriptor, "w" does not truncate
}

// Puts a stream on the descriptor, sweeping to make room; false (descriptor closed) when none.
bool attach_stream(MFILE& file, int access, int& error) {
  for (;;) {
    file.stream = os::stream_on(file.fd, stream_mode(access, file.append));
    if (file.stream) return true;
    error = errno;
    if ((error == EMFILE || error == ENFILE) && MFsweep() == 0) continue;
    (void)os::close_file(file.fd);
    file.fd = -1;
    return false;
  }
}

// Opens the file for the first time, with best access when asked. Returns 0 or an errno value.
int first_open(MFILE& file, int flags) {
  const int wanted = file.mode & mf_flag::read_write;
  if (file.mode & mf_flag::best_access) {
    int last = 0;
    for (const int access : {3, 1, 2}) {
      const os::Result opened = open_with_room(file.path, options_for(access, flags, file.append), false);
      if (opened.ok()) {
        file.mode =
            static_cast<std::uint8_t>((file.mode & ~(mf_flag::best_access | mf_flag::read_write)) | access);
        file.fd = static_cast<int>(opened.value);
        return 0;
      }
      last = opened.error;
      if (last != EACCES && last != ENXIO && last != EROFS) return last;
    }
    return last == ENXIO ? ENXIO : EPERM;
  }
  if (wanted == 0) return EINVAL;
  const os::Result opened = open_with_room(file.path, options_for(wanted, flags, file.append), false);
  if (!opened.ok()) return opened.error;
  file.fd = static_cast<int>(opened.value);
  return 0;
}

// Where a database file's header keeps the stamp that tells one file from another.
constexpr std::size_t stamp_offset = 516;

// Whether the reopened descriptor is still the file that was open: its header's stamp.
bool same_file(MFILE& file, int fd) {
  HeaderLatchSource* latches = files().latches;
  if (latches && !latches->take(file)) {
    warning(msg::header_latch_failed, file.path);
    return false;
  }
  char header[1024];
  const os::Result got = os::read_at(fd, header, 0);
  if (latches) latches->release(file);
  if (!got.ok()) {
    warning(msg::header_read_failed, file.path, os::error_text(got.error));
    return false;
  }
  // A file cut short within its header holds no stamp to compare: it cannot be taken for the file.
  if (got.value < static_cast<std::int64_t>(stamp_offset + sizeof(std::uint32_t))) {
    warning(msg::header_read_failed, file.path, "the file ends within its header");
    return false;
  }
  std::uint32_t stamp;
  std::memcpy(&stamp, header + stamp_offset, sizeof stamp);
  if (stamp != file.stamp) {
    show(msg::file_replaced, file.path);
    return false;
  }
  return true;
}

}  // namespace

int MFnext_id() { return ++files().last_id; }

int MFopen(MFILE& file, const std::string& path, int flags, int remote_mode) {
  Operating operating(Operation::open);
  file.id = MFnext_id();
  log_event(1, file);
  if (table_full()) MFsweep();
  file.state = MFILE::State::closed;
  file.use_mark = 0;
  file.path = absolute(path);
  file.mode = static_cast<std::uint8_t>(flags & 0xFF);
  file.append = flags & mf_flag::append;
  file.stamp = 0;
  file.owner_words[0] = file.owner_words[1] = 0;
  file.remote_seek = remote_mode == 1;
  file.no_check = false;
  file.remote = false;
  file.host = -1;
  file.fd = -1;
  file.stream = nullptr;

  if (const int error = first_open(file, flags)) {
    operating.done();
    return error;
  }
  file.state = MFILE::State::open;
  file.use_mark = 1;
  file.saved_offset = 0;
  int error = 0;
  if ((file.mode & mf_flag::stream) && !attach_stream(file, file.mode & mf_flag::read_write, error)) {
    file.state = MFILE::State::closed;
    operating.done();
    return error;
  }
  // A pipe cannot be reopened at a position, so the sweep must never close it.
  if (!(flags & (mf_flag::exclusive | mf_flag::inheritable)) && os::is_pipe(file.path)) {
    operating.done();
    return 0;
  }
  register_file(file);
  operating.done();
  return 0;
}

void MFclose(MFILE& file) {
  CriticalSection hold;
  log_event(2, file);
  if (file.state == MFILE::State::open) {
    const os::Result at = file.stream ? os::stream_position(file.stream) : os::position(file.fd);
    if (at.ok()) file.saved_offset = at.value;
    if (file.stream)
      (void)os::close_stream(file.stream);
    else
      (void)os::close_file(file.fd);
  }
  file.state = MFILE::State::closed;
  file.fd = -1;
  file.stream = nullptr;
  unregister_file(file);
  hold.leave();
}

int MFsweep() {
  ManagedFiles& m = files();
  if (m.registered.empty()) return 1;
  for (;;) {
    if (m.sweep_at >= m.registered.size()) m.sweep_at = 0;
    MFILE& file = *m.registered[m.sweep_at];
    if (file.use_mark <= 0) {
      log_event(3, file);
      // MFclose moves the last entry into this slot, which the next sweep looks at first.
      MFclose(file);
      if (m.sweep_at >= m.registered.size()) m.sweep_at = 0;
      return 0;
    }
    --file.use_mark;
    m.sweep_at = (m.sweep_at + 1) % m.registered.size();
  }
}

int MFcheck(MFILE& file) {
  Operating operating(Operation::check);
  log_event(4, file);
  file.use_mark = 1;
  ManagedFiles& m = files();
  if (file.state == MFILE::State::open) {
    if (m.sweep_at < m.registered.size() && m.registered[m.sweep_at] == &file)
      m.sweep_at = (m.sweep_at + 1) % m.registered.size();
    operating.done();
    return 0;
  }
  if (table_full()) MFsweep();
  const int access = file.mode & mf_flag::read_write;
  const os::Result opened =
      open_with_room(file.path, options_for(access ? access : mf_flag::read_write, 0, file.append), false);
  if (!opened.ok()) {
    operating.done();
    return opened.error;
  }
  const int fd = static_cast<int>(opened.value);
  if (!file.no_check && file.stamp != 0 && !same_file(file, fd)) {
    (void)os::close_file(fd);
    operating.done();
    return 1;
  }
  file.fd = fd;
  file.state = MFILE::State::open;
  file.use_mark = 1;
  int error = 0;
  if (file.mode & mf_flag::stream) {
    if (!attach_stream(file, access, error)) {
      file.state = MFILE::State::closed;
      operating.done();
      return error;
    }
    (void)os::stream_seek(file.stream, file.saved_offset);
  } else {
    (void)os::seek(file.fd, file.saved_offset);
  }
  register_file(file);
  operating.done();
  return 0;
}

int MFcheck_mark(MFILE& file) {
  const int result = MFcheck(file);
  file.use_mark = 2;
  return result;
}

void MFforget(MFILE& file) {
  CriticalSection hold;
  log_event(5, file);
  unregister_file(file);
  hold.leave();
}

void MFregister(MFILE& file) {
  CriticalSection hold;
  log_event(6, file);
  register_file(file);
  hold.leave();
}

void MFrebind(MFILE& old_file, MFILE& new_file) {
  CriticalSection hold;
  std::vector<MFILE*>& table = files().registered;
  if (const auto at = std::find(table.begin(), table.end(), &old_file); at != table.end()) *at = &new_file;
  hold.leave();
}

void set_managed_file_capacity(int capacity) { files().capacity = std::max(capacity, 1); }
int managed_files_registered() { return static_cast<int>(files().registered.size()); }

void set_header_latch_source(HeaderLatchSource* source) { files().latches = source; }

os::Result Mopen(const std::string& path, const os::OpenOptions& options) {
  Operating operating(Operation::open_plain);
  const os::Result opened = open_with_room(path, options, false);
  operating.done();
  return opened;
}

os::Result Mopen_retry(const std::string& path, const os::OpenOptions& options) {
  Operating operating(Operation::open_plain);
  const os::Result opened = open_with_room(path, options, true);
  operating.done();
  return opened;
}

os::Result Mcreat(const std::string& path, int mode) {
  Operating operating(Operation::create);
  const os::Result opened = open_with_room(
      path, {.access = os::Access::write, .create = true, .truncate = true, .mode = mode}, true);
  operating.done();
  return opened;
}

std::FILE* Mfopen(const std::string& path, const std::string& mode) {
  Operating operating(Operation::open_stream);
  const std::string binary = mode.find('b') == std::string::npos ? mode + "b" : mode;
  std::FILE* stream = nullptr;
  for (;;) {
    stream = os::open_stream(path, binary);
    if (stream) break;
    const int error = errno;
    if (error == EINTR || error == EAGAIN) continue;
    if ((error == EMFILE || error == ENFILE) && MFsweep() == 0) continue;
    errno = error;
    break;
  }
  const int error = errno;
  operating.done();
  errno = error;
  return stream;
}

std::FILE* Mfopen_nr(const std::string& path, const std::string& mode) { return Mfopen(path, mode); }

os::Result Mpipe(int fds[2]) {
  Operating operating(Operation::pipe);
  os::Pipe pipe;
  os::Result made;
  while (!(made = os::make_pipe(pipe)).ok() && (made.error == EMFILE || made.error == ENFILE) &&
         MFsweep() == 0) {
  }
  fds[0] = pipe.read;
  fds[1] = pipe.write;
  operating.done();
  return made;
}

os::Result Mdup(int fd) {
  Operating operating(Operation::dup);
  os::Result copy;
  while (!(copy = os::duplicate(fd)).ok() && (copy.error == EMFILE || copy.error == ENFILE) &&
         MFsweep() == 0) {
  }
  operating.done();
  return copy;
}

os::Result Mopendir(os::Directory& directory, const std::string& path) {
  Operating operating(Operation::open_directory);
  os::Result opened;
  for (;;) {
    opened = directory.open(path);
    if (opened.ok()) break;
    if (opened.error == EINTR || opened.error == EAGAIN) continue;
    if ((opened.error == EMFILE || opened.error == ENFILE) && MFsweep() == 0) continue;
    break;
  }
  operating.done();
  return opened;
}

}  // namespace kestrune
