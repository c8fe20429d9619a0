#pragma once
// The administration calls on saved contexts and the security configuration: the functions of
// the built-in administration library that programs call by name (`interp/code/gci.h`).

#include <span>
#include <string>

#include "base/str.h"
#include "base/values/var.h"

namespace kestrune {

struct Sctx;

/// Called with the current directory before an administration call leaves it for an account's,
/// so that the paths the process holds (its open files' among them) stay right. The host plugs
/// in the command processor's; none by default.
using DirectoryLeaveHook = void (*)(STR current_directory);
void set_directory_leave_hook(DirectoryLeaveHook hook);

/// Load and save a context in the account of `directory`, the process changing into it for the
/// length of the call (and back, however the call ends). The status; on failure `message` gets
/// its text. LoadCtx gives the loaded context in `out` with one reference, which the caller owns.
int LoadCtx(Sctx*& out, STR name, STR pass_phrase, STR directory, std::string& message);
int SaveCtx(Sctx* context, STR name, STR pass_phrase, STR directory, std::string& message);
/// As LoadCtx; the loaded context then keeps only its protocol, private keys and random file.
int LoadCtxAndClear(Sctx*& out, STR name, STR pass_phrase, STR directory, std::string& message);
/// The context's settings as a dynamic array of 13 fields, each ended by a field mark. 0, or 1
/// (and no text) when there is no context.
int SerializeCtx(const Sctx* context, std::string& text);
/// Sets the protocol from a version text ("SSLv2", "SSLv3", "TLSv1"; SSLv3 for any other). 0,
/// or 1 when there is no context.
int SetSctxVersion(Sctx* context, STR version);

/// The built-in administration library: its function names, in the order of its entries from
/// `first_admin_entry` on.
inline constexpr int first_admin_entry = 34;
std::span<const char* const> admin_function_names();
/// Runs entry `entry` with the caller's arguments: texts are read from them, results stored
/// into them (a loaded context as a security-context variable, texts as strings, statuses as
/// integers). 0 when it ran; 1 an entry that is not here or too few arguments.
int gci_builtin_admin(int entry, std::span<VAR* const> arguments);

}  // namespace kestrune
