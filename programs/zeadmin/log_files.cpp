// Logging activation per file, and the files the log needs in the home directory.

#include "log_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/process/output.h"
#include "base/str.h"
#include "base/text/strings.h"
#include "file/access/accounts.h"
#include "file/descriptor.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"
#include "host/seams/log_seams.h"
#include "lock/file_lock.h"
#include "log/control.h"
#include "log/log_file.h"
#include "log/raw_device.h"
#include "log/roll_forward.h"
#include "os/file.h"
#include "os/files/working_directory.h"
#include "os/process/process.h"
#include "os/process_ids.h"
#include "os/shared/futex.h"
#include "os/shared/shared.h"
#include "platform/config.h"
#include "platform/home.h"
#include "platform/segments/system_segment.h"
#include "platform/session/logon.h"
#include "platform/session/unix_calls.h"
#include "record/files/open_by_name.h"
#include "record/scan.h"
#include "recovery/log_status.h"
#include "recovery/startup.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t new_log_size = 8u << 20;
constexpr int new_logs = 2;
constexpr std::int32_t last_number = 999999;

/// A record of the given fields.
std::string join(const std::vector<std::string>& fields) { return join_at(fields, mark::field); }

std::string field(const std::vector<std::string>& fields, std::size_t n) {
  return n <= fields.size() ? fields[n - 1] : std::string();
}

/// The file at `path`, in an owner of its own; empty when it does not open.
OwnedFile open_path(const std::string& path) {
  int status = 0;
  return OwnedFile::open(path, status, 0);
}

bool write_record(const std::string& path, STR key, STR record) {
  const OwnedFile f = open_path(path);
  if (!f) return false;
  int status = 0;
  return DBwrite(*f, key, record, 0, status) == WriteResult::written;
}

/// Makes a dynamic file unless it exists; false after a message.
bool ensure_file(const std::string& path, bool& made) {
  made = false;
  if (fs::exists(path)) return true;
  made = true;
  return do_mkdb(path, NewFile{}) == 0;
}

/// Field 2 of a record of the log configuration; nothing when the record is not there.
std::optional<std::string> config_value(const std::string& config, STR key) {
  const OwnedFile f = open_path(config);
  if (!f) return std::nullopt;
  int status = 0;
  const std::string record = DBread(*f, key, status);
  if (status != read_status::found) return std::nullopt;
  return std::string(piece_at(record, mark::field, 2));
}

/// Writes a record of the log configuration unless it is there already.
bool ensure_config(const std::string& config, STR key, const std::string& value) {
  return config_value(config, key) || write_record(config, key, join({"X", value}));
}

/// Where a log lies, for the messages that say it was made.
std::string log_place(const std::string& logs, std::int32_t number) {
  int status = 0;
  const std::string device = lg_raw_path(status);
  if (device.empty()) return lg_log_file_path(logs, number);
  return "lg" + std::to_string(number) + " at offset " + std::to_string(LG_getrawoff(number)) + " of " +
         device;
}

