#include "base/paths/paths.h"

#include <fmt/format.h>

#include <cerrno>

#include "base/messages/catalogue.h"
#include "base/messages/startup_texts.h"
#include "base/msg.h"
#include "base/process/process_hooks.h"
#include "base/process/terminal_for_program.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "os/shared/shared.h"

namespace kestrune {
namespace {

constexpr std::size_t most_template_xs = 12;
constexpr std::size_t fewest_template_xs = 7;
constexpr int creation_tries = 100;

void print_system_error(STR path, int error) {
  write_standard_error(fmt::format("{}: {}\n", path, os::error_text(error)));
}

// Advances the two letters at the end of `name`; false after "zz".
bool next_letters(std::string& name) {
  char& last = name.back();
  char& before = name[name.size() - 2];
  if (last != 'z') {
    ++last;
    return true;
  }
  last = 'a';
  if (before == 'z') return false;
  ++before;
  return true;
}

// A NUL would end the name the system sees early and name another file.
bool holds_nul(STR text) { return text.find('\0') != STR::npos; }

std::string joined(STR base, STR relative) {
  std::string path(base);
  if (path.empty() || path.back() != '/') path += '/';
  path += relative;
  return path;
}

// Makes each missing directory on the way to the last component of `path`, from `from` on.
MakePath make_directories(const std::string& path, std::size_t from, int mode) {
  for (std::size_t cut = path.find('/', from); cut != std::string::npos; cut = path.find('/', cut + 1)) {
    if (cut == from) continue;
    const std::string directory = process_hooks().os_path(path.substr(0, cut));
    os::FileInfo info;
    const os::Result found = os::path_info(directory, info);
    if (found.ok() && !info.is_directory) {
      write_standard_error(startup_message(msg::path_part_not_directory, directory));
      return MakePath::failed;
    }
    if (found.ok()) continue;
    if (found.error != ENOENT) {
      print_system_error(directory, found.error);
      return MakePath::failed;
    }
    os::Result made = os::make_directory(directory, mode);
    if (made.ok()) made = os::change_mode(directory, mode);
    if (!made.ok()) {
      print_system_error(directory, made.error);
      return MakePath::failed;
    }
  }
  return MakePath::made;
}

}  // namespace

bool is_remote_path(STR path) {
  const std::size_t bang = path.find('!');
  return bang != STR::npos && bang > 0 && bang + 1 < path.size() && path[bang + 1] == '/';
}

bool is_absolute_path(STR path) { return (!path.empty() && path.front() == '/') || is_remote_path(path); }

std::optional<std::string> mktnam(STR name) {
  std::size_t xs = 0;
  while (xs < name.size() && xs < most_template_xs && name[name.size() - 1 - xs] == 'X') ++xs;
  if (xs < fewest_template_xs) return std::nullopt;
  if (holds_nul(name)) return std::nullopt;
  std::string result(name);
  const std::string pid = fmt::format("{:010d}", os::process_id());
  const std::size_t digits = xs - 2;
  result.replace(result.size() - xs, digits, pid.substr(pid.size() - digits));
  result.replace(result.size() - 2, 2, "aa");
  do {
    os::FileInfo info;
    const os::Result found = os::path_info(process_hooks().os_path(result), info);
    if (!found.ok() && found.error == ENOENT) return result;
  } while (next_letters(result));
  return std::nullopt;
}

std::optional<TemporaryFile> create_temporary(STR name) {
  for (int tries = 0; tries < creation_tries; ++tries) {
    const std::optional<std::string> path = mktnam(name);
    if (!path) return std::nullopt;
    const os::Result opened = os::open_file(
        *path,
        os::OpenOptions{.access = os::Access::read_write, .create = true, .exclusive = true, .mode = 0600});
    if (opened.ok()) return TemporaryFile{*path, static_cast<int>(opened.value)};
    if (opened.error != EEXIST) return std::nullopt;  // another process took the name: try again
  }
  return std::nullopt;
}

MakePath mkpath_worker(STR base, STR relative, bool exclusive) {
  if (is_remote_path(base))
    return process_hooks().make_remote_path(base, relative) == 0 ? MakePath::made : MakePath::failed;
  if (holds_nul(base) || holds_nul(relative)) {
    print_system_error(base, EINVAL);
    return MakePath::failed;
  }
  const std::string base_path = process_hooks().os_path(base);
  os::FileInfo info;
  const os::Result found = os::path_info(base_path, info);
  if (!found.ok() || !info.is_directory) {
    print_system_error(base, found.ok() ? ENOTDIR : found.error);
    return MakePath::failed;
  }
  if (!os::can_write(base_path)) {
    write_standard_error(startup_message(msg::path_base_not_writable, base));
    return MakePath::failed;
  }
  const int mode = info.mode;
  const std::string path = joined(base, relative);
  const std::size_t relative_start = path.size() - relative.size();
  if (const MakePath made = make_directories(path, relative_start, mode); made != MakePath::made) return made;
  const int file_mode = mode & 0666;
  const std::string file = process_hooks().os_path(path);
  const os::Result created = os::open_file(file, os::OpenOptions{.access = os::Access::write,
                                                                 .create = true,
                                                                 .exclusive = exclusive,
                                                                 .truncate = true,
                                                                 .mode = file_mode});
  if (!created.ok()) {
    if (exclusive) return created.error == EEXIST ? MakePath::exists : MakePath::failed;
    print_system_error(path, created.error);
    return MakePath::failed;
  }
  (void)os::close_file(static_cast<int>(created.value));
  (void)os::change_mode(file, file_mode);
  return MakePath::made;
}

int mkpath(STR base, STR relative) { return static_cast<int>(mkpath_worker(base, relative, false)); }

int rmpath(STR base, STR relative) {
  if (holds_nul(base) || holds_nul(relative)) return 1;
  ProcessHooks& hooks = process_hooks();
  if (!os::can_write(hooks.os_path(base))) {
    write_standard_error(startup_message(msg::remove_base_not_writable, base));
    return 1;
  }
  std::string path = joined(base, relative);
  const std::size_t relative_start = path.size() - relative.size();
  if (!os::remove_file(hooks.os_path(path)).ok()) return 1;
  // Going up, each directory goes only once it is empty; rmdir refuses one that is not.
  for (std::size_t cut = path.rfind('/'); cut != std::string::npos && cut > relative_start;
       cut = path.rfind('/')) {
    path.resize(cut);
    if (path.back() == '/') continue;
    const os::Result removed = os::remove_directory(hooks.os_path(path));
    if (removed.ok()) continue;
    if (removed.error == ENOTEMPTY || removed.error == EEXIST) return 0;
    if (removed.error != ENOENT) print_system_error(path, removed.error);
    return 1;
  }
  return 0;
}

PathParts basefile(STR path) {
  const std::size_t slash = path.rfind('/');
  if (slash == STR::npos) return {".", std::string(path)};
  if (slash == 0) return {"/", std::string(path.substr(1))};
  STR directory = path.substr(0, slash);
  // "host!/name": the directory of a remote name keeps its separator.
  if (directory.back() == '!') directory = path.substr(0, slash + 1);
  return {std::string(directory), std::string(path.substr(slash + 1))};
}

std::string abspath(STR path, STR base) {
  if (is_absolute_path(path)) return std::string(path);
  std::string result = !base.empty() ? std::string(base) : os::current_directory().value_or("/");
  auto climb = [&result] {
    const std::size_t slash = result.rfind('/');
    result.resize(slash == STR::npos || slash == 0 ? 1 : slash);
    if (slash == STR::npos) result = "/";
  };
  while (!path.empty() && path.front() == '.') {
    if (path == ".") {
      path = {};
    } else if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path == "..") {
      climb();
      path = {};
    } else if (path.starts_with("../")) {
      climb();
      path.remove_prefix(3);
    } else {
      break;  // a name that begins with a dot
    }
  }
  if (path.empty()) return result;
  if (result.empty() || result.back() != '/') result += '/';
  result += path;
  return result;
}

int mkfile(STR name) {
  ProcessHooks& hooks = process_hooks();
  const std::string program = hooks.engine_root() + "/bin/create.file";
  const TerminalForProgram terminal(hooks);
  return hooks.run_program(program, {"NO_P", std::string(name), "1"});
}

}  // namespace kestrune
