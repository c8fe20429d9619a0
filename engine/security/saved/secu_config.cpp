// .pelsecurity and pelrpcservices. Every reader of .pelsecurity takes the shared lock of its first
// 16 bytes and its one writer the exclusive one, over the read and the rewrite together; the file
// is rewritten in place, so the lock stays on the file that every process opens.

#include "security/saved/secu_config.h"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/trace/protocol_log.h"
#include "os/file.h"
#include "os/files/file_mode.h"
#include "platform/segments/kernel_names.h"
#include "rpc/services.h"
#include "security/saved/secuctx_file.h"

namespace kestrune {

namespace {

constexpr char field_mark = '\xFE';
constexpr int config_mode = 0600;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The blank-separated words of a line, at most `most`.
std::vector<STR> words_of(STR line, std::size_t most) {
  std::vector<STR> words;
  std::size_t at = 0;
  while (words.size() < most) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    words.push_back(line.substr(start, at - start));
  }
  return words;
}

STR first_word(STR line) {
  const std::vector<STR> words = words_of(line, 1);
  return words.empty() ? STR() : words[0];
}

// The lines of a text, each with its line end.
std::vector<STR> lines_of(STR text) {
  std::vector<STR> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == STR::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

bool read_whole(int fd, std::string& text) {
  text.clear();
  char buffer[8192];
  for (;;) {
    const os::Result got = os::read_here(fd, buffer);
    if (!got.ok()) return false;
    if (got.value == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got.value));
  }
}

// An open file, closed (and so unlocked) when it goes.
class OpenFile {
 public:
  OpenFile(const std::string& path, const os::OpenOptions& options) {
    const os::Result opened = os::open_file(path, options);
    fd_ = opened.ok() ? static_cast<int>(opened.value) : -1;
    error_ = opened.error;
  }
  ~OpenFile() {
    if (fd_ >= 0) (void)os::close_file(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The text of .pelsecurity read under its shared lock: 0, 1 not opened, 2 not locked (`error`
// the system's reason), 3 not read.
int read_config(const std::string& path, std::string& text, int& error) {
  OpenFile file(path, os::OpenOptions{});
  if (!file.ok()) return 1;
  if (lockSecuFile(file.fd(), 1) != 0) {
    error = errno;
    return 2;
  }
  return read_whole(file.fd(), text) ? 0 : 3;
}

// The pass phrase of a line whose fourth word is `word`: in double quotes it is the text between
// the line's first double quote and the next one, blanks and all. Line ends never belong to it.
std::string pass_phrase_of(STR line, STR word) {
  std::string phrase(word);
  if (!word.empty() && word.front() == '"') {
    const std::size_t open = line.find('"');
    const std::size_t close = line.find('"', open + 1);
    phrase = std::string(line.substr(open + 1, close == STR::npos ? STR::npos : close - open - 1));
  }
  std::erase_if(phrase, [](char c) { return c == '\r' || c == '\n'; });
  return phrase;
}

// Whether one field of a new line can be written as it stands: no line end or "#", no blank
// and no double quote, except that a pass phrase in double quotes may hold blanks.
bool writable_field(STR field, bool pass_phrase) {
  if (field.empty()) return false;
  if (field.find_first_of("\r\n#") != STR::npos) return false;
  if (pass_phrase && field.size() >= 2 && field.front() == '"' && field.back() == '"')
    field = field.substr(1, field.size() - 2);
  else if (field.find_first_of(" \t\v\f") != STR::npos)
    return false;
  return field.find('"') == STR::npos;
}

bool write_text(int fd, const std::string& text) {
  return os::write_at(fd, text, 0).ok() &&
         os::truncate_file(fd, static_cast<std::int64_t>(text.size())).ok() && os::sync_file(fd).ok();
}

// Writes the new text over the old in place. One that cannot be written whole (a full disk stops
// a longer text part way) gives the old text back: it fits in the room the file already has.
bool rewrite(int fd, const std::string& old_text, const std::string& new_text) {
  if (write_text(fd, new_text)) return true;
  (void)write_text(fd, old_text);
  return false;
}

std::vector<STR> fields_of(STR line) {
  std::vector<STR> fields;
  for (std::size_t at = 0;;) {
    const std::size_t end = line.find(field_mark, at);
    fields.push_back(line.substr(at, end == STR::npos ? STR::npos : end - at));
    if (end == STR::npos) break;
    at = end + 1;
  }
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  return fields;
}

}  // namespace

std::optional<std::string> secuConfigPath() {
  const std::optional<std::string> shared = getpelshared(0);
  if (!shared) return std::nullopt;
  return *shared + "/.pelsecurity";
}

int findSecuConfig(STR service, SecuConfig& found) {
  const std::optional<std::string> path = secuConfigPath();
  std::string text;
  int error = 0;
  if (!path || read_config(*path, text, error) != 0) {
    const std::string name = path.value_or("");
    Z_logmsg(log_continue, 2, "failed to open security config file %s\n", name);
    Z_logmsg(log_continue, 2,
             "you may need to run \"convsecu\" to convert your current security config\n file(s) into %s\n",
             name);
    return 1;
  }
  for (const STR line : lines_of(text)) {
    const std::vector<STR> words = words_of(line, 4);
    if (words.empty() || words[0] != service) continue;
    found.directory = words.size() > 1 ? std::string(words[1]) : std::string();
    found.record_name = words.size() > 2 ? std::string(words[2]) : std::string();
    found.pass_phrase = words.size() > 3 ? pass_phrase_of(line, words[3]) : std::string();
    return 0;
  }
  Z_logmsg(log_continue, 2, "Security config info for %s not found in %s!\n", service, *path);
  return 2;
}

int LoadSecuConfig(STR service, std::string& text) {
  SecuConfig found;
  const int status = findSecuConfig(service, found);
  if (status != 0) {
    text = fmt::format("Failed to open SSL config for {}", service);
    return status;
  }
  text = fmt::format("{}{}{}{}{}{}{}", service, field_mark, found.directory, field_mark, found.record_name,
                     field_mark, found.pass_phrase);
  return 0;
}

int LoadSecuConfigNames(std::string& text) {
  const std::optional<std::string> path = secuConfigPath();
  if (!path) {
    text = "Failed to get PelSecurity file name";
    return 1;
  }
  std::string contents;
  int error = 0;
  switch (read_config(*path, contents, error)) {
    case 0: break;
    case 2: text = fmt::format("Failed to lock {} for reading: {}\n", *path, error); return 3;
    default: text = "Failed to open PelSecurity file"; return 2;
  }
  std::string names;
  for (STR line : lines_of(contents)) {
    line = line.substr(0, line.find('#'));
    const STR name = first_word(line);
    if (name.empty()) continue;
    names.append(name);
    names += field_mark;
  }
  text = std::move(names);
  return 0;
}

int GetRPCSvcNames(std::string& text) {
  const std::optional<std::string> path = rpc_services_path();
  if (!path) {
    text = "Failed to get pelrpcservices file name";
    return 1;
  }
  OpenFile file(*path, os::OpenOptions{});
  std::string contents;
  if (!file.ok() || !read_whole(file.fd(), contents)) {
    text = "Failed to open pelrpcservices file";
    return 2;
  }
  std::string names;
  for (const STR line : lines_of(contents)) {
    const STR name = first_word(line);
    if (name.empty()) continue;
    names.append(name);
    names += field_mark;
  }
  text = std::move(names);
  return 0;
}

int UpdSecuConfig(STR line, std::string& text) {
  const std::vector<STR> fields = fields_of(line);
  const STR service = fields[0];
  const bool removing = fields[1].empty() && fields[2].empty();
  bool writable = writable_field(service, false);
  if (!removing)
    for (int i = 1; i < 4; ++i) writable = writable && writable_field(fields[i], i == 3);
  if (!writable) {
    text = "Invalid SSL configure line: a field is empty or holds a line end, a \"#\", a blank or a quote";
    return 5;
  }
  const std::optional<std::string> path = secuConfigPath();
  if (!path) {
    text = "Failed to get PelSecurity file name";
    return 1;
  }
  // One exclusive lock over the read and the rewrite: of two updates neither is lost, and no
  // reader meets the file emptied. A missing file starts empty; any other failure stops here.
  os::OpenOptions options;
  options.access = os::Access::read_write;
  options.create = true;
  options.mode = config_mode;
  OpenFile file(*path, options);
  if (!file.ok()) {
    text = "Failed to open PelSercurity file";
    return 2;
  }
  if (lockSecuFile(file.fd(), 2) != 0) {
    text = fmt::format("Failed to lock {} for writing: {}\n", *path, errno);
    return 4;
  }
  std::string old_text;
  if (!read_whole(file.fd(), old_text)) {
    text = "Failed to open PelSercurity file";
    return 2;
  }
  const std::string new_line = fmt::format("{} {} {} {}\n", service, fields[1], fields[2], fields[3]);
  std::string new_text;
  new_text.reserve(old_text.size() + new_line.size());
  bool matched = false;
  for (const STR kept : lines_of(old_text)) {
    if (kept.find('#') == STR::npos && first_word(kept) == service) {
      if (!removing) new_text += new_line;
      matched = true;
      continue;
    }
    new_text.append(kept);
    if (kept.back() != '\n') new_text += '\n';
  }
  if (!matched && !removing) new_text += new_line;
  if (!os::set_file_mode(file.fd(), config_mode).ok() || !rewrite(file.fd(), old_text, new_text)) {
    text = "Failed to write PelSecurity file";
    return 2;
  }
  text = "SSL configure was updated successfully";
  return 0;
}

}  // namespace kestrune
