#include "host/service/install.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "command/accounts/account_maker.h"
#include "ddl/catalog.h"
#include "device/terminfo.h"
#include "nls/segment/install.h"
#include "os/file.h"
#include "os/files/path_access.h"
#include "os/process/process.h"
#include "os/process_ids.h"
#include "os/shared/shared.h"
#include "platform/config.h"
#include "platform/home.h"
#include "sqlcat/state.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Why a step failed: the path and the OS error.
struct Failure {
  std::string path;
  int error;
};

std::optional<Failure> write_file(const std::string& path, std::string_view bytes, int mode) {
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.exclusive = true;
  options.mode = mode;
  const os::Result opened = os::open_file(path, options);
  if (!opened.ok()) return Failure{path, opened.error};
  const int fd = static_cast<int>(opened.value);
  os::Result done = os::write_at(fd, std::span<const char>(bytes.data(), bytes.size()), 0);
  if (done.ok()) done = os::sync_file(fd);
  os::close_file(fd);
  if (!done.ok()) return Failure{path, done.error};
  return std::nullopt;
}

std::optional<Failure> read_file(const std::string& path, std::string& bytes) {
  const os::Result opened = os::open_file(path, os::OpenOptions{});
  if (!opened.ok()) return Failure{path, opened.error};
  const int fd = static_cast<int>(opened.value);
  os::FileInfo info;
  os::Result done = os::file_info(fd, info);
  if (done.ok()) {
    bytes.resize(static_cast<std::size_t>(info.size));
    done = os::read_at(fd, std::span<char>(bytes.data(), bytes.size()), 0);
  }
  os::close_file(fd);
  if (!done.ok()) return Failure{path, done.error};
  return std::nullopt;
}

std::optional<Failure> make_dir(const std::string& path, int mode) {
  const os::Result made = os::make_directory(path, mode);
  if (!made.ok()) return Failure{path, made.error};
  return std::nullopt;
}

// The directory that holds the generated catalogues: beside the program in the build tree,
// or the installed share directory.
std::optional<std::string> catalogue_directory() {
  const fs::path program = os::executable_path();
  if (program.empty()) return std::nullopt;
  const fs::path bin = program.parent_path();
  for (const fs::path& candidate : {bin / ".." / "share" / "kestrune", bin / ".." / "generated" / "share"}) {
    std::error_code ignored;
    if (fs::exists(candidate / "msg.text", ignored)) return fs::weakly_canonical(candidate, ignored).string();
  }
  return std::nullopt;
}

// One step of the making of an installation, run in the new directory.
struct Step {
  std::string_view what;
  std::optional<Failure> (*run)(const std::string& home, const std::string& catalogues);
};

std::optional<Failure> write_configuration(const std::string& home, const std::string&) {
  const std::array<char, config_file_size> bytes = encode_config(default_config());
  return write_file(home + "/.zeconfig", std::string_view(bytes.data(), bytes.size()), 0660);
}

std::optional<Failure> copy_catalogue(const std::string& home, const std::string& catalogues,
                                      std::string_view from, std::string_view to) {
  std::string bytes;
  if (auto failed = read_file(catalogues + "/" + std::string(from), bytes)) return failed;
  return write_file(home + "/" + std::string(to), bytes, 0660);
}

std::optional<Failure> install_start_up_messages(const std::string& home, const std::string& catalogues) {
  return copy_catalogue(home, catalogues, "msg.text", "msg.text");
}

// The system catalogue is kept as its generated text table until it can be a hashed file.
std::optional<Failure> install_system_messages(const std::string& home, const std::string& catalogues) {
  return copy_catalogue(home, catalogues, "SYS.MESSAGE.tsv", "SYS.MESSAGE.tsv");
}

std::optional<Failure> make_error_log(const std::string& home, const std::string&) {
  return write_file(home + "/errlog", "", 0660);
}

