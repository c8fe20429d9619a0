// create.file: makes a file of the account in the current directory, with its dictionary and
// its VOC entry.
//
//   create.file NAME [TYPE [MODULUS [SEPARATION]]] [MINIMUM.MODULUS n] [GROUP.SIZE n]
//
// TYPE is 1 or 19 (a directory file), 2 to 18 (a static hashed file) or 30 (a dynamic file, the
// default). For a dynamic file MINIMUM.MODULUS is its modulus and GROUP.SIZE its group size in
// units of 2048 bytes. The data file is NAME, the dictionary D_NAME, a dynamic file holding the
// record @ID. A name that the VOC or the directory already holds is refused, and a file that
// cannot be made whole is removed again with everything made for it.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/str.h"
#include "file/open/create.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "platform/home.h"
#include "platform/segments/system_segment.h"

namespace kestrune {
namespace {

constexpr const char* voc_path = "VOC";

struct Request {
  std::string name;
  NewFile data;
};

std::optional<std::int64_t> number_of(const std::string& text, std::int64_t lowest, std::int64_t highest) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const std::int64_t value = std::stoll(text);
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

/// A name is stored as a path of the account's directory: it must name one entry of it.
bool is_usable_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos &&
         name.find_first_of("\xFF\xFE\xFD\xFC\xFB") == std::string::npos;
}

std::optional<Request> parse(const std::vector<std::string>& args, std::string& problem) {
  Request request;
  std::vector<std::string> positional;
  std::optional<std::int64_t> minimum_modulus, group_size;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string word = upper(args[i]);
    if ((word == "MINIMUM.MODULUS" || word == "GROUP.SIZE") && !positional.empty()) {
      if (i + 1 == args.size()) {
        problem = word + " needs a number";
        return std::nullopt;
      }
      const std::optional<std::int64_t> value =
          number_of(args[++i], 1, word == "GROUP.SIZE" ? 8 : 0x7FFFFFFF);
      if (!value) {
        problem = word + " takes a whole number" + (word == "GROUP.SIZE" ? " from 1 to 8" : " of at least 1");
        return std::nullopt;
      }
      (word == "GROUP.SIZE" ? group_size : minimum_modulus) = value;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.empty() || positional.size() > 4) {
    problem = "give a file name, then at most a type, a modulus and a separation";
    return std::nullopt;
  }
  request.name = positional[0];
  if (!is_usable_name(request.name)) {
    problem = "\"" + request.name + "\" cannot be a file name: it must be one name of this directory";
    return std::nullopt;
  }
  NewFile& data = request.data;
  data.type = 30;
  if (positional.size() > 1) {
    const std::optional<std::int64_t> type = number_of(positional[1], 1, 99);
    if (!type) {
      problem = "\"" + positional[1] + "\" is not a file type";
      return std::nullopt;
    }
    data.type = static_cast<int>(*type);
  }
  if (positional.size() > 2) {
    const std::optional<std::int64_t> modulus = number_of(positional[2], 1, 0x7FFFFFFFFFFF);
    if (!modulus) {
      problem = "the modulus must be a whole number of at least 1";
      return std::nullopt;
    }
    data.modulus = *modulus;
  }
  if (positional.size() > 3) {
    const std::optional<std::int64_t> separation = number_of(positional[3], 1, 0x7FFF);
    if (!separation) {
      problem = "the separation must be a whole number of at least 1";
      return std::nullopt;
    }
    data.separation = static_cast<int>(*separation);
  }
  if ((minimum_modulus || group_size) && data.type != 30) {
    problem = "MINIMUM.MODULUS and GROUP.SIZE are for dynamic files (type 30)";
    return std::nullopt;
  }
  if (minimum_modulus) data.modulus = *minimum_modulus;
  if (group_size) data.separation = static_cast<int>(*group_size * 4);
  // The overflow file of a dynamic file starts with a header area as long as the data file's;
  // only with an even separation is that a whole number of groups.
  if (data.type == 30 && data.separation % 2 != 0) {
    problem = "a dynamic file's separation must be even";
    return std::nullopt;
  }
  return request;
}

std::string dictionary_path(const std::string& name) { return "D_" + name; }

/// 0 when nothing is at `path`, 1 when something is, -1 (after a message) when that cannot be told.
int path_taken(const std::string& path) {
  os::FileInfo info;
  const os::Result found = os::path_info(path, info);
  if (found.ok()) return 1;
  if (found.error == ENOENT) return 0;
  std::fprintf(stderr, "create.file: cannot examine %s: %s\n", path.c_str(),
               os::error_text(found.error).c_str());
  return -1;
}

/// The dictionary entry of the record id.
std::string id_descriptor(const std::string& name) {
  const char fm = mark::field;
  return std::string("D") + fm + "0" + fm + fm + name + fm + "10L" + fm + "S";
}

/// Writes one record into the file at `path`; false after a message.
bool write_one(const std::string& path, STR key, STR record) {
  int status = 0;
  OwnedFile file = OwnedFile::open(path, status, 0);
  if (!file) {
    std::fprintf(stderr, "create.file: cannot open %s (status %d)\n", path.c_str(), status);
    return false;
  }
  const WriteResult written = DBwrite(*file, key, record, 0, status);
  file.close();
  if (written != WriteResult::written) {
    std::fprintf(stderr, "create.file: cannot write %.*s into %s\n", static_cast<int>(key.size()), key.data(),
                 path.c_str());
    return false;
  }
  return true;
}

/// 0 when the VOC has no record `name`, 1 when it has, -1 when it cannot be read.
int voc_holds(const std::string& name) {
  int status = 0;
  OwnedFile voc = OwnedFile::open(voc_path, status, 0);
  if (!voc) {
    std::fprintf(stderr, "create.file: this directory has no VOC that can be opened (status %d)\n", status);
    return -1;
  }
  (void)DBread(*voc, name, status);
  voc.close();
  if (status == read_status::found) return 1;
  if (status == read_status::not_found) return 0;
  std::fprintf(stderr, "create.file: the VOC cannot be read (status %d)\n", status);
  return -1;
}

int create(const Request& request) {
  const std::string& name = request.name;
  const std::string dict = dictionary_path(name);
  int taken = voc_holds(name);
  for (const std::string& path : {name, dict})
    if (taken == 0) taken = path_taken(path);
  if (taken < 0) return 1;
  if (taken > 0) {
    std::fprintf(stderr, "create.file: %s exists already\n", name.c_str());
    return 1;
  }
  if (do_mkdb(name, request.data) != 0) return 1;
  NewFile dict_spec;
  dict_spec.type = 30;
  const char fm = mark::field;
  const std::string voc_record = std::string("F") + fm + name + fm + dict;
  const bool made = do_mkdb(dict, dict_spec) == 0 && write_one(dict, "@ID", id_descriptor(name)) &&
                    write_one(voc_path, name, voc_record);
  if (!made) {
    remove_new_file(dict);
    remove_new_file(name);
    return 1;
  }
  std::printf("Made the file %s (type %d) and its dictionary %s.\n", name.c_str(), request.data.type,
              dict.c_str());
  return 0;
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  // Word 0 is the name the program was started by: create.file, CREATE.FILE, NO_P or NO_PLONG.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string problem;
  const std::optional<kestrune::Request> request = kestrune::parse(args, problem);
  if (!request) {
    std::fprintf(stderr, "create.file: %s\n", problem.c_str());
    std::fprintf(
        stderr, "usage: create.file NAME [TYPE [MODULUS [SEPARATION]]] [MINIMUM.MODULUS n] [GROUP.SIZE n]\n");
    return 2;
  }
  kestrune::os::use_engine_file_modes();  // a file of the installation: its owner's and group's only
  // Within an installation the file layer's shared state is joined, so that the VOC entry is
  // counted where the installation's other processes count the VOC's space; without one the
  // program works on its own.
  const bool attached =
      kestrune::getzehome(1).has_value() && kestrune::library_attach() == kestrune::AttachStatus::ok;
  const int rc = kestrune::create(*request);
  if (attached) kestrune::library_detach();
  return rc;
}