/// The logs, their status records, the log configuration and the register of logged files. The
/// logs are those of the directory the configuration names, when it names one, or the areas of
/// its raw device (`device`, when no record names one yet); each missing record of the
/// configuration is written, so that every start finds the logs.
bool make_log_files(const std::string& home, const std::string& device) {
  bool made = false;
  const std::string config = home + "/D_ZE_LOGS", status = home + "/ZE_LOGS";
  if (!ensure_file(config, made) || !ensure_file(status, made)) return false;
  const bool names_device = !device.empty() && !config_value(config, "LOGS.RAWDIR");
  if (names_device && !write_record(config, "LOGS.RAWDIR", join({"X", device}))) return false;
  // A device named here that ends up holding no log is not left named: the next try may name
  // another.
  bool forget_device = names_device;
  struct Untried {
    const std::string& config;
    const bool& forget;
    ~Untried() {
      if (!forget) return;
      const OwnedFile f = open_path(config);
      if (f) (void)DBdelete(*f, "LOGS.RAWDIR", 0);  // a clean-up in a destructor
    }
  } untried{config, forget_device};
  // The log layer reads the raw device from the configuration.
  plug_log();
  std::size_t known = 0;
  (void)LG_get_rawpathlen(known);
  if (LG_rawinit(1) != 0) return false;
  const std::optional<std::string> named = config_value(config, "LOGS.DIR");
  const std::string logs = named && !named->empty() ? *named : recovery_log_directory(home);
  std::error_code ignored;
  // The logs' directory is its owner's, and the group may look in; the logs are the owner's only.
  std::string leaf = logs;
  while (leaf.size() > 1 && leaf.back() == '/') leaf.pop_back();
  fs::create_directories(fs::path(leaf).parent_path(), ignored);
  (void)os::make_directory(leaf, 0750);
  const std::optional<std::vector<LGSTATENT>> present = LG_stat(logs);
  if (!present) return false;
  if (!present->empty()) forget_device = false;
  std::int32_t next = present->empty() ? 1 : present->back().number + 1;
  if (present->empty()) {
    for (int i = 0; i < new_logs; ++i, ++next) {
      // The engine takes only logs that their status records call available.
      if (lg_make_log(logs, next, new_log_size) != 0) return false;
      forget_device = false;
      std::printf("Made the log %s.\n", log_place(logs, next).c_str());
    }
    if (!write_record(config, "LOG.NEXT", join({"X", std::to_string(next)}))) return false;
  }
  if (!ensure_config(config, "LOG.NEXT", std::to_string(next)) || !ensure_config(config, "LOGS.DIR", logs) ||
      !ensure_config(config, "ARCHIVE", "FALSE") || !ensure_config(config, "CHECKPOINT", "FALSE"))
    return false;
  if (!ensure_file(home + "/ZE.TRANS", made)) return false;
  if (!ensure_file(home + "/D_ZE.TRANS", made)) return false;
  if (made && !write_record(home + "/D_ZE.TRANS", "CURR.COUNT", join({"X", "0"}))) return false;
  return true;
}

/// One file to switch: a data or dictionary file, or one of its index files.
struct Target {
  std::string name;  // as given, or an index file's last path component
  std::string path;  // absolute
  FDESC* file;
  bool index;
};

/// The register of logged files and its counter.
class Register {
 public:
  explicit Register(const std::string& home) : home_(home) {}
  bool open(bool with_counter) {
    trans_ = open_path(home_ + "/ZE.TRANS");
    if (!trans_) return false;
    // Deactivating needs the counter only to know how far the register's ids run.
    counter_ = open_path(home_ + "/D_ZE.TRANS");
    return counter_ || !with_counter;
  }
  /// The entry of `path`: the one under the file's logging number when it has one, else any.
  std::optional<std::pair<std::int32_t, std::vector<std::string>>> find(const std::string& path,
                                                                        std::int32_t number) {
    std::optional<std::pair<std::int32_t, std::vector<std::string>>> any;
    for (const auto& [id, record] : entries()) {
      const std::vector<std::string> fields = split_copies(record, mark::field);
      std::string stored = field(fields, 4);
      if (!stored.empty() && stored.back() == '\0') stored.pop_back();
      if (stored != path) continue;
      if (number != 0 && id == number) return std::make_pair(id, fields);
      if (number == 0 && !any) any = std::make_pair(id, fields);
    }
    return any;
  }
  bool put(std::int32_t id, const std::vector<std::string>& fields) {
    int status = 0;
    return DBwrite(*trans_, std::to_string(id), join(fields), 0, status) == WriteResult::written;
  }
  bool exists(std::int32_t id) {
    int status = 0;
    (void)DBread(*trans_, std::to_string(id), status);
    return status == 0;
  }
  std::optional<std::int32_t> last_handed_out() {
    if (!counter_) return std::nullopt;
    int status = 0;
    const std::string record = DBread(*counter_, "CURR.COUNT", status);
    if (status != 0) return std::nullopt;
    return static_cast<std::int32_t>(std::atol(field(split_copies(record, mark::field), 2).c_str()));
  }
  bool set_last(std::int32_t n) {
    int status = 0;
    return DBwrite(*counter_, "CURR.COUNT", join({"X", std::to_string(n)}), 0, status) ==
           WriteResult::written;
  }

