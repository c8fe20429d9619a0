#include "command/accounts/account_maker.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/records/dynamic_array.h"
#include "base/text/strings.h"
#include "command/accounts/shipped_dictionaries.h"
#include "ddl/catalog.h"
#include "file/access/accounts.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"
#include "os/file.h"
#include "os/files/directory.h"
#include "os/files/path_access.h"
#include "platform/session/logon.h"

namespace kestrune {

namespace {

constexpr std::string_view home_mark = "{HOME}";
constexpr int account_path_field = 11;

std::string upper(STR text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

/// `path` joined to `home` when it names a place in the installation, else to `directory`.
std::string placed(STR path, STR home, STR directory) {
  if (path.starts_with(home_mark)) return std::string(home) + std::string(path.substr(home_mark.size()));
  return std::string(directory) + "/" + std::string(path);
}

/// The dictionary entry of the record id, as every new dictionary holds it.
std::string id_descriptor(STR file_name) {
  const char fm = mark::field;
  return std::string("D") + fm + "0" + fm + fm + std::string(file_name) + fm + "10L" + fm + "S";
}

/// What one making has made so far, removed again, newest first, unless it is kept.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    if (kept_) return;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (it->directory) {
        (void)os::remove_directory(it->path);
      } else {
        remove_new_file(it->path);
      }
    }
  }
  void file(std::string path) { made_.push_back({std::move(path), false}); }
  void directory(std::string path) { made_.push_back({std::move(path), true}); }
  void keep() { kept_ = true; }

 private:
  struct Made {
    std::string path;
    bool directory;
  };
  std::vector<Made> made_;
  bool kept_ = false;
};

bool make_file(const std::string& path, int type, Undo& undo) {
  NewFile wanted;
  wanted.type = type;
  if (do_mkdb(path, wanted) != 0) return false;
  undo.file(path);
  return true;
}

/// Writes records into the file at `path`; false after a message.
template <typename Each>
bool write_records(const std::string& path, Each&& each) {
  int status = 0;
  const OwnedFile file = OwnedFile::open(path, status, 0);
  if (!file) {
    warning(msg::account_cannot_open, path, status);
    return false;
  }
  bool written = true;
  each([&](STR key, STR record) {
    if (!written) return;
    if (DBwrite(*file, key, record, 0, status) != WriteResult::written) {
      warning(msg::account_cannot_write, key, path);
      written = false;
    }
  });
  return written;
}

bool write_one(const std::string& path, STR key, STR record) {
  return write_records(path, [&](auto&& put) { put(key, record); });
}

/// The name a file is known by: the last part of its path.
STR file_name_of(STR path) {
  const std::size_t slash = path.rfind('/');
  return slash == STR::npos ? path : path.substr(slash + 1);
}

/// Writes the records that the dictionary at `path` ships with; true when it ships none.
bool write_shipped_records(const std::string& path) {
  const ShippedDictionary* shipped = shipped_dictionary(file_name_of(path));
  if (!shipped) return true;
  return write_records(path, [&](auto&& put) {
    for (const auto& [key, record] : shipped->records) put(key, record);
  });
}

/// A dictionary holding the entry of the record id, or the records it ships with.
bool make_dictionary(const std::string& path, STR file_name, Undo& undo) {
  if (!make_file(path, 30, undo)) return false;
  if (shipped_dictionary(file_name_of(path))) return write_shipped_records(path);
  return write_one(path, "@ID", id_descriptor(file_name));
}

/// The data file of `shipped` and its dictionary, placed in `home` or `directory`.
bool make_shipped_file(const ShippedFile& shipped, STR home, STR directory, Undo& undo) {
  const std::string data = placed(shipped.data_path, home, directory);
  if (shipped.multi_level) {
    const os::Result made = os::make_directory(data, 0777);
    if (!made.ok()) {
      warning(msg::account_cannot_make_directory, data, os::error_text(made.error));
      return false;
    }
    undo.directory(data);
    for (STR part : shipped.parts)
      if (!make_file(data + "/" + std::string(part), shipped.type, undo)) return false;
  } else if (!make_file(data, shipped.type, undo)) {
    return false;
  }
  // A file that is its own dictionary (DICT.DICT) holds the records it ships with.
  if (shipped.dict_path.empty() || shipped.dict_path == shipped.data_path) return write_shipped_records(data);
  return make_dictionary(placed(shipped.dict_path, home, directory), shipped.name, undo);
}

bool write_vocabulary(const std::string& path, const VocabularyFlavour& flavour, STR home) {
  return write_records(path, [&](auto&& put) {
    for (const VocabularyRecord& record : flavour.records) put(record.id, vocabulary_text(record, home));
  });
}

/// 0 when `path` does not exist, 1 when it is an empty directory, -1 (after a message) otherwise.
int directory_state(const std::string& path) {
  os::FileInfo info;
  const os::Result found = os::path_info(path, info);
  if (!found.ok() && found.error == ENOENT) return 0;
  std::vector<std::string> names;
  if (found.ok() && info.is_directory && os::list_directory(path, names).ok() && names.empty()) return 1;
  warning(msg::account_directory_in_use, path);
  return -1;
}

