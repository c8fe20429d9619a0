#include "query/parse/query_files.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/process_hooks.h"
#include "device/input.h"
#include "file/access/kept_open.h"
#include "file/access/keyfile.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/records/release.h"
#include "os/file.h"
#include "os/process/process.h"
#include "platform/session/children.h"
#include "record/files/kept_records.h"
#include "record/files/read_lock.h"
#include "sqlcat/state.h"
#include "txn/transaction.h"

namespace kestrune {

namespace {
SavedListReader plugged_list_reader = nullptr;
}  // namespace

void set_saved_list_reader(SavedListReader reader) { plugged_list_reader = reader; }

int QueryFiles::get_list(STR name) {
  if (plugged_list_reader) return plugged_list_reader(name);
  warning(msg::sql_saved_list_unreadable, name);
  return -1;
}

namespace {

class EngineQueryFiles : public QueryFiles {
 public:
  explicit EngineQueryFiles(FDESC& voc) : voc_(voc) {}

  std::shared_ptr<FDESC> open_path(STR path) override {
    if (path.empty()) return nullptr;
    int status = 0;
    // An SQL table keeps its state even when the user holds no right on it, so that the
    // sentence can be refused rather than read as a plain file.
    return open_kept(std::string(path), open_flag::sql_optional | open_flag::sql_keep_state, status);
  }

  // The records of the walk from the name to its file are read as the statement's words are.
  std::optional<std::string> voc_path(STR name, STR part) override {
    KeyFile found = DBkeyfile(voc_, part, name, read_kept);
    if (!found.path || found.path->empty()) return std::nullopt;
    return found.path;
  }

  std::optional<std::string> voc_record(STR word) override { return read(voc_, word); }

  // A record read by id is kept for the next reads while its file's count stands.
  std::optional<std::string> read(FDESC& file, STR id) override { return read_kept(file, id); }

  LockedRead read_locked(FDESC& file, STR id) override {
    int status = 0;
    std::string record = DBReadLock(file, id, status, lock_request::read_update, true);
    // An update lock this process already held is still a lock held.
    switch (status & ~read_lock_status::update_met) {
      case read_lock_status::locked: return {LockedRead::Outcome::found, std::move(record)};
      case read_lock_status::absent: return {LockedRead::Outcome::absent, {}};
      default: return {LockedRead::Outcome::failed, {}};
    }
  }

  bool write(FDESC& file, STR id, STR record) override {
    int status = 0;
    return DBwrite(file, id, record, 0, status) == WriteResult::written;
  }

  void release(FDESC& file, STR id) override {
    int status = 0;
    (void)DBrelease(file.lock, id, status);
  }

  void remove(FDESC& file, STR id) override { (void)DBdelete(file, id, 0); }  // the hook answers nothing

  bool has_updates(const FDESC& file) override { return tx_has_changes(file); }

  bool catalog_refuses(const FDESC& file) override { return !sql_may_select(file.sql.get()); }

  std::string xml_dictionary(const FDESC& file) override {
    return file.xml_data ? file.xml_data->dictionary() : std::string();
  }

  // In SQL the compiler hands the compiled item back on its standard output and leaves the
  // dictionary alone; in a retrieval sentence it writes the item into the dictionary.
  std::optional<std::string> compile_item(STR dictionary, STR item, STR expression, bool sql) override {
    const std::string program = process_hooks().home() + "/bin/cdict";
    const std::vector<std::string> argv = {"cdict", sql ? "-N" : "-D", std::string(dictionary),
                                           std::string(item), std::string(expression)};
    // The expression travels in the environment, set only around the compiler's run.
    (void)::setenv("CDICTENV", std::string(expression).c_str(), 1);
    std::string reply;
    if (!sql) {
      (void)callunix(program, argv);
    } else if (os::Pipe pipe; os::make_pipe(pipe).ok()) {
      int error = 0;
      const int pid = spawn_child(program, argv, -1, pipe.write, -1, error);
      (void)os::close_file(pipe.write);
      if (pid > 0) {
        std::array<char, 4096> buffer{};
        for (;;) {
          const os::Result got = os::read_some(pipe.read, buffer);
          if (!got.ok() || got.value == 0) break;
          reply.append(buffer.data(), static_cast<std::size_t>(got.value));
        }
        for (;;) {
          const os::ChildState state = os::wait_child(pid, true);
          if (state.ended || state.error != EINTR) break;
        }
      }
      (void)os::close_file(pipe.read);
    }
    (void)::setenv("CDICTENV", "", 1);
    if (reply.empty()) return std::nullopt;
    return reply;
  }

  void data_add(STR text) override { DATAadd(text); }

  void voc_cache(bool on, std::int32_t size) override {
    DBfree_fdlist(voc_);
    if (on) {
      voc_.flags |= descriptor_flag::read_cache | descriptor_flag::cache_only_kv;
      voc_.cache_limit = static_cast<std::int16_t>(size & 0x7FFF);
    } else {
      voc_.flags &= ~descriptor_flag::read_cache;
    }
  }

  void target_opened(const FDESC& target) override {
    if (&target == &voc_ || (target.inode != 0 && target.inode == voc_.inode && target.device == voc_.device))
      DBfree_fdlist(voc_);
  }

 private:
  FDESC& voc_;
};

}  // namespace

std::unique_ptr<QueryFiles> engine_query_files(FDESC& voc) { return std::make_unique<EngineQueryFiles>(voc); }

}  // namespace kestrune