 private:
  /// Every entry of the register, by logging number.
  std::map<std::int32_t, std::string> entries() {
    std::map<std::int32_t, std::string> out;
    ScanState state;
    STR key, record;
    std::int64_t count = 0;
    for (int mode = scan_mode::start;; mode = scan_mode::next) {
      if (DBscan(*trans_, mode, key, record, 0, false, count, &state) != scan_result::key) break;
      const std::int32_t id = static_cast<std::int32_t>(std::atol(std::string(key).c_str()));
      if (id > 0 && std::to_string(id) == key) out[id] = std::string(record);
    }
    (void)DBscan(*trans_, scan_mode::end, key, record, 0, false, count, &state);
    return out;
  }
  std::string home_;
  OwnedFile trans_, counter_;
};

bool write_number(const Target& target, std::int32_t number) {
  if (target.file->handle.check() != 0) {
    warning(msg::logact_error);
    warning(msg::logact_header_seek, target.path);
    return false;
  }
  if (!write_header_field(*target.file, target.file->handle, header_field::log_id, number)) {
    warning(msg::logact_error);
    warning(msg::logact_header_write, target.path);
    return false;
  }
  target.file->log_id = number;
  return true;
}

/// A register entry that could not be written; `headed` puts the failure under the heading of
/// problems first.
void register_unwritten(std::int32_t id, bool headed) {
  if (headed) warning(msg::logact_error);
  warning(msg::record_unwritable, std::to_string(id));
}

bool ask_yes(const Message& question, const Target& target, const std::string& account) {
  warning(question, target.name, account);
  output().flush(0);
  const int answer = std::getchar();
  return answer != 'N' && answer != 'n';
}

/// How the switch of one target ended: the call goes on only after `go_on`; a question answered
/// N stops it without a failure.
enum class Step { go_on, declined, failed };

/// Activates one target.
Step activate(Register& reg, const Target& target, const std::string& account, bool ask) {
  const std::int32_t has = target.file->log_id;
  if (const auto found = reg.find(target.path, has)) {
    auto [id, fields] = *found;
    const std::string state = field(fields, 3);
    if (state != "0" && state != "1") {
      warning(msg::logact_register_damaged, target.name, account);
      return Step::failed;
    }
    if (has != 0) {
      if (state == "1") {
        warning(msg::logact_already_active, target.name, account);
        return Step::go_on;
      }
      // The register and the header disagree: reported under the heading of problems.
      warning(msg::logact_error);
      warning(msg::logact_reactivated, target.name, account);
      fields.resize(std::max<std::size_t>(fields.size(), 4));
      fields[2] = "1";
      if (!reg.put(id, fields)) register_unwritten(id, true);
      return Step::go_on;
    }
    if (ask) {
      if (!ask_yes(state == "1" ? msg::logact_ask_number_kept : msg::logact_ask_number_kept_inactive, target,
                   account))
        return Step::declined;
    } else {
      warning(state == "1" ? msg::logact_number_kept : msg::logact_number_kept_inactive, target.name,
              account);
    }
    fields.resize(std::max<std::size_t>(fields.size(), 4));
    fields[2] = "1";
    if (!reg.put(id, fields)) {
      register_unwritten(id, false);
      return Step::failed;
    }
    if (!write_number(target, id)) {
      fields[2] = "0";
      (void)reg.put(id, fields);
      return Step::failed;
    }
    return Step::go_on;
  }
  const std::optional<std::int32_t> last = reg.last_handed_out();
  if (!last) {
    warning(msg::logact_error);
    warning(msg::record_unreadable, std::string("CURR.COUNT"));
    return Step::failed;
  }
  std::int32_t n = *last + 1 > last_number ? 1 : *last + 1;
  for (int tried = 0; reg.exists(n) && tried < last_number; ++tried) n = n >= last_number ? 1 : n + 1;
  if (reg.exists(n)) {
    warning(msg::logact_no_free_number, target.name, account);
    return Step::failed;
  }
  std::vector<std::string> fields{account, target.name, "1", target.path};
  if (!reg.put(n, fields)) {
    register_unwritten(n, false);
    return Step::failed;
  }
  if (!reg.set_last(n)) {
    warning(msg::record_unwritable, std::string("CURR.COUNT"));
    return Step::failed;
  }
  if (!write_number(target, n)) {
    fields[2] = "0";
    (void)reg.put(n, fields);
    return Step::failed;
  }
  return Step::go_on;
}

