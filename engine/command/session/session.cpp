#include "command/session/session.h"

#include <string>

#include "base/records/dynamic_array.h"
#include "base/values/at_variables.h"
#include "command/session/account_verbs.h"
#include "command/session/stack.h"
#include "command/session/words.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/files/path_access.h"
#include "os/process/process.h"
#include "platform/signals/signals.h"
#include "record/files/open_by_name.h"

namespace kestrune {

FDESC VOC;
std::string Cwd;
std::uint32_t ZEMprompt = '>';
std::uint32_t ZESprompt = '>';
std::uint32_t ZECprompt = '+';
int case_upper_count = 0;
std::time_t LOGINtime = 0;
std::string temp_list_name;

namespace {

std::string text_of(int slot) { return str_load(ATvar[slot]).take(); }

// The VOC record `name`, when it exists.
std::optional<std::string> voc_record(STR name) {
  int status = 0;
  std::string record = DBread(VOC, name, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

// Opens the VOC of the current directory afresh.
bool open_voc() {
  if (VOC.in_use) DBclose(VOC);
  return DBopenvoc(VOC, VOC) == 1;
}

// Reads the current directory into `Cwd`. The job-completion handler is set aside for the read;
// when it was there, the jobs that have ended meanwhile are reported afterwards.
void read_current_directory() {
  const SignalHandler job_handler = signal(signal_job_finished, signal_default);
  if (std::optional<std::string> here = os::current_directory()) Cwd = std::move(*here);
  if (job_handler == signal_default) return;
  (void)signal(signal_job_finished, job_handler);
  (void)jobcheck();
}

// RELLEVEL names the account's flavour in its field 4, when it is an X record.
int account_flavour() {
  const std::optional<std::string> record = voc_record("RELLEVEL");
  if (!record || record->empty() || (record->front() != 'X' && record->front() != 'x')) return flavour::ideal;
  const std::string word = dyn_extract(*record, 4, 0, 0);
  if (word.empty()) return flavour::ideal;
  return flavour_of_keyword(getkey(word));
}

// STACKWRITE says whether the saved sentence stack is loaded: unless its field 2 is OFF.
bool stack_wanted() {
  const std::optional<std::string> record = voc_record("STACKWRITE");
  if (!record) return false;
  const std::string word = dyn_extract(*record, 2, 0, 0);
  return word.empty() || getkey(word) != keyword::off;
}

// The last component of a path: after its last "/" or "\", stepping over whole characters
// when text is held as UTF-8.
STR last_component(STR path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size();) {
    const auto byte = static_cast<unsigned char>(path[i]);
    std::size_t width = 1;
    if (NLSon != 0 && byte >= 0xE0 && byte <= 0xEF)
      width = 3;
    else if (NLSon != 0 && byte >= 0xC0 && byte <= 0xDF)
      width = 2;
    if (width == 1 && (byte == '/' || byte == '\\')) start = i + 1;
    i += width;
  }
  return path.substr(start);
}

}  // namespace

bool voc_ready() {
  if (VOC.in_use) return true;
  if (Cwd.empty())
    if (std::optional<std::string> here = os::current_directory()) Cwd = std::move(*here);
  return open_voc();
}

void set_session_env() {
  (void)os::set_env("WHO", text_of(at::who));
  (void)os::set_env("TERM", text_of(at::term_type));
  (void)os::set_env("BELL", text_of(at::sys_bell));
}

int clattach(int flag) {
  if (!open_voc()) return 1;
  if (flag == 0) {
    VFlavor = account_flavour();
    Flavor = VFlavor;
  } else if (stack_wanted()) {
    (void)histload(std::nullopt, false);
  }
  read_current_directory();
  std::string path = Cwd;
  if (NLSon != 0) {
    int status = 0;
    path = NLSSTRmap(Cwd, NLSos_ipmap, &status, map_mode::every_byte);
  }
  str_store(path, ATvar[at::path]);
  str_store(last_component(path), ATvar[at::who]);
  set_session_env();
  return 0;
}

}  // namespace kestrune