std::optional<Failure> make_temporary_directory(const std::string& home, const std::string&) {
  // Every user of the installation makes files here; only their owner removes them.
  if (auto failed = make_dir(home + "/ZEtemp", 0770)) return failed;
  if (const os::Result sticky = os::change_mode(home + "/ZEtemp", 01770); !sticky.ok())
    return Failure{home + "/ZEtemp", sticky.error};
  return std::nullopt;
}

// The programs that the engine itself starts from the home's bin: copies of the ones beside the
// program making the installation. Copies, not links: what is written into one home's bin must
// not reach the programs of the build or of other homes.
constexpr std::string_view engine_programs[] = {"catalog", "cdict", "create.file",   "help",
                                                "sdml",    "tsort", "z9orvaneproxy", "zesh"};

// A program of the engine beside this one, or among the helpers.
fs::path engine_program(std::string_view name) {
  std::error_code error;
  const fs::path program = os::executable_path();
  for (const fs::path& directory : {program.parent_path(), fs::path(helper_directory())}) {
    const fs::path candidate = fs::weakly_canonical(directory / std::string(name), error);
    if (!error && fs::exists(candidate, error)) return candidate;
  }
  return {};
}

// The certificate tools run the system's openssl program as <home>/bin/openssl: a link to the
// first one on PATH. An installation without one makes no link; the tools then fail.
std::optional<Failure> link_openssl(const std::string& home) {
  const std::string path = os::get_env("PATH").value_or("/usr/bin:/bin");
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / "openssl";
    start = end + 1;
    std::error_code error;
    if (candidate.is_relative() || !fs::exists(candidate, error)) continue;
    const std::string link = home + "/bin/openssl";
    fs::create_symlink(fs::weakly_canonical(candidate, error), link, error);
    if (error) return Failure{link, error.value()};
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Failure> make_bin(const std::string& home, const std::string&) {
  if (auto failed = make_dir(home + "/bin", 0770)) return failed;
  const fs::path program = os::executable_path();
  if (program.empty()) return std::nullopt;
  for (const std::string_view name : engine_programs) {
    std::error_code error;
    const fs::path beside = engine_program(name);
    if (beside.empty()) continue;
    const std::string copy = home + "/bin/" + std::string(name);
    fs::copy_file(beside, copy, error);
    if (error) return Failure{copy, error.value()};
    // A copy takes the mode of its original; the installation's programs are its users' only.
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, error);
    if (error) return Failure{copy, error.value()};
  }
  if (auto failed = link_openssl(home)) return failed;
  // Installed programs find the engine's library at ../lib beside them; so must their copies.
  // The library is only read, so a link to it will do.
  std::error_code error;
  const fs::path library =
      fs::weakly_canonical(program.parent_path().parent_path() / "lib" / "libkestrune.so", error);
  if (error || !fs::exists(library, error)) return std::nullopt;
  if (auto failed = make_dir(home + "/lib", 0770)) return failed;
  const std::string link = home + "/lib/libkestrune.so";
  fs::create_symlink(library, link, error);
  if (error) return Failure{link, error.value()};
  return std::nullopt;
}

// The shipped character-set maps and the default locale; install_nls names what failed.
std::optional<Failure> install_maps_and_locales(const std::string& home, const std::string& catalogues) {
  if (install_nls(home, catalogues) != 0) return Failure{home + "/nls", EIO};
  return std::nullopt;
}

std::optional<Failure> install_terminal(const std::string& home, const std::string& catalogues) {
  if (const std::optional<std::string> failed = install_terminal_data(home, catalogues))
    return Failure{*failed, EIO};
  return std::nullopt;
}

