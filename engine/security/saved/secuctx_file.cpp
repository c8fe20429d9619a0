// &SECUCTX&: opening it (made once per process when the VOC lacks it), saving and loading
// records under the engine's file lock, and rebuilding the index after every save.

#include "security/saved/secuctx_file.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/process/process_hooks.h"
#include "base/trace/protocol_log.h"
#include "file/access/keyfile.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/file_lock.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "os/shared/shared.h"
#include "record/files/open_by_name.h"
#include "record/scan.h"
#include "security/context/context.h"
#include "security/crypto/random_file.h"
#include "security/saved/saved_context.h"

namespace kestrune {

namespace {

constexpr std::uint32_t index_magic = 0x177A;

struct SecuctxFile {
  std::unique_ptr<FDESC> file;
  std::string path;
  std::set<std::string> creation_tried;  // the accounts (directories) it was made in, or tried
};

SecuctxFile& kept() {
  static SecuctxFile state;
  return state;
}

// The path the VOC of the current directory gives &SECUCTX&: nullopt without a VOC, "" without
// an entry. The VOC is closed before anything else runs, so that nothing can leave it open.
std::optional<std::string> keyfile_path() {
  OwnedFile voc = open_current_voc();
  if (!voc) return std::nullopt;
  const KeyFile found = DBkeyfile(*voc, "", "&SECUCTX&");
  voc.close();
  return found.path.value_or("");
}

// The terminal in the operating system's mode while a child runs, however the run ends.
class TerminalToOs {
 public:
  explicit TerminalToOs(ProcessHooks& hooks) : hooks_(hooks) { hooks_.terminal_to_os(); }
  ~TerminalToOs() { hooks_.terminal_to_engine(); }
  TerminalToOs(const TerminalToOs&) = delete;
  TerminalToOs& operator=(const TerminalToOs&) = delete;

