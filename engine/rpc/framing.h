#pragma once
// The bytes of one RPC message:
//
//   u32 length    bytes after this word, at most 64 MiB
//   u32 count     the number of items
//   count items:  u8 type, u32 length, the value
//
// All words are big-endian. An integer's value is 4 bytes, a number's the 8 bytes of its IEEE
// double; strings and binary blocks travel untouched. A request's first item is the procedure
// name (a string); a reply's first item is the library's status (an integer). Neither is seen
// by the callers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rpc/item.h"

namespace kestrune {

inline constexpr std::size_t rpc_max_message = std::size_t{64} << 20;
inline constexpr std::size_t rpc_header_size = 8;

/// Appends one message of `items`, with a leading item `first` when given, to `out`. False,
/// with `out` as it was, when the message would pass the largest size.
[[nodiscard]] bool rpc_encode(const RpcItem* first, const RpcItems& items, std::string& out);

/// The length word of a message whose first four bytes are at `bytes`: the size of the whole
/// message, or 0 when it passes the largest size or cannot hold its count word.
std::size_t rpc_message_size(std::string_view bytes);

/// Reads the items of a whole message into `items` (views into `message`). False when the
/// message is malformed: an unknown type, a wrong integer or number length, an item passing the
/// end, or bytes left after the last item.
[[nodiscard]] bool rpc_decode(std::string_view message, RpcItems& items);

}  // namespace kestrune