/// Deactivates one target.
Step deactivate(Register& reg, const Target& target, const std::string& account, bool ask) {
  const std::int32_t has = target.file->log_id;
  const auto found = reg.find(target.path, has);
  if (!found) {
    warning(msg::logact_not_registered, target.name, account);
    return Step::failed;
  }
  auto [id, fields] = *found;
  const std::string state = field(fields, 3);
  if (state != "0" && state != "1") {
    warning(msg::logact_register_damaged, target.name, account);
    return Step::failed;
  }
  if (state == "0") {
    if (has == 0) {
      warning(msg::logact_not_active, target.name, account);
      return Step::go_on;
    }
    if (ask) return ask_yes(msg::logdeact_ask_kept, target, account) ? Step::go_on : Step::declined;
    warning(msg::logdeact_kept, target.name, account);
    return Step::go_on;
  }
  if (has == 0) {
    warning(msg::logact_error);
    warning(msg::logact_no_number, target.name, account);
  }
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  fields[2] = "0";
  if (!reg.put(id, fields)) {
    register_unwritten(id, true);
    return Step::failed;
  }
  return write_number(target, 0) ? Step::go_on : Step::failed;
}

/// The absolute path a file is opened by: a dynamic file's directory, not its DATA.30.
std::string opened_path(const FDESC& file) {
  fs::path path = fs::absolute(file.path()).lexically_normal();
  if (path.filename() == "DATA.30") path = path.parent_path();
  return path.string();
}

/// Switches one file; false when it was refused. `check_only` goes as far as opening the file and
/// changes nothing, so that a list of files can be checked whole before any is switched.
bool switch_logging(const std::string& account, const std::string& name, LogPart part, bool ask, bool on,
                    bool check_only = false) {
  const std::string home = engine_root();
  Register reg(home);
  const auto done = [&] {
    if (!check_only) warning(on ? msg::logact_done : msg::logdeact_done);
    return false;
  };
  if (!check_only && !reg.open(on)) {
    warning(msg::logact_error);
    warning(msg::logact_cannot_open, home + "/ZE.TRANS", std::string("the register of logged files"));
    return done();
  }
  const std::optional<std::string> directory = registered_account(home, account);
  if (!directory) {
    warning(msg::logact_no_account, account);
    return done();
  }
  if (directory->empty()) {
    warning(msg::logact_no_account_dir, account);
    return done();
  }
  if (const os::Result entered = os::change_directory(*directory); !entered.ok()) {
    warning(msg::logact_error);
    warning(msg::logact_account_cd, *directory, os::error_text(entered.error));
    return done();
  }
  const OwnedFile voc(std::make_unique<FDESC>());
  const OwnedFile data(std::make_unique<FDESC>());
  int status = 0;
  const std::string dict = part == LogPart::dict ? "DICT" : part == LogPart::pdict ? "PDICT" : "";
  int rc = DBopenfile_acl(*data, *voc, dict, name, status, "LOG_ACT");
  if (rc == open_by_name::not_a_file) rc = DBopen_acl(*data, name, status, 0, "LOG_ACT") == 1 ? 0 : rc;
  if (rc != open_by_name::opened) {
    warning(msg::logact_error);
    warning(msg::logact_cannot_open, name, std::string("not a file of the account"));
    return done();
  }
  if (is_directory_type(data->type)) {
    warning(msg::logact_directory_file, name);
    return done();
  }
  if (check_only) return true;
  FLOCKMODE found = FLOCKMODE::test;
  if (DBfsemp(data->lock, FLOCKMODE::X, found, {}) != lock_status::granted) {
    warning(msg::logact_file_locked, name);
    return done();
  }
  const std::string path = opened_path(*data);
  std::vector<Target> targets{{name, path, data.get(), false}};
  for (const auto& index : data->indexes) {
    const std::string index_path = opened_path(*index->file);
    targets.push_back({fs::path(index_path).filename().string(), index_path, index->file.get(), true});
  }
  Step step = Step::go_on;
  for (const Target& target : targets) {
    const Message& says = target.index            ? (on ? msg::logact_index : msg::logdeact_index)
                          : part != LogPart::data ? (on ? msg::logact_dictionary : msg::logdeact_dictionary)
                                                  : (on ? msg::logact_file : msg::logdeact_file);
    warning(says, target.name, account);
    step = on ? activate(reg, target, account, ask) : deactivate(reg, target, account, ask);
    if (step != Step::go_on) break;
  }
  DBfsemv(data->lock);
  done();
  return step != Step::failed;
}

