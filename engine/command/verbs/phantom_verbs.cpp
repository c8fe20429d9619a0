// PHANTOM starts a sentence as a background process whose output lands in a record of &PH&;
// JOBS lists the background processes still running; `jobcheck` reports those that ended.

#include <cstdio>
#include <optional>
#include <string>

#include "base/messages/catalogue.h"
#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/process/critical.h"
#include "base/records/dynamic_array.h"
#include "base/time/dates.h"
#include "command/session/account_verbs.h"
#include "command/session/session.h"
#include "command/session/verb_support.h"
#include "command/session/words.h"
#include "command/verbs.h"
#include "device/print_channel.h"
#include "file/access/keyfile.h"
#include "file/open/records.h"
#include "fileorg/directory/names.h"
#include "interp/code/loader.h"
#include "nls/maps/dirmap.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "platform/home.h"
#include "platform/segments/process_segment.h"
#include "platform/segments/system_segment.h"
#include "platform/session/children.h"
#include "platform/session/unix_calls.h"

namespace kestrune {

std::string info_command;

namespace {

namespace option {
constexpr int squawk = 36, discard = 62, display = 258, list_jobs = 259;
}

constexpr STR phantom_file = "&PH&";

std::optional<std::string> voc_record(STR name) {
  if (!VOC.in_use || name.empty()) return std::nullopt;
  int status = 0;
  std::string record = DBread(VOC, name, status);
  if (status != read_status::found) return std::nullopt;
  return record;
}

std::string upper_type(STR record) {
  std::string type(record.substr(0, std::min<std::size_t>(2, record.find(mark::field))));
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return type;
}

// The word names something a phantom can run: a paragraph, a PROC, a remote command, a stored
// sentence or a verb, directly or through a keyword that names one.
bool runnable(STR word) {
  std::optional<std::string> record = voc_record(word);
  if (record && upper_type(*record).starts_with("K")) {
    const std::string target = dyn_extract(*record, 3, 0, 0);
    if (!target.empty() && target[0] != '*') record = voc_record(target);
  }
  if (record) {
    const std::string type = upper_type(*record);
    if (type == "PA" || type == "PQ" || type.starts_with("R") || type.starts_with("S") ||
        type.starts_with("V"))
      return true;
  }
  // A word "*NAME" names a globally catalogued program, which must exist.
  if (word.size() > 1 && word[0] == '*') {
    std::string path, directory;
    int kind = 0;
    if (read_catalog_program(word, path, directory, kind) == 0) return true;
    printmsg(msg::program_not_found, word);
    return false;
  }
  printmsg(msg::word_not_in_voc, word);
  return false;
}

// The directory of &PH&, made through the file-creation program when the VOC has none.
std::optional<std::string> phantom_directory() {
  std::optional<std::string> path = DBkeyfile(VOC, "", phantom_file).path;
  if (path && !path->empty()) return path;
  if (mkfile(phantom_file) != 0) {
    warning(msg::hold_file_missing, phantom_file);
    return std::nullopt;
  }
  path = DBkeyfile(VOC, "", phantom_file).path;
  if (!path || path->empty()) {
    warning(msg::hold_file_missing, phantom_file);
    return std::nullopt;
  }
  if (NLSon) {
    std::string map = "DEFAULT";
    (void)NLSfilemap(*path, map);
    map = NLSosmap;
    (void)NLSfilemap(*path, map);
  }
  return path;
}

// The file name of a record as the operating system spells it: under NLS, in the character set
// of file names. Nothing when the name has no form there.
std::optional<std::string> os_file_name(std::string name) {
  if (!NLSon || !NLSos_opmap) return name;
  int status = map_ok;
  std::string mapped = NLSSTRmap(name, NLSos_opmap, &status, map_mode::every_byte);
  if (status != map_ok) return std::nullopt;
  return mapped;
}

// Makes the phantom's output record "verb_seconds_day" in &PH&, a new name while one exists.
std::optional<std::string> output_record(STR verb, bool squawk) {
  const std::optional<std::string> directory = phantom_directory();
  if (!directory) return std::nullopt;
  const std::string seconds = std::to_string(now());
  std::string name = std::string(verb) + "_" + seconds + "_" + std::to_string(today());
  const std::size_t seconds_end = verb.size() + seconds.size();
  std::size_t at = seconds_end;
  for (;;) {
    std::string id = name;
    const std::optional<std::string> mapped = os_file_name(ze_to_unix(*directory, id));
    if (!mapped) {
      warning(msg::list_path_unmappable, *directory + "/" + name);
      return std::nullopt;
    }
    const std::string& relative = *mapped;
    os::FileInfo info;
    if (!os::path_info(*directory + "/" + relative, info).ok()) {
      switch (mkpath_worker(*directory, relative, true)) {
        case MakePath::failed: warning(msg::phantom_directory_failed, *directory); return std::nullopt;
        case MakePath::made:
          if (squawk) printmsg(msg::phantom_record_name, name);
          return *directory + "/" + relative;
        case MakePath::exists: break;
      }
    }
    phantom_next_name(name, seconds_end, at);
  }
}

std::string phantom_program() {
  if (DBshmseg && shm_config().phantom_info != 0 && !info_command.empty()) return info_command;
  return std::string(getzehome(1).value_or("")) + "/bin/zesh";
}

int start_phantom(STR text) {
  const CriticalSection critical;
  std::fflush(nullptr);
  flush_all_output();
  text = strip_blanks(text);
  if (!text.empty() && text[0] == '-') {
    const int keyword = VOC.in_use ? DBkeyfile(VOC, "", text.substr(1)).keyword : 0;
    if (keyword == option::display || keyword == option::list_jobs) return list_jobs();
    printmsg(msg::setptr_unknown_option, text);
    return -1;
  }
  std::string output;
  bool squawk = false;
  STR first = text.substr(0, text.find_first_of(" \t"));
  if (const int keyword = getkey(first); keyword == option::discard || keyword == option::squawk) {
    output = keyword == option::discard ? "/dev/null" : "";
    squawk = keyword == option::squawk;
    text = strip_blanks(text.substr(first.size()));
    first = text.substr(0, text.find_first_of(" \t"));
  }
  if (first.empty() || !runnable(first)) {
    if (first.empty()) printmsg(msg::word_not_in_voc, first);
    return -1;
  }
  const PhantomLogon split = phantom_logon(text);
  if (!split.user.empty() && getuid() != 0) {
    warning(msg::phantom_user_refused, split.user);
    return -1;
  }
  if (output.empty()) {
    const std::optional<std::string> record = output_record(first, squawk);
    if (!record) return -1;
    output = *record;
  }
  return phantom_start(output, phantom_program(), split.sentence, split.user, split.password);
}

int verb_PHANTOM() { return start_phantom(verb_rest().value_or(STR())) < 0 ? -1 : 0; }

int verb_JOBS() { return list_jobs(); }

const VerbRows phantom_verbs{{
    {33, "JOBS", verb_JOBS},
    {48, "PHANTOM", verb_PHANTOM},
}};

}  // namespace

PhantomLogon phantom_logon(STR text) {
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '\\') {
      quote = c;
      continue;
    }
    if (c != ' ' || i + 3 >= text.size() || text[i + 1] != '-' ||
        (text[i + 2] != 'U' && text[i + 2] != 'u') || text[i + 3] != ' ')
      continue;
    PhantomLogon split{std::string(text.substr(0, i)), {}, {}};
    STR rest = text.substr(i + 4);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    const std::size_t end = std::min(rest.size(), rest.find_first_of(" \t"));
    split.user = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    split.password = std::string(rest);
    return split;
  }
  return {std::string(text), {}, {}};
}

void phantom_next_name(std::string& name, std::size_t seconds_end, std::size_t& at) {
  for (;;) {
    const char c = name[at];
    const bool separator = c == '.' || c == '/' || c == '\\';
    if (!separator) ++name[at];
    at = at == 0 ? seconds_end : at - 1;
    if (!separator) return;
  }
}

int list_jobs() {
  for (const Job& listed : jobs()) {
    // The list is this process's own; polling marks the jobs that have ended.
    Job& job = const_cast<Job&>(listed);
    job_wait(job);
    if (!job.finished) printmsg(msg::job_running, job.pid, job.text);
  }
  return 0;
}

int phantom_sentence_start() { return start_phantom(verb_rest().value_or(STR())); }

int phantom_sentence_start_str(const char* sentence) { return start_phantom(sentence ? sentence : ""); }

int jobcheck() {
  job_report_finished();
  return 0;
}

}  // namespace kestrune
