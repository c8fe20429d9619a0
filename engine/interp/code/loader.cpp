// Loading programs. Every program is checked before it may run; object files are kept in a
// cache by path, reloaded when the file changes, and dropped once idle when the cache passes its
// size limit.
#include "interp/code/loader.h"

#include <algorithm>
#include <list>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "base/numbers/number.h"
#include "base/process/file_text.h"
#include "base/records/dynamic_array.h"
#include "interp/code/gci.h"
#include "interp/code/object_codec.h"
#include "interp/code/verify.h"
#include "os/file.h"
#include "platform/home.h"

namespace kestrune {

std::size_t program_cache_limit = 0;

namespace {

struct CachedProgram {
  std::string path;
  std::uint64_t inode = 0;
  std::int64_t modified = 0;
  std::int64_t size = 0;
  ProgramRef program;
};

// Most recently used first.
std::list<CachedProgram>& cache() {
  static std::list<CachedProgram> programs;
  return programs;
}

std::size_t program_bytes(const Program& p) {
  std::size_t bytes = sizeof(Program) + p.code.size() * 2 + p.constants.size() * sizeof(VAR);
  for (const VAR& c : p.constants) bytes += c.string().size();
  return bytes;
}

bool idle(const CachedProgram& entry) { return entry.program.use_count() == 1; }

// Unloads idle programs, least recently used first, while the cache holds more than its limit.
void trim_cache() {
  if (program_cache_limit == 0) return;
  std::size_t held = 0;
  for (const CachedProgram& entry : cache()) held += program_bytes(*entry.program);
  for (auto it = cache().end(); held > program_cache_limit && it != cache().begin();) {
    --it;
    if (!idle(*it)) continue;
    held -= program_bytes(*it->program);
    it = cache().erase(it);
  }
}

std::optional<std::string> verify_problem(const Program& program) { return verify_program(program); }

bool is_catalogue_name(STR name) { return !name.empty() && STR("*-!$").find(name[0]) != STR::npos; }

}  // namespace

ProgramRef load_checked(Program program) {
  if (std::optional<std::string> problem = verify_problem(program)) {
    warning(msg::object_code_damaged, program.name, *problem);
    return nullptr;
  }
  return std::make_shared<const Program>(std::move(program));
}

ProgramRef load_program_file(STR object_path, STR directory, STR name) {
  (void)directory;  // the program's own directory; the object path already leads to the file
  const std::string path(object_path);
  os::FileInfo info;
  if (!os::path_info(path, info).ok() || info.is_directory) {
    warning(msg::program_not_found, name);
    return nullptr;
  }
  for (auto it = cache().begin(); it != cache().end(); ++it) {
    if (it->path != path) continue;
    if (it->inode == info.inode && it->modified == info.modified && it->size == info.size) {
      cache().splice(cache().begin(), cache(), it);
      return it->program;
    }
    cache().erase(it);  // compiled again since: levels running the old code keep it
    break;
  }
  const std::optional<std::string> bytes = read_file_text(path);
  if (!bytes) {
    warning(msg::program_not_found, name);
    return nullptr;
  }
  if (bytes->size() < 4 || bytes->compare(0, 4, "KOBJ") != 0) {
    warning(msg::not_object_code, name);
    return nullptr;
  }
  Decoded<Program> decoded = decode_object_file(*bytes);
  if (const CodecProblem* problem = std::get_if<CodecProblem>(&decoded)) {
    warning(msg::object_code_damaged, name, problem->what);
    return nullptr;
  }
  Program& program = std::get<Program>(decoded);
  if (program.name.empty()) program.name.assign(name);
  ProgramRef loaded = load_checked(std::move(program));
  if (loaded == nullptr) return nullptr;
  cache().push_front({path, info.inode, info.modified, info.size, loaded});
  trim_cache();
  return loaded;
}

int read_catalog_program(STR name, std::string& object_path, std::string& directory, int& kind) {
  STR bare = name.substr(0, std::min<std::size_t>(name.size(), 63));
  if (is_catalogue_name(bare)) bare.remove_prefix(1);
  if (bare.empty() || bare.find('/') != STR::npos || bare == "." || bare == "..") return 1;
  const std::optional<std::string_view> home = getzehome(0);
  if (!home || home->empty()) return 1;
  directory = std::string(*home) + "/catdir";
  object_path = directory + "/" + std::string(bare);
  os::FileInfo info;
  if (!os::path_info(object_path, info).ok() || info.is_directory) return 1;
  kind = 1;
  return 0;
}

int loadsub(STR name, std::optional<STR> directory, ProgramRef& program, int& kind) {
  program = nullptr;
  if (findgci(name) != 0) {
    kind = 2;
    return 0;
  }
  std::string path, dir;
  if (directory && !is_catalogue_name(name)) {
    if (name.find('/') != STR::npos) {
      warning(msg::program_not_found, name);
      return msg::program_not_found.number;
    }
    dir.assign(*directory);
    path = dir + "/" + std::string(name);
  } else if (read_catalog_program(name, path, dir, kind) != 0) {
    warning(msg::program_not_found, name);
    return msg::program_not_found.number;
  }
  kind = 1;
  program = load_program_file(path, dir, name);
  return program ? 0 : msg::program_not_found.number;
}

ProgramRef loaditype(STR record, int* status) {
  auto fail = [&](int number) -> ProgramRef {
    if (status) *status = number;
    return nullptr;
  };
  if (record.empty() || (record[0] != 'I' && record[0] != 'i')) return fail(msg::not_object_code.number);
  std::size_t at = 0;
  for (int marks = 0; marks < itype_stamp_field; ++marks) {
    at = record.find(mark::field, at);
    if (at == STR::npos) return fail(msg::itype_has_no_code.number);
    ++at;
  }
  const std::uint32_t stamp =
      static_cast<std::uint32_t>(STRtoi(dyn_extract(record, itype_stamp_field, 1, 0)));
  if ((stamp >> 16) != itype_magic) return fail(msg::itype_has_no_code.number);
  if ((stamp & 0xFFFF) < itype_revision) return fail(msg::compiler_too_old.number);
  Decoded<Program> decoded = decode_itype_code(record.substr(at));
  if (std::holds_alternative<CodecProblem>(decoded)) return fail(msg::object_code_damaged.number);
  Program& program = std::get<Program>(decoded);
  if (verify_problem(program)) return fail(msg::object_code_damaged.number);
  // The item's own count of CALC accumulators, where the dictionary keeps it.
  const std::string accumulators = dyn_extract(record, itype_accumulator_field, 2, 0);
  if (!accumulators.empty())
    program.accumulators = static_cast<std::uint16_t>(std::clamp(STRtoi(accumulators), 0, 0xFFFF));
  if (status) *status = 0;
  return std::make_shared<const Program>(std::move(program));
}

namespace {
ProgramReleaseHook release_hook = nullptr;
}

void set_program_release_hook(ProgramReleaseHook hook) { release_hook = hook; }

int get_catprg_info(STR name, CataloguedHeader& header) {
  std::string path, directory;
  int kind = 0;
  if (read_catalog_program(name, path, directory, kind) != 0) return -1;
  const os::Result opened = os::open_file(path, {});
  if (!opened.ok()) return -1;
  const int fd = static_cast<int>(opened.value);
  constexpr std::size_t catalogue_header = 40, object_header = 84;
  char bytes[catalogue_header + object_header];
  const os::Result read = os::read_at(fd, std::span<char>(bytes, sizeof bytes), 0);
  (void)os::close_file(fd);
  if (!read.ok() || read.value < static_cast<std::int64_t>(sizeof bytes)) return -1;
  const auto word16 = [&](std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(bytes[at]) |
                            (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  const char* object = bytes + catalogue_header;
  header.magic = word16(catalogue_header);
  header.arguments = word16(catalogue_header + 10);
  header.stamp = 0;
  for (int i = 3; i >= 0; --i)
    header.stamp = (header.stamp << 8) | static_cast<unsigned char>(object[48 + i]);
  return 0;
}

void unloadprog(const ProgramRef& program) {
  if (program && release_hook) release_hook(program);
  for (auto it = cache().begin(); it != cache().end();) {
    // The caller's reference and the cache's: nothing else runs or holds it.
    const bool match =
        program == nullptr ? idle(*it) : it->program == program && it->program.use_count() <= 2;
    it = match ? cache().erase(it) : std::next(it);
  }
}

std::size_t loaded_program_count() { return cache().size(); }

}  // namespace kestrune