/// Makes `path` and its missing parents, recording each one made.
bool make_directories(const std::string& path, Undo& undo) {
  std::vector<std::string> missing;
  for (std::string at = path; !at.empty() && at != "/";) {
    os::FileInfo info;
    if (os::path_info(at, info).ok()) break;
    missing.push_back(at);
    const std::size_t slash = at.find_last_of('/');
    at = slash == std::string::npos ? std::string() : at.substr(0, slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const os::Result made = os::make_directory(*it, 0777);
    if (!made.ok()) {
      warning(msg::account_cannot_make_directory, *it, os::error_text(made.error));
      return false;
    }
    undo.directory(*it);
  }
  return true;
}

bool usable_name(STR name) {
  return !name.empty() && name.find_first_of(std::string_view(" \t/\0\xFF\xFE\xFD\xFC\xFB", 9)) == STR::npos;
}

/// `path` made absolute against the current directory; nothing when that cannot be known.
std::optional<std::string> absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  const std::optional<std::string> here = os::current_directory();
  if (!here) return std::nullopt;
  return *here + "/" + path;
}

/// The account list of `home`, made when it is missing. Nothing after a message.
std::optional<std::string> account_list_path(const std::string& home) {
  const std::string path = home + "/" + account_list;
  os::FileInfo info;
  const os::Result found = os::path_info(path, info);
  if (found.ok()) return path;
  NewFile wanted;
  wanted.type = 30;
  if (found.error != ENOENT || do_mkdb(path, wanted) != 0) return std::nullopt;
  return path;
}

bool sql_catalog_present(const std::string& home) {
  os::FileInfo info;
  return os::path_info(ddl::catalog_directory(home) + "/" + ddl::ze_schema, info).ok();
}

}  // namespace

const VocabularyFlavour* find_vocabulary_flavour(STR name) {
  std::string wanted = upper(name);
  if (wanted == "IDEAL") wanted = "NEWACC";
  if (wanted == "PI/OPEN") wanted = "PIOPEN";
  for (const VocabularyFlavour& flavour : vocabulary_flavours())
    if (flavour.name == wanted) return &flavour;
  return nullptr;
}

std::string vocabulary_text(const VocabularyRecord& record, STR home) {
  std::string text(record.record);
  for (std::size_t at = text.find(home_mark); at != std::string::npos;
       at = text.find(home_mark, at + home.size()))
    text.replace(at, home_mark.size(), home);
  return text;
}

int make_account(const std::string& home, const std::string& name, const std::string& directory,
                 const VocabularyFlavour& flavour) {
  if (!usable_name(name)) {
    warning(msg::account_bad_name, name);
    return -1;
  }
  const std::optional<std::string> list = account_list_path(home);
  if (!list) return -1;
  if (const std::optional<std::string> there = registered_account(home, name)) {
    warning(msg::account_exists, name, *there);
    return -1;
  }
  const std::optional<std::string> absolute_place = absolute(directory);
  if (!absolute_place) {
    warning(msg::account_cannot_make_directory, directory, os::error_text(ENOENT));
    return -1;
  }
  const std::string& place = *absolute_place;
  const int state = directory_state(place);
  if (state < 0) return -1;
  // The account's files are dynamic files, which split as they grow only with the file
  // organisations in place: a program that makes an installation has not started a process
  // that would have put them there, and a VOC of one group is walked whole by every read.
  plug_file_organisations();
  Undo undo;
  if (state == 0 && !make_directories(place, undo)) return -1;
  const std::string voc = place + "/VOC";
  if (!make_file(voc, 30, undo) || !write_vocabulary(voc, flavour, home)) return -1;
  for (const ShippedFile& shipped : shipped_files()) {
    if (shipped.data_path.starts_with(home_mark)) continue;
    if (shipped.type == 0) {
      if (!make_dictionary(place + "/" + std::string(shipped.dict_path), shipped.name, undo)) return -1;
    } else if (!make_shipped_file(shipped, home, place, undo)) {
      return -1;
    }
  }
  // Where the installation has an SQL catalog, the account is a schema of it, owned by whoever
  // makes the account.
  if (sql_catalog_present(home) && ddl::register_schema(home, name, place, DBget_auth_id()) != 0) return -1;
  std::string entry(account_path_field - 1, static_cast<char>(mark::field));
  entry += place;
  if (!write_one(*list, name, entry)) return -1;
  undo.keep();
  return 0;
}

int make_installation_files(const std::string& directory, const std::string& home) {
  Undo undo;
  for (const ShippedFile& shipped : shipped_files()) {
    if (!shipped.data_path.starts_with(home_mark)) continue;
    if (!make_shipped_file(shipped, directory, directory, undo)) return -1;
    if (shipped.name != "NEWACC") continue;
    const std::string templates = placed(shipped.data_path, directory, directory);
    for (const VocabularyFlavour& flavour : vocabulary_flavours())
      if (!write_vocabulary(templates + "/" + std::string(flavour.name), flavour, home)) return -1;
  }
  NewFile wanted;
  wanted.type = 30;
  const std::string list = directory + "/" + account_list;
  if (do_mkdb(list, wanted) != 0) return -1;
  undo.keep();
  return 0;
}

}  // namespace kestrune