// The RPC services file, with the lines of the SQL server program and of the remote-file
// server: their TCP ports are ours. Lines already there stay; a service they list keeps its line.
std::optional<Failure> write_rpc_services(const std::string& home, const std::string&) {
  const std::string directory = home + "/pelshared/pelrpc";
  if (auto failed = make_dir(home + "/pelshared", 0755)) return failed;
  if (auto failed = make_dir(directory, 0755)) return failed;
  const std::string path = directory + "/pelrpcservices";
  std::string bytes;
  if (os::FileInfo info; os::path_info(path, info).ok()) {
    if (auto failed = read_file(path, bytes)) return failed;
  } else {
    bytes = "# service  program  hosts  transport  port  other\n";
  }
  // A service is listed when a line, comments cut off, begins with its name.
  auto listed = [&bytes](std::string_view service) {
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      std::string_view line = std::string_view(bytes).substr(start, end - start);
      line = line.substr(0, line.find('#'));
      const std::size_t first = line.find_first_not_of(" \t");
      if (first != std::string_view::npos) {
        line.remove_prefix(first);
        if (line.substr(0, line.find_first_of(" \t")) == service) return true;
      }
      start = end + 1;
    }
    return false;
  };
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  if (!listed("zeserver")) bytes += "zeserver zeserver * TCP 7217 0\n";
  if (!listed("zenet")) bytes += "zenet zenetd * TCP 7218 0\n";
  return write_file(path, bytes, 0644);
}

constexpr Step steps[] = {
    {"configuration", write_configuration},
    {"start-up messages", install_start_up_messages},
    {"system messages", install_system_messages},
    {"error log", make_error_log},
    {"temporary directory", make_temporary_directory},
    {"programs directory", make_bin},
    {"maps and locales", install_maps_and_locales},
    {"terminal descriptions and key bindings", install_terminal},
    {"RPC services", write_rpc_services},
};

std::optional<std::string> refusal(const fs::path& target) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target, error);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() != fs::file_type::directory)
    return fmt::format("{} exists and is not a directory", target.string());
  if (!fs::is_empty(target, error) || error) return fmt::format("{} is not empty", target.string());
  return std::nullopt;
}

