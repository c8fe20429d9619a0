#pragma once
// Resource managers that take part in transactions through the XA interface. Each level begun
// without `begin_flag::no_managers` is a branch of its own on every registered manager, named by
// the level's id; there is no prepare phase and no recovery.

#include <array>
#include <cstdint>

namespace kestrune {

struct TXREC;
struct XID;

/// The XA switch of a resource manager. Every entry point takes the branch, the manager's id and
/// flags, and answers an XA code.
struct xa_switch_t {
  using Entry = int (*)(XID* xid, int rmid, long flags);
  std::array<char, 32> name{};
  long flags = 0;
  long version = 0;
  int (*xa_open)(char* info, int rmid, long flags) = nullptr;
  int (*xa_close)(char* info, int rmid, long flags) = nullptr;
  Entry xa_start = nullptr;
  Entry xa_end = nullptr;
  Entry xa_rollback = nullptr;
  Entry xa_prepare = nullptr;
  Entry xa_commit = nullptr;
  int (*xa_recover)(XID* xids, long count, int rmid, long flags) = nullptr;
  Entry xa_forget = nullptr;
  int (*xa_complete)(int* handle, int* retval, int rmid, long flags) = nullptr;
};

/// XA codes the engine tells apart.
namespace xa_code {
inline constexpr int ok = 0, read_only = 3, rollback_first = 100, rollback_last = 107;
inline constexpr int not_a_branch = -4, manager_failed = -7;
}  // namespace xa_code

/// Switch flag: the manager registers its branches itself.
inline constexpr long TMREGISTER = 0x1;

namespace xa_operation {
inline constexpr int start = 1, commit = 2, rollback = 3, end = 4;
}  // namespace xa_operation

/// Registers a manager: its id (1 to 3), the same one again for a name already registered, or 0
/// when refused (flags set, an entry point missing) or the table is full.
int tx_xa_register(const xa_switch_t& manager);
/// Calls every manager with a branch of `tx`: true when every one took it; false after the
/// warning of the first that refused, or when a manager ended its branch by rolling it back.
/// A rollback is always taken.
[[nodiscard]] bool tx_xa_call(TXREC& tx, int operation);
/// Forgets every registration (the end of the process).
void tx_xa_reset();

}  // namespace kestrune
