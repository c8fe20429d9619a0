#pragma once
// What kind of terminal a process has: bits kept in KESTRUNE_CONTROLLING_TERM, inherited by the
// processes it starts.

#include <string>

namespace kestrune {

namespace tty_bit {
inline constexpr int background = 0x1;  // no terminal
inline constexpr int console = 0x2;
inline constexpr int telnet = 0x4;
inline constexpr int lock_daemon = 0x8;
inline constexpr int rpc_server = 0x10;
inline constexpr int file_server = 0x20;
inline constexpr int client_server = 0x40;
inline constexpr int server = 0x80;
}  // namespace tty_bit

/// This process's bits, read once from the environment; 2 (console) when absent, and then set.
int get_ttytype();
/// Sets the bits that processes started later inherit; 0 writes back this process's own. This
/// process's own bits stay what they were.
void set_ttytype(int bits);
/// This process becomes one of kind `bits` (a server started for a client), and so do the
/// processes it starts.
void set_own_ttytype(int bits);
/// The kind name of `bits` and `n` as "kind:n".
std::string nt_ttyname(int bits, int n);
/// "phantom" for a background process, else the kind name of this process's bits.
std::string tty_kind_name(int bits);

}  // namespace kestrune
