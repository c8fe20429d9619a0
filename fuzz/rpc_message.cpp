// RPC messages as a peer sends them: the input is taken whole as one message. What decodes must
// encode back to the same bytes, since the framing has one form for every message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rpc/framing.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > (1 << 20)) return -1;
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  if (rpc_message_size(message) != size) return 0;
  RpcItems items;
  if (!rpc_decode(message, items)) return 0;
  std::string again;
  if (!rpc_encode(nullptr, items, again) || again != message) std::abort();
  return 0;
}