/// Runs the switch of each file in an engine process of its own (`zeadmin log act` or `deact`),
/// which enters the account directory.
int for_each_file(const std::string& account, const std::vector<std::string>& files, bool ask,
                  const char* verb) {
  std::error_code ignored;
  const std::string self = fs::read_symlink("/proc/self/exe", ignored).string();
  int failed = 0;
  for (const std::string& name : files) {
    std::fflush(nullptr);
    std::vector<std::string> argv{self, "log", verb, account, name};
    if (ask) argv.emplace_back("--ask");
    const os::Result child = os::spawn(self, argv, {});
    if (!child.ok()) return 1;
    os::ChildState ended;
    do ended = os::wait_child(child.value, true);
    while (!ended.ended && ended.error == EINTR);
    if (!ended.ended || ended.code != 0) failed = 1;
  }
  return failed;
}

/// True when processes of the installation are running and keep what they had open.
bool installation_running() {
  if (library_attach() != AttachStatus::ok) return false;
  const std::int32_t pid = DBshmseg->service_pid.load();
  return pid != 0 && os::process_alive(pid);
}

}  // namespace

bool log_act(const std::string& account, const std::string& file, LogPart part, bool ask) {
  return switch_logging(account, file, part, ask, true);
}

bool log_deact(const std::string& account, const std::string& file, LogPart part, bool ask) {
  return switch_logging(account, file, part, ask, false);
}

int log_switch_process(const std::string& account, const std::string& name, bool ask, LogSwitch how) {
  (void)init(static_cast<int>(InitMode::exit));
  // The access list is checked for the user who runs the tool.
  if (const std::optional<UserEntry> user = getpwuid(static_cast<int>(os::real_user_id())))
    (void)DBset_auth_id(user->name);
  LogPart part = LogPart::data;
  std::string file = name;
  if (file.rfind("DICT ", 0) == 0) {
    part = LogPart::dict;
    file = file.substr(5);
  } else if (file.rfind("PDICT ", 0) == 0) {
    part = LogPart::pdict;
    file = file.substr(6);
  }
  bool done = false;
  switch (how) {
    case LogSwitch::on: done = log_act(account, file, part, ask); break;
    case LogSwitch::off: done = log_deact(account, file, part, ask); break;
    case LogSwitch::check: done = switch_logging(account, file, part, ask, true, true); break;
  }
  // A negative code is the exit status.
  fin(done ? 0 : -1);
}

int log_on(const std::string& account, const std::vector<std::string>& files, bool ask,
           const std::string& device) {
  const std::optional<std::string_view> home_view = getzehome(0);
  if (!home_view) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const std::string home(*home_view);
  // Every name is checked before anything is made or switched: a list with a name that is not a
  // file of the account is refused whole.
  if (for_each_file(account, files, false, "check") != 0) {
    std::fputs("zeadmin: nothing was switched: every name must be a file of the account\n", stderr);
    return 1;
  }
  if (!make_log_files(home, device)) return 1;
  ConfigRecord record;
  const std::string config = home + "/.zeconfig";
  if (read_config(record, config) != 0) return 1;
  const bool switched = record.logging == 0;
  if (switched) {
    record.logging = 1;
    if (write_config(record, config) != 0) {
      std::fprintf(stderr, "zeadmin: cannot write %s\n", config.c_str());
      return 1;
    }
    std::puts("Transaction logging is on.");
  }
  const int rc = for_each_file(account, files, ask, "act");
  if (installation_running())
    std::puts(
        "The installation is running: stop and start it (zeadmin stop, zeadmin start) for the change to "
        "hold in every process.");
  return rc;
}

