#pragma once
// What the remote SQL procedures' client and server share: the procedure numbers, the
// statuses of a reply that cannot be used, and the column description as it travels.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/str.h"
#include "sqlapi/calls/column_desc.h"

namespace kestrune {

/// The procedure numbers. 5 and 7 are not sent: connecting and disconnecting are the RPC
/// library's own.
enum class SqlrpcProc {
  associate = 0,
  bind = 1,
  cancel = 2,
  close = 3,
  commit = 4,
  define = 6,
  error_message = 8,
  exec = 9,
  fetch = 10,
  logoff = 11,
  logon = 12,
  open = 13,
  rollback = 14,
  tx_begin = 15,
  n_describe = 16,
  out_params = 17,
  connect_opts = 18,
  get_info = 19,
  def_bind_exec = 20,
};

namespace sqlrpc_status {
inline constexpr int wrong_shape = 80001;
inline constexpr int count_mismatch = 81010;
}  // namespace sqlrpc_status

/// The revision of the layout of replies that this client asks for: rows in the narrow layout.
inline constexpr int sqlrpc_client_revision = 10;

/// The big-endian word at byte `at` of `bytes`, which holds at least four bytes from there.
std::uint32_t big_endian_word(STR bytes, std::size_t at);
/// Appends `word` as four big-endian bytes.
void append_big_endian(std::string& out, std::uint32_t word);
/// Flag words travel with the bits of each byte reversed: the word as it travels, or back.
std::uint32_t flipped_flags(std::uint32_t word);

/// A column description as it travels (one binary item), in the layout of `revision` for a
/// source of this engine's kind or not; and back. False when the item's length does not
/// match its words and texts.
std::string RPC_SQnDescribe_pack(const SQCOLDESC& column, int revision, bool engine_source);
[[nodiscard]] bool RPC_SQnDescribe_unpack(STR item, int revision, bool engine_source, SQCOLDESC& column);

}  // namespace kestrune
