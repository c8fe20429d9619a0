#include "platform/terminal/terminal_type.h"

#include <cstdlib>

#include "os/process/process.h"

namespace kestrune {
namespace {

constexpr const char* variable = "KESTRUNE_CONTROLLING_TERM";
int cached = -1;

const char* kind_name(int bits) {
  if (bits & tty_bit::telnet) return "telnet";
  if (bits & tty_bit::console) return "console";
  if (bits & tty_bit::background) {
    if (bits & tty_bit::file_server) return "zenet";
    if (bits & tty_bit::client_server) return "zecs";
    if (bits & tty_bit::server) return "zesrv";
    if (bits & tty_bit::lock_daemon) return "zedlock";
    return "phantom";
  }
  if (bits & tty_bit::rpc_server) return "zerpc";
  return "unknown";
}

}  // namespace

int get_ttytype() {
  if (cached >= 0) return cached;
  const std::optional<std::string> text = os::get_env(variable);
  if (!text) {
    cached = tty_bit::console;
    (void)os::set_env(variable, std::to_string(cached));
  } else {
    cached = static_cast<int>(std::strtol(text->c_str(), nullptr, 10));
  }
  return cached;
}

// The own bits are read before the variable changes, so that writing them back later gives this
// process's bits, not those it set for a child.
void set_ttytype(int bits) {
  const int own = get_ttytype();
  (void)os::set_env(variable, std::to_string(bits ? bits : own));
}

void set_own_ttytype(int bits) {
  cached = bits;
  (void)os::set_env(variable, std::to_string(bits));
}

std::string nt_ttyname(int bits, int n) { return std::string(kind_name(bits)) + ":" + std::to_string(n); }

std::string tty_kind_name(int bits) {
  return bits & tty_bit::background ? "phantom" : kind_name(get_ttytype());
}

}  // namespace kestrune
