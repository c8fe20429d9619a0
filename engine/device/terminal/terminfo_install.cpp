// The text form of the engine's own terminal descriptions, and their place in an installation.

#include <cstdlib>

#include "device/terminfo.h"
#include "os/file.h"
#include "os/files/directory.h"

namespace kestrune {
namespace {

std::string decode_text(STR v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char c = v[++i];
      out += (c == 'E' || c == 'e') ? '\x1B' : c;
    } else if (v[i] == '^' && i + 1 < v.size()) {
      const char c = v[++i];
      out += c == '?' ? '\x7F' : static_cast<char>(c & 31);
    } else {
      out += v[i];
    }
  }
  return out;
}

std::optional<std::string> read_whole(const std::string& path) {
  const os::Result fd = os::open_file(path, os::OpenOptions{});
  if (!fd.ok()) return std::nullopt;
  std::string bytes;
  os::FileInfo info;
  bool ok = os::file_info(static_cast<int>(fd.value), info).ok();
  if (ok) {
    bytes.resize(static_cast<std::size_t>(info.size));
    const os::Result n = os::read_at(static_cast<int>(fd.value), bytes, 0);
    ok = n.ok() && n.value == info.size;
  }
  (void)os::close_file(static_cast<int>(fd.value));
  if (!ok) return std::nullopt;
  return bytes;
}

bool write_whole(const std::string& path, STR bytes) {
  os::OpenOptions options;
  options.access = os::Access::write;
  options.create = true;
  options.truncate = true;
  const os::Result fd = os::open_file(path, options);
  if (!fd.ok()) return false;
  const bool ok = os::write_all(static_cast<int>(fd.value), bytes).ok();
  return os::close_file(static_cast<int>(fd.value)).ok() && ok;
}

bool ensure_directory(const std::string& path) {
  os::FileInfo info;
  if (os::path_info(path, info).ok()) return info.is_directory;
  return os::make_directory(path, 0755).ok();
}

}  // namespace

std::optional<TerminalDescription> compile_terminfo_source(STR text, int* bad_line) {
  TerminalDescription d;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const STR line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&]() -> std::optional<TerminalDescription> {
      if (bad_line) *bad_line = number;
      return std::nullopt;
    };
    if (line.starts_with("names=")) {
      d.names = std::string(line.substr(6));
      continue;
    }
    const std::size_t eq = line.find('=');
    const std::string index_text(line.substr(1, eq == STR::npos ? STR::npos : eq - 1));
    char* stop = nullptr;
    const long index = std::strtol(index_text.c_str(), &stop, 10);
    if (index_text.empty() || *stop != '\0' || index < 0) return fail();
    const STR value = eq == STR::npos ? STR() : line.substr(eq + 1);
    if (line[0] == 'b' && eq == STR::npos && index < terminfo_booleans)
      d.booleans[index] = true;
    else if (line[0] == 'n' && eq != STR::npos && index < terminfo_numbers)
      d.numbers[index] = std::atoi(std::string(value).c_str());
    else if (line[0] == 's' && eq != STR::npos && index < terminfo_strings)
      d.strings[index] = decode_text(value);
    else
      return fail();
  }
  return d;
}

std::optional<std::string> install_terminal_data(const std::string& home, const std::string& share) {
  const std::string source = share + "/terminfo/console.txt";
  const std::optional<std::string> text = read_whole(source);
  if (!text) return source;
  const std::optional<TerminalDescription> console = compile_terminfo_source(*text);
  if (!console) return source;
  for (const std::string& dir : {home + "/terminfo", home + "/terminfo/c", home + "/SYS.TERMINALS"})
    if (!ensure_directory(dir)) return dir;
  if (!write_whole(home + "/terminfo/c/console", encode_terminfo(*console)))
    return home + "/terminfo/c/console";
  const std::string bindings = share + "/terminals/FUNDAMENTAL.IKBIND";
  const std::optional<std::string> record = read_whole(bindings);
  if (!record) return bindings;
  if (!write_whole(home + "/SYS.TERMINALS/FUNDAMENTAL.IKBIND", *record)) return home + "/SYS.TERMINALS";
  return std::nullopt;
}

}  // namespace kestrune
