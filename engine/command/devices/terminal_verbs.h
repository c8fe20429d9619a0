#pragma once
// The terminal's settings as TERM shows and changes them, and the change of terminal type that
// host programs call too.

#include <cstdint>
#include <string>

#include "base/str.h"

namespace kestrune {

/// The clear-screen text of the current terminal type; empty when its description has none.
extern std::string clrs;

/// The sockets of a session that came in over the network; -1 for none.
extern int socket_stdin;
extern int socket_stdout;

/// Counts the changes of terminal type. An EXECUTE notes it when it starts; a different count
/// when it ends means the type changed inside it, and the key bindings are built again from the
/// new description instead of being put back.
extern std::uint64_t terminal_type_changes;

/// The line-end handling (bits 1-2 and 4-5) and the clear-on-eject bit (value 8) that TERM
/// sets; TERM's display reads them back.
extern std::uint32_t term_modes;
/// The byte echoed when a typed character is erased.
extern unsigned char erase_char;

/// Makes `name` the terminal type: @TERM.TYPE and TERM, the description and the key bindings,
/// the clear-screen text and, under NLS, the terminal's maps. Returns 0.
int chg_ttype(STR name);

/// Sets TCP_NODELAY on the network session's sockets: 0 when both took it, 1 otherwise.
int telnet_nodelay(bool on);

}  // namespace kestrune