namespace {

/// The log directory of the installation, after a message when it is not known.
std::optional<std::string> known_log_directory(const std::string& home) {
  if (!fs::exists(home + "/D_ZE_LOGS")) {
    std::puts("The installation has no logs yet: zeadmin log on ACCOUNT FILE... makes them.");
    return std::nullopt;
  }
  const std::optional<std::string> dir = config_value(home + "/D_ZE_LOGS", "LOGS.DIR");
  if (!dir || dir->empty()) {
    std::puts("The log directory is not known: record LOGS.DIR of D_ZE_LOGS cannot be read.");
    return std::nullopt;
  }
  return dir;
}

/// One line for each log: its number, its size and whether it is fresh (free for the daemon) or
/// in use; then where the roll-forward starts.
void show_logs(const std::string& dir) {
  const std::optional<std::vector<LGSTATENT>> logs = LG_stat(dir);
  int fresh = 0;
  for (const LGSTATENT& log : logs.value_or(std::vector<LGSTATENT>{}))
    if (log.state & log_file_state::fresh) ++fresh;
  std::printf("Logs: %d, %d of them fresh; the roll-forward starts at log %d.\n",
              static_cast<int>(logs ? logs->size() : 0), fresh, static_cast<int>(lg_checkpoint_log(dir)));
}

}  // namespace

int log_checkpoint() {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const std::optional<std::string> dir = known_log_directory(std::string(*home));
  if (!dir) return 1;
  if (library_attach() != AttachStatus::ok) return 1;
  plug_log();
  LGCTL* control = log_control();
  const std::int32_t state = lg_daemon_state();
  if (!control || (state != log_state::accepting && state != log_state::full)) {
    std::puts(
        "The log daemon is not running: zeadmin start releases what the logs no longer need as it starts.");
    show_logs(*dir);
    return 1;
  }
  const std::int32_t mark = control->chkpt_mark.load();
  if (state == log_state::accepting) {
    while (!lg_post_request(log_request::checkpoint))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    control->flush_requests.fetch_add(1);
    os::futex_wake_all(control->flush_requests);
  }
  // A full daemon takes checkpoints of its own, one after another; an accepting one may take one
  // of its own meanwhile too, so the request counts as done once it is no longer pending.
  const auto waiting = [&] {
    return control->chkpt_mark.load() == mark ||
           (state == log_state::accepting && control->request.load() == log_request::checkpoint);
  };
  for (int i = 0; i < 6000 && waiting() && lg_daemon_state() == state; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waiting()) {
    std::puts("The log daemon took no checkpoint.");
    return 1;
  }
  std::puts("Checkpoint taken: the logs that no roll-forward needs are fresh again.");
  show_logs(*dir);
  return 0;
}

int log_add(int count, std::uint32_t size) {
  const std::optional<std::string_view> home_view = getzehome(0);
  if (!home_view) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const std::string home(*home_view);
  const std::optional<std::string> dir = known_log_directory(home);
  if (!dir) return 1;
  if (library_attach() != AttachStatus::ok) return 1;
  plug_log();
  for (int i = 0; i < count; ++i) {
    const std::int32_t number = LG_get_log_next();
    if (number <= 0 || lg_make_log(*dir, number, size) != 0) return 1;
    std::printf("Made the log %s.\n", log_place(*dir, number).c_str());
  }
  show_logs(*dir);
  return 0;
}

int log_off(const std::string& account, const std::vector<std::string>& files, bool ask) {
  if (!getzehome(0)) {
    std::fprintf(stderr, "zeadmin: no home directory: set ZEHOME to the installation's directory\n");
    return 1;
  }
  const int rc = for_each_file(account, files, ask, "deact");
  if (installation_running())
    std::puts(
        "The installation is running: stop and start it (zeadmin stop, zeadmin start) for the change to "
        "hold in every process.");
  return rc;
}

}  // namespace kestrune