 private:
  ProcessHooks& hooks_;
};

std::optional<std::string> secuctx_path() {
  std::optional<std::string> path = keyfile_path();
  if (!path) return std::nullopt;
  // Made once per process in each account: a second miss there does not run the program again.
  const std::string account = os::current_directory().value_or("");
  if (path->empty() && kept().creation_tried.insert(account).second) {
    ProcessHooks& hooks = process_hooks();
    const std::string program = hooks.engine_root() + "/bin/create.file";
    // A program that is not there fails the save; running it would end the caller's program.
    os::FileInfo info;
    if (os::path_info(program, info).ok()) {
      TerminalToOs around(hooks);
      (void)hooks.run_program(program,
                              {"CREATE.FILE", "&SECUCTX&", "30", "MINIMUM.MODULUS", "3", "GROUP.SIZE", "2"});
    }
    path = keyfile_path();
  }
  if (!path || path->empty()) return std::nullopt;
  return path;
}

FDESC* openSecuctxFile(bool reopen) {
  SecuctxFile& state = kept();
  if (reopen) closeSecuctxFile();
  if (state.file) return state.file.get();
  const std::optional<std::string> path = secuctx_path();
  if (!path) return nullptr;
  int status = 0;
  OwnedFile file = OwnedFile::open(*path, status, 0);
  if (!file) return nullptr;
  state.file = file.release();
  state.path = *path;
  return state.file.get();
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool write_bytes(int fd, const std::string& bytes, std::int64_t offset) {
  return os::write_at(fd, bytes, offset).ok();
}

}  // namespace

int lockSecuFile(int fd, int mode) {
  constexpr std::int64_t locked_bytes = 16;
  os::Result done;
  if (mode == 1 || mode == 2)
    done = os::lock_range(fd, mode == 1 ? os::FileLockKind::shared : os::FileLockKind::exclusive, 0,
                          locked_bytes);
  else if (mode == 3)
    done = os::unlock_range(fd, 0, locked_bytes);
  else
    done = os::Result{-1, EINVAL};
  if (done.ok()) return 0;
  errno = done.error;
  return -1;
}

void closeSecuctxFile() {
  SecuctxFile& state = kept();
  if (state.file) DBclose(*state.file);
  state.file.reset();
  state.path.clear();
}

std::string bscr_index_path(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".bscrfile";
  std::string directory = path.substr(0, slash);
  const std::size_t before = directory.find_last_of("/\\");
  if (directory.substr(before == std::string::npos ? 0 : before + 1) == "&SECUCTX&")
    directory = before == std::string::npos ? "." : directory.substr(0, before);
  return directory + "/.bscrfile";
}

int writeBscrIndex() {
  Z_logmsg(log_continue, 4, "save binary: ");
  SecuctxFile& state = kept();
  if (!state.file) return 1;
  // The records and keys, gathered first: the index is written whole or not at all.
  std::string records, keys;
  std::vector<std::uint32_t> key_offsets, record_offsets;
  STR key, record;
  std::int64_t visited = 0;
  ScanState scan;
  int at = DBscan(*state.file, scan_mode::start, key, record, 0, false, visited, &scan);
  if (at != scan_result::key && at != scan_result::empty && at != scan_result::end) {
    Z_logmsg(log_continue, 2, "cannot init file scan for &SECUCTX&\n");
    return 1;
  }
  for (; at == scan_result::key;
       at = DBscan(*state.file, scan_mode::next, key, record, 0, false, visited, &scan)) {
    key_offsets.push_back(static_cast<std::uint32_t>(keys.size()));
    record_offsets.push_back(static_cast<std::uint32_t>(16 + records.size()));
    keys.append(key);
    records.append(record);
  }
  (void)DBscan(*state.file, scan_mode::end, key, record, 0, false, visited, &scan);
  const std::uint32_t arrays = static_cast<std::uint32_t>(16 + records.size());
  key_offsets.push_back(static_cast<std::uint32_t>(keys.size()));
  record_offsets.push_back(arrays);
  std::string tail;
  for (const std::uint32_t offset : key_offsets) put32(tail, offset);
  for (const std::uint32_t offset : record_offsets) put32(tail, offset);
  tail += keys;
  std::string header;
  put32(header, index_magic);
  put32(header, static_cast<std::uint32_t>(key_offsets.size() - 1));
  put32(header, arrays);
  put32(header, static_cast<std::uint32_t>(keys.size()));

  const std::string path = bscr_index_path(state.path);
  const std::string temporary = path + "." + std::to_string(os::process_id());
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0660;
  const os::Result opened = os::open_file(temporary, options);
  if (!opened.ok()) {
    Z_logmsg(log_continue, 2, "failed open to %s\n", temporary);
    (void)os::remove_file(path);
    return 1;
  }
  const int fd = static_cast<int>(opened.value);
  const auto fail = [&](const char* message, int error) {
    Z_logmsg(log_continue, 2, message, error);
    (void)os::close_file(fd);
    (void)os::remove_file(temporary);
    (void)os::remove_file(path);
    return 1;
  };
  // The new index is renamed into place whole, so a reader holding the old one's shared lock reads
  // the old one to its end; the lock is the writer's side of that rule.
  if (lockSecuFile(fd, 2) != 0) return fail("Error locking SECUCTX: %d\n", errno);
  const bool written =
      write_bytes(fd, records, 16) && write_bytes(fd, tail, arrays) && write_bytes(fd, header, 0);
  if (!written) return fail("write first 4 failed\n", 0);
  if (lockSecuFile(fd, 3) != 0) return fail("Error unlocking SECUCTX: %d\n", errno);
  const bool closed = os::close_file(fd).ok();
  if (!closed || !os::rename_file(temporary, path).ok()) {
    Z_logmsg(log_continue, 2, "write first 4 failed\n");
    (void)os::remove_file(temporary);
    (void)os::remove_file(path);
    return 1;
  }
  Z_logmsg(log_continue, 6, "%d records saved.\n", static_cast<int>(key_offsets.size() - 1));
  return 0;
}

int saveSctxRecord(Sctx* context, STR name, STR pass_phrase, bool reopen) {
  if (!context) return 1;
  if (name.empty() || pass_phrase.empty()) return 2;
  context->key = std::string(name);
  context->time = static_cast<std::int32_t>(std::time(nullptr));
  if (!context->random_file) {
    const std::optional<std::string> seed = defaultRandFile("");
    if (!seed) {
      Z_logmsg(log_continue, 2, "Error initializing random file\n");
      return 3;
    }
    context->random_file = *seed;
  }
  std::string record;
  if (encodeSctxRecord(*context, pass_phrase, record) != 0) return 3;
  FDESC* file = openSecuctxFile(reopen);
  if (!file) {
    Z_logmsg(log_continue, 2, "Error opening system security file\n");
    return 3;
  }
  FLOCKMODE found{};
  const LOCKSTATUS locked = DBfsemp(file->lock, FLOCKMODE::X, found, LockOptions{.wait = true});
  if (locked != lock_status::granted) {
    Z_logmsg(log_continue, 2, "Error locking SECUCTX: %d\n", lock_status_number(locked));
    return 3;
  }
  int lock_met = 0;
  const WriteResult written = DBwrite(*file, name, record, 0, lock_met);
  int result = 0;
  if (written != WriteResult::written) {
    Z_logmsg(log_continue, 2, "Error writing security record\n");
    result = 3;
  } else if (writeBscrIndex() != 0) {
    result = 3;  // the record is written; the next save rebuilds the index
  }
  DBfsemv(file->lock);
  return result;
}

int loadSctxRecord(Sctx*& out, STR name, STR pass_phrase, bool reopen) {
  out = nullptr;
  if (name.empty()) return 1;
  if (pass_phrase.empty()) return 2;
  FDESC* file = openSecuctxFile(reopen);
  if (!file) {
    Z_logmsg(log_continue, 2, "Error opening system security file\n");
    return 4;
  }
  int status = 0;
  const std::string record = DBread(*file, name, status);
  if (status != 0) {
    Z_logmsg(log_continue, 2,
             (status & 1) ? "security record not found\n" : "Error reading security record\n");
    return 1;
  }
  return decodeSctxRecord(out, pass_phrase, record);
}

}  // namespace kestrune
