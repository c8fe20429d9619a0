#include "host/session/temp_dirs.h"

#include <cstdio>

#include "base/msg.h"
#include "os/files/directory.h"
#include "os/files/path_access.h"
#include "os/files/status.h"
#include "os/process/process.h"

namespace kestrune {
namespace {

constexpr std::size_t field_size = 128;
constexpr std::size_t longest = 112;

int refuse(const Message& message, const std::string& dir) {
  const MessageArg arg[] = {MessageArg(dir)};
  const std::string text = format_message(message.text, arg) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

bool fits(const std::string& text) { return text.size() < field_size; }

}  // namespace

int check_tempdirs(std::string& dir, std::string_view home) {
  if (dir.empty()) {
    const std::string own = std::string(home) + "/ZEtemp";
    if (!home.empty() && os::check_access(own, 6).ok() && fits(own)) {
      dir = own;
    } else if (const std::optional<std::string> temp = os::get_env("TEMP"); temp && fits(*temp)) {
      dir = *temp;
    }
    if (dir.empty()) {
      const std::string here = os::current_directory().value_or("");
      if (here.empty() || !fits(here)) return refuse(msg::tempdir_none, dir);
      dir = here;
    }
  }
  if (dir.size() > longest) return refuse(msg::tempdir_too_long, dir);
  if (dir.front() != '/') return refuse(msg::tempdir_not_absolute, dir);
  os::Status status;
  if (!os::status_of(dir, status).ok()) return refuse(msg::tempdir_missing, dir);
  if ((status.mode & os::type_mask) != os::type_directory) return refuse(msg::tempdir_not_directory, dir);
  if (!os::check_access(dir, 6).ok()) return refuse(msg::tempdir_not_writable, dir);
  return 0;
}

}  // namespace kestrune