// A new directory beside `target`, made exclusively.
std::optional<fs::path> sibling_directory(const fs::path& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = target.parent_path() / fmt::format(".{}.new-{}-{}", target.filename().string(),
                                                                  os::process_id(), attempt);
    const os::Result made = os::make_directory(candidate.string(), 0770);
    if (made.ok()) return candidate;
    if (made.error != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The DEMO account gets its files and records from sentences run through the installation's own
// shell, as a user would type them. A DEMO left empty is said, and the installation stands.
void fill_demo_account(const std::string& home, const std::string& account, const std::string& catalogues,
                       const char* program) {
  const std::string sentences = catalogues + "/demo.sentences";
  const std::string shell = home + "/bin/zesh";
  std::error_code error;
  if (!fs::exists(sentences, error) || !fs::exists(shell, error)) {
    std::fprintf(stderr, "%s: the DEMO account is left empty: %s or %s is missing\n", program,
                 sentences.c_str(), shell.c_str());
    return;
  }
  const os::Result input = os::open_file(sentences, {.access = os::Access::read});
  if (!input.ok()) {
    std::fprintf(stderr, "%s: the DEMO account is left empty: %s: %s\n", program, sentences.c_str(),
                 os::error_text(input.error).c_str());
    return;
  }
  os::SpawnOptions options;
  options.input = static_cast<int>(input.value);
  options.null_output = true;
  options.set_env = {"ZEHOME=" + home};
  options.unset_env = {"KESTRUNE_PROCESS_GROUP", "KESTRUNE_PARENT_PROCESS", "KESTRUNE_CONTROLLING_TERM"};
  const os::Result started = os::spawn(shell, {"zesh", "-a", account}, options);
  static_cast<void>(os::close_file(static_cast<int>(input.value)));
  os::ChildState ended;
  if (started.ok()) {
    do ended = os::wait_child(static_cast<int>(started.value), true);
    while (!ended.ended && ended.error == EINTR);
  }
  if (!started.ok() || !ended.ended || ended.code != 0)
    std::fprintf(stderr, "%s: the sentences of %s did not all run in the DEMO account\n", program,
                 sentences.c_str());
}

// What went wrong, as the user can act on it: a disk without room says so, whatever error the
// call that met it reported.
std::string failure_text(const std::string& where, int error) {
  constexpr std::int64_t room_needed = 1 << 20;
  const std::int64_t room = os::free_bytes(where);
  if (error == ENOSPC || error == EDQUOT || (room >= 0 && room < room_needed))
    return fmt::format("the disk is full ({}: {})", where, os::error_text(error));
  return os::error_text(error);
}

}  // namespace

std::string helper_directory() {
  const fs::path bin = fs::path(os::executable_path()).parent_path();
  std::error_code ignored;
  const fs::path installed = bin.parent_path() / "lib" / "kestrune" / "bin";
  return fs::is_directory(installed, ignored) ? installed.string() : bin.string();
}

int make_installation(const std::string& directory, const char* program) {
  os::use_engine_file_modes();
  std::error_code error;
  const fs::path target = fs::absolute(fs::path(directory).lexically_normal(), error);
  const fs::path clean = target.has_filename() ? target : target.parent_path();
  if (auto refused = refusal(clean)) {
    std::fprintf(stderr, "%s: %s; an installation is made only in a new or empty directory\n", program,
                 refused->c_str());
    return 1;
  }
  const std::optional<std::string> catalogues = catalogue_directory();
  if (!catalogues) {
    std::fprintf(stderr, "%s: the message catalogues (msg.text) are not beside this program\n", program);
    return 1;
  }
  // The directories above it are made as `mkdir -p` would.
  fs::create_directories(clean.parent_path(), error);
  if (error) {
    std::fprintf(stderr, "%s: cannot make %s: %s\n", program, clean.parent_path().c_str(),
                 error.message().c_str());
    return 1;
  }
  const std::optional<fs::path> building = sibling_directory(clean);
  if (!building) {
    std::fprintf(stderr, "%s: cannot make a directory in %s: %s\n", program, clean.parent_path().c_str(),
                 os::error_text(errno).c_str());
    return 1;
  }
  const std::string home = building->string();
  for (const Step& step : steps) {
    if (const std::optional<Failure> failed = step.run(home, *catalogues)) {
      const std::string why =
          failure_text(clean.parent_path().string(), failed->error);  // before the room is freed
      fs::remove_all(*building, error);
      std::fprintf(stderr, "%s: cannot make the %s (%s): %s\n", program, std::string(step.what).c_str(),
                   fs::path(failed->path).filename().c_str(), why.c_str());
      return 1;
    }
  }
  // The shipped files name the installation where it will live, not where it is built.
  if (make_installation_files(home, clean.string()) != 0) {
    fs::remove_all(*building, error);
    std::fprintf(stderr, "%s: cannot make the installation's files\n", program);
    return 1;
  }
  if (const os::Result renamed = os::rename_file(home, clean.string()); !renamed.ok()) {
    fs::remove_all(*building, error);
    std::fprintf(stderr, "%s: cannot put the installation in %s: %s\n", program, clean.c_str(),
                 os::error_text(renamed.error).c_str());
    return 1;
  }
  // The one who installs administers the SQL catalog; every account made from now on is a
  // schema of it.
  const SqlUser installer = current_sql_user();
  if (ddl::make_sql_catalog(clean.string(), ddl::installer_login(installer), installer.auth_id) != 0) {
    fs::remove_all(clean, error);
    std::fprintf(stderr, "%s: cannot make the SQL catalog; nothing was left of the installation\n", program);
    return 1;
  }
  const std::string demo = (clean / "accounts" / "DEMO").string();
  if (make_account(clean.string(), "DEMO", demo, *find_vocabulary_flavour("IDEAL")) != 0) {
    fs::remove_all(clean, error);
    std::fprintf(stderr, "%s: cannot make the DEMO account; nothing was left of the installation\n", program);
    return 1;
  }
  fill_demo_account(clean.string(), demo, *catalogues, program);
  std::printf("Made an installation in %s, with the account DEMO in %s.\n", clean.c_str(), demo.c_str());
  return 0;
}

}  // namespace kestrune
