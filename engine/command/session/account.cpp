#include "command/session/account.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/paths/paths.h"
#include "base/values/at_variables.h"
#include "command/session/session.h"
#include "command/session/words.h"
#include "device/print_channel.h"
#include "file/access/accounts.h"
#include "file/header.h"
#include "file/open/open.h"
#include "interp/machine/common.h"
#include "interp/machine/level.h"
#include "nls/session/map_walk.h"
#include "nls/session/session.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "os/files/working_directory.h"
#include "platform/home.h"
#include "record/select/file_select.h"
#include "record/select/select.h"

namespace kestrune {

std::optional<std::string> logto_name;
int login_disabled = 0;

std::string path_absolute(std::string path, STR dir) {
  if (is_absolute_path(path)) return path;
  return std::string(dir) + "/" + path;
}

void file_path_absolute(VAR& variable, STR dir) {
  if (variable.type() == VarType::array) {
    if (VarArray* array = variable.array())
      for (VAR& element : array->elements) file_path_absolute(element, dir);
    return;
  }
  // Every kind of handle says for itself which paths it holds (most hold none).
  if (variable.handle()) variable.handle()->make_paths_absolute(dir);
}

namespace {

void handle_absolute(FileHandle& handle, STR dir) {
  if (!handle.path().empty() && !is_absolute_path(handle.path()))
    handle.set_path(path_absolute(handle.path(), dir));
}

}  // namespace

void make_held_paths_absolute(STR dir) {
  for (FDESC* file : open_descriptors()) {
    handle_absolute(file->handle, dir);
    if (file->over_handle) handle_absolute(*file->over_handle, dir);
  }
  for (VAR& variable : ATvar) file_path_absolute(variable, dir);
  // The variables of every execution level, running or waiting, and of named COMMON.
  std::vector<const Level*> walked;
  for (Level* first : {Domain, Stack})
    for (Level* level = first; level; level = level->caller) {
      if (std::find(walked.begin(), walked.end(), level) != walked.end()) break;
      walked.push_back(level);
      for (VAR& variable : level->locals) file_path_absolute(variable, dir);
    }
  for (const std::unique_ptr<CommonBlock>& block : named_common_chain)
    for (VAR& variable : block->variables) file_path_absolute(variable, dir);
  for (ChannelEntry& channel : Pctrl)
    if (channel.unit && (channel.unit->flags & pu::in_use) && !channel.unit->path.empty())
      channel.unit->path = path_absolute(channel.unit->path, dir);
}

namespace {

bool holds_our_voc(const std::string& directory) {
  int status = 0;
  const OwnedFile voc = OwnedFile::open(directory + "/VOC", status, 0);
  if (!voc) return false;
  return (voc->magic >> 16) == header_magic;
}

}  // namespace

int change_cwd(bool by_account) {
  const std::string old_dir = Cwd.empty() ? os::current_directory().value_or(".") : Cwd;
  make_held_paths_absolute(old_dir);

  const std::optional<STR> word = verb_word();
  logto_name = word ? std::string(*word) : std::string();
  const std::string& name = *logto_name;
  std::string path = name;
  if (by_account) {
    std::optional<std::string> directory = getacct(name);
    if (!directory) {
      warning(msg::account_unknown, name);
      return -1;
    }
    path = std::move(*directory);
  }
  if (NLSon != 0) {
    int status = 0;
    path = NLSSTRmap(path, NLSos_opmap, &status, map_mode::every_byte);
  }
  os::FileInfo info;
  if (const os::Result found = os::path_info(path, info); !found.ok() || path.empty()) {
    const int error = found.ok() ? ENOENT : found.error;
    if (by_account)
      mwarning(msg::account_path_missing, error, name, path);
    else
      mwarning(msg::path_missing, error, path);
    return -1;
  }
  if (!holds_our_voc(path)) {
    warning(by_account ? msg::account_no_voc : msg::directory_no_voc, name);
    return -1;
  }
  if (const os::Result moved = os::change_directory(path); !moved.ok()) {
    mwarning(msg::directory_not_entered, moved.error, path);
    return -1;
  }
  if (clattach(0) != 0) fatal(msg::voc_not_attached);
  if (by_account) name_attached_account(name);
  str_store(voc_header_load().value_or(std::string()), ATvar[at::schema]);
  return 0;
}

namespace {

namespace fs = std::filesystem;

// The name under which the installation's register holds the account in `directory`.
std::optional<std::string> registered_name_of(STR home, const std::string& directory) {
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(directory, error);
  if (error) return std::nullopt;
  int status = 0;
  const OwnedFile accounts = OwnedFile::open(std::string(home) + "/" + account_list, status, 0);
  if (!accounts) return std::nullopt;
  SELLIST names;
  std::optional<std::string> found;
  if (sselect(*accounts, names, false) == 0) {
    std::string name;
    while (!found && readnext(names, name) == 0) {
      const std::optional<std::string> there = registered_account(home, name);
      if (there && fs::weakly_canonical(*there, error) == wanted && !error) found = name;
    }
  }
  return found;
}

}  // namespace

void name_attached_account(const std::string& named) {
  namespace fs = std::filesystem;
  const std::optional<std::string_view> home = getzehome(1);
  if (named.empty() || !home) return;
  std::error_code ignored;
  const std::optional<std::string> name = fs::is_directory(named, ignored) ? registered_name_of(*home, named)
                                          : registered_account(*home, named)
                                              ? std::optional<std::string>(named)
                                              : std::nullopt;
  if (!name) return;
  str_store(*name, ATvar[at::who]);
  set_session_env();
}

bool is_account_directory(const std::string& dir) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(dir) / "VOC", ignored);
}

std::optional<std::string> missing_installation() {
  const std::string home(getzehome(1).value_or(""));
  std::error_code ignored;
  if (!home.empty() && std::filesystem::is_regular_file(home + "/.zeconfig", ignored)) return std::nullopt;
  const bool named = std::getenv("ZEHOME") && *std::getenv("ZEHOME");
  const std::string where = home.empty() ? std::string("the default place (HOME is not set)") : home;
  return "no Kestrune installation was found in " + where + (named ? "" : " (ZEHOME is not set)") +
         ": set ZEHOME to the directory that zeadmin init made, or make one with zeadmin init DIRECTORY";
}

std::optional<std::string> starting_account(const std::string& named) {
  namespace fs = std::filesystem;
  const fs::path accounts = fs::path(std::string(getzehome(1).value_or(""))) / "accounts";
  std::error_code ignored;
  if (!named.empty()) {
    if (fs::is_directory(named, ignored)) return fs::absolute(named, ignored).string();
    // The installation's register of accounts, which zeadmin account writes, then its own place.
    if (const std::optional<std::string_view> home = getzehome(1))
      if (std::optional<std::string> registered = registered_account(*home, named)) return registered;
    if (fs::is_directory(accounts / named, ignored)) return (accounts / named).string();
    return std::nullopt;
  }
  const fs::path here = fs::current_path(ignored);
  if (is_account_directory(here.string())) return here.string();
  return (accounts / "DEMO").string();
}

}  // namespace kestrune
