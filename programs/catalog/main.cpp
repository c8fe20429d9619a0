// catalog: the catalogue program that the CATALOG verb runs in the account's directory.
//
//   catalog [-F] [-X] [-L [-C]] FORMAT (-N | -S LISTFILE) WHO [CATALOGUE] OBJECTFILE [PROGRAM...]
//
// For each program it reads the object record from the object file and catalogues it: with -L
// as a verb record of the account's VOC that runs the object record (dispatch B), else as a copy
// of the object record in <home>/catdir/<name>, where the engine looks catalogued programs up. An
// entry that exists is replaced with -F and otherwise left as it is, and reported. The names are
// the programs' own; in the INFORMATION format (-INFORMATION.FORMAT) outside a list (-N) the
// entry is CATALOGUE, without its leading catalogue mark in catdir. -S names a file of program
// names, one a line. -X and -C change nothing here: the catalogue keeps no cross-reference and no
// second form of an entry. -GCI is answered: no catalogue of GCI routines is kept.
//
// Exit status 0 when every program was catalogued, 1 otherwise, 2 for arguments it cannot read.

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "platform/home.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

struct Arguments {
  bool force = false, local = false, gci = false, information = false;
  std::optional<std::string> list_file;
  std::string who, catalogue, object_file;
  std::vector<std::string> programs;
};

std::optional<Arguments> parse(const std::vector<std::string>& args) {
  Arguments a;
  std::size_t at = 0;
  bool names_given = false;
  for (; at < args.size(); ++at) {
    const std::string& word = args[at];
    if (word == "-F") {
      a.force = true;
    } else if (word == "-L") {
      a.local = true;
    } else if (word == "-X" || word == "-C" || word == "-PICK.FORMAT" || word == "-REALITY.FORMAT") {
    } else if (word == "-INFORMATION.FORMAT") {
      a.information = true;
    } else if (word == "-GCI") {
      a.gci = true;
    } else if (word == "-N") {
      names_given = true;
      ++at;
      break;
    } else if (word == "-S" && at + 1 < args.size()) {
      a.list_file = args[at + 1];
      at += 2;
      break;
    } else {
      return std::nullopt;
    }
  }
  if (!names_given && !a.list_file) return std::nullopt;
  if (at >= args.size()) return std::nullopt;
  a.who = args[at++];
  if ((a.information && names_given) || a.gci) {
    if (at >= args.size()) return std::nullopt;
    a.catalogue = args[at++];
  }
  if (a.gci) return a;
  if (at >= args.size()) return std::nullopt;
  a.object_file = args[at++];
  a.programs.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  return a;
}

// The program names of a list file: one a line, each up to a value mark.
std::vector<std::string> listed_names(const std::string& path, bool& readable) {
  std::vector<std::string> names;
  std::ifstream in(path, std::ios::binary);
  readable = static_cast<bool>(in);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, line.find(mark::value));
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// A name that can be a file in a directory.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::optional<std::string> read_object(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.compare(0, 4, "KOBJ") != 0) return std::nullopt;
  return bytes;
}

enum class Written { done, exists, failed };

Written into_voc(const std::string& entry, const std::string& object_path, bool force) {
  int status = 0;
  const OwnedFile voc = OwnedFile::open("VOC", status, 0);
  if (!voc) {
    std::fprintf(stderr, "catalog: this directory has no VOC that can be opened (status %d)\n", status);
    return Written::failed;
  }
  (void)DBread(*voc, entry, status);
  if (status == read_status::found && !force) return Written::exists;
  const char fm = mark::field;
  const std::string record = std::string("V") + fm + object_path + fm + "B";
  const WriteResult written = DBwrite(*voc, entry, record, 0, status);
  return written == WriteResult::written ? Written::done : Written::failed;
}

Written into_catdir(const std::string& entry, const std::string& bytes, bool force) {
  const std::optional<std::string_view> home = getzehome(0);
  if (!home) {
    std::fprintf(stderr, "catalog: the engine home is unknown, so there is no catalogue directory\n");
    return Written::failed;
  }
  const std::string directory = std::string(*home) + "/catdir";
  if (const os::Result made = os::make_directory(directory, 0770); !made.ok() && made.error != EEXIST)
    return Written::failed;
  const std::string target = directory + "/" + entry;
  os::FileInfo info;
  if (os::path_info(target, info).ok() && !force) return Written::exists;
  // Written aside and renamed in, so that a process loading the entry never reads half of it.
  const std::string temporary = directory + "/." + entry + ".new";
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  const os::Result opened = os::open_file(temporary, options);
  if (!opened.ok()) return Written::failed;
  const os::Result wrote = os::write_all(static_cast<int>(opened.value), bytes);
  (void)os::close_file(static_cast<int>(opened.value));
  if (!wrote.ok() || !os::rename_file(temporary, target).ok()) {
    (void)os::remove_file(temporary);
    return Written::failed;
  }
  return Written::done;
}

bool catalogue_one(const Arguments& a, const std::string& program, std::string entry) {
  if (a.local) {
    if (entry.empty()) entry = program;
  } else if (!entry.empty() && std::string("!$*-").find(entry[0]) != std::string::npos) {
    entry.erase(0, 1);
  } else if (entry.empty()) {
    entry = program;
  }
  if (!plain_name(program) || !plain_name(entry)) {
    std::printf("%s cannot be catalogued: the name cannot name a program.\n", program.c_str());
    return false;
  }
  const std::string object_path = a.object_file + "/" + program;
  const std::optional<std::string> bytes = read_object(object_path);
  if (!bytes) {
    std::printf("%s is not object code in %s.\n", program.c_str(), a.object_file.c_str());
    return false;
  }
  const Written written =
      a.local ? into_voc(entry, object_path, a.force) : into_catdir(entry, *bytes, a.force);
  switch (written) {
    case Written::done:
      std::printf("%s catalogued %s %s.\n", program.c_str(), a.local ? "in the VOC as" : "as", entry.c_str());
      return true;
    case Written::exists:
      std::printf("%s is catalogued already and is left as it is; -F replaces it.\n", entry.c_str());
      return false;
    case Written::failed: std::printf("%s could not be catalogued.\n", program.c_str()); return false;
  }
  return false;
}

int run(const Arguments& a) {
  if (a.gci) {
    std::printf("No catalogue of GCI routines is kept: GCI routines are the engine's own.\n");
    return 1;
  }
  std::vector<std::string> programs = a.programs;
  if (a.list_file) {
    bool readable = false;
    programs = listed_names(*a.list_file, readable);
    if (!readable) {
      std::fprintf(stderr, "catalog: the list %s cannot be read\n", a.list_file->c_str());
      return 1;
    }
  }
  bool all = true;
  const bool named = a.information && !a.list_file;
  for (const std::string& program : programs)
    all = catalogue_one(a, program, named ? a.catalogue : "") && all;
  return all ? 0 : 1;
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<kestrune::Arguments> arguments = kestrune::parse(args);
  if (!arguments) {
    std::fprintf(stderr,
                 "usage: catalog [-F] [-X] [-L [-C]] FORMAT (-N | -S LISTFILE) WHO [CATALOGUE] OBJECTFILE "
                 "[PROGRAM...]\n");
    return 2;
  }
  kestrune::os::use_engine_file_modes();
  // Within an installation the file layer's shared state is joined, as the VOC's other writers do.
  const bool attached =
      kestrune::getzehome(1).has_value() && kestrune::library_attach() == kestrune::AttachStatus::ok;
  const int rc = kestrune::run(*arguments);
  if (attached) kestrune::library_detach();
  return rc;
}
