// The embedding interface: a session is the engine's set-up of a process for sentences, as the
// shell makes it, with the engine ending by an exception that the session catches.

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "base/messages/fatal.h"
#include "base/messages/layer.h"
#include "base/str.h"
#include "base/values/at_variables.h"
#include "command/accounts/setup.h"
#include "command/command.h"
#include "command/run/os_commands.h"
#include "command/session/account.h"
#include "command/session/session.h"
#include "device/print_channel.h"
#include "device/terminfo.h"
#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"
#include "host/seams/command_seams.h"
#include "host/seams/statement_seams.h"
#include "host/session/break_keys.h"
#include "kestrune/kestrune.h"
#include "record/files/open_by_name.h"
#include "statements/statement_host.h"

namespace kestrune::embed {
namespace {

// A process holds one session in its life: `fin` cannot be undone.
bool session_made = false;

// Runs `work` under a recovery layer; a fatal error becomes `Error` with its number.
template <typename Work>
auto guarded(const char* what, Work&& work) {
  try {
    Layer layer(LayerKind::command_language);
    return work();
  } catch (const FatalUnwind& unwind) {
    int_store(0, ATvar[at::level]);
    flush_all_output();
    throw Error(unwind.status, std::string(what) + " failed with message " + std::to_string(unwind.status));
  }
}

}  // namespace

struct File::Open {
  FDESC file;
  std::string name;
  ~Open() { DBclose(file); }
};

Session::Session(const std::string& account) {
  if (session_made) throw Error(-1, "a process holds one Kestrune session in its life");
  if (const std::optional<std::string> missing = missing_installation()) throw Error(-1, *missing);
  const std::optional<std::string> directory = starting_account(account);
  if (!directory || !is_account_directory(*directory))
    throw Error(-1, (directory ? *directory : account) + " is not an account: it has no VOC");
  std::error_code error;
  std::filesystem::current_path(*directory, error);
  if (error) throw Error(-1, "cannot go to " + *directory + ": " + error.message());
  session_made = true;
  init(static_cast<int>(InitMode::host_catches));
  ze_init_global_function_pointers();
  term_reset_once();
  output_switches.terminal_pause = false;
  ze_init_runtime_environment();
  if (clattach(0) != 0) throw Error(-1, "the VOC of " + *directory + " cannot be opened");
  (void)clattach(1);
  initcatch();
  ze_init_SQL_environment();
  (void)ze_init_local_connect();
}

Session::~Session() {
  flush_all_output();
  ze_cleanup_runtime_environment();
  try {
    fin(0);
  } catch (const FinUnwind&) {
    // the engine has ended; the host goes on
  }
}

// A sentence failed when it says so in @SYSTEM.RETURN.CODE, when the program it started failed,
// or when it ended by a fatal error; the answer is the number of the last message raised, or the
// return code itself when no message of this process said why.
int Session::run(const std::string& sentence) {
  std::fflush(stdout);  // what the host printed comes first
  std::string words = sentence;
  str_store(words, ATvar[at::command]);
  int_store(0, ATvar[at::system_return_code]);
  last_message = 0;
  last_child_failed = false;
  try {
    Layer layer(LayerKind::command_language);
    clexec(words, ClexecMode::sentence);
  } catch (const FatalUnwind& unwind) {
    int_store(0, ATvar[at::level]);
    flush_all_output();
    // A normal end, a PROC's end and QUIT are no failure.
    return unwind.status == unwind_code::normal_end || unwind.status == unwind_code::keep_level ||
                   unwind.status == unwind_code::quit
               ? 0
               : unwind.status;
  }
  flush_all_output();
  const int code = static_cast<int>(num_load(ATvar[at::system_return_code]));
  if (code >= 0 && !last_child_failed) return 0;
  if (last_message != 0) return last_message;
  return code < 0 ? code : -1;
}

File Session::open(const std::string& name, bool dictionary) {
  auto open = std::make_unique<File::Open>();
  open->name = name;
  const int result = guarded("opening a file", [&] {
    int status = 0;
    return DBopenfile_api(open->file, VOC, dictionary ? "DICT" : "", name, status);
  });
  switch (result) {
    case open_by_name::opened: break;
    case open_by_name::no_voc: throw Error(result, "the account's VOC cannot be opened");
    case open_by_name::not_a_file: throw Error(result, "the VOC names no file " + name);
    default: throw Error(result, "the file " + name + " cannot be opened");
  }
  return File(std::move(open));
}

File::File(std::unique_ptr<Open> open) : open_(std::move(open)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

std::optional<std::string> File::read(const std::string& id) {
  if (const int refused = sql_rights_refusal(open_->file, id, access_kind::read))
    throw Error(refused, "record " + id + " of " + open_->name + " may not be read");
  int status = 0;
  std::string record = guarded("a read", [&] { return DBread(open_->file, id, status); });
  if (status == read_status::found) return record;
  if (status == read_status::not_found) return std::nullopt;
  throw Error(status, "record " + id + " of " + open_->name + " cannot be read");
}

void File::write(const std::string& id, const std::string& record) {
  if (const int refused = sql_rights_refusal(open_->file, id, access_kind::write))
    throw Error(refused, "record " + id + " of " + open_->name + " may not be written");
  int status = 0;
  const int result =
      guarded("a write", [&] { return write_result_number(DBwrite(open_->file, id, record, 0, status)); });
  if (result != 0) throw Error(result, "record " + id + " of " + open_->name + " cannot be written");
}

void File::remove(const std::string& id) {
  if (const int refused = sql_rights_refusal(open_->file, id, access_kind::remove))
    throw Error(refused, "record " + id + " of " + open_->name + " may not be deleted");
  const int result = guarded("a delete", [&] { return write_result_number(DBdelete(open_->file, id, 0)); });
  if (result != 0) throw Error(result, "record " + id + " of " + open_->name + " cannot be deleted");
}

}  // namespace kestrune::embed
