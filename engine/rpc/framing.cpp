#include "rpc/framing.h"

#include <bit>
#include <cstring>

namespace kestrune {
namespace {

constexpr std::size_t item_header_size = 5;

void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(bytes, 4);
}

void put_u64(std::string& out, std::uint64_t value) {
  put_u32(out, static_cast<std::uint32_t>(value >> 32));
  put_u32(out, static_cast<std::uint32_t>(value));
}

std::uint32_t get_u32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::size_t value_size(const RpcItem& item) {
  switch (item.type) {
    case RpcType::integer: return 4;
    case RpcType::number: return 8;
    case RpcType::string:
    case RpcType::binary: return item.bytes.size();
  }
  return 0;
}

void put_item(std::string& out, const RpcItem& item) {
  out.push_back(static_cast<char>(item.type));
  put_u32(out, static_cast<std::uint32_t>(value_size(item)));
  switch (item.type) {
    case RpcType::integer: put_u32(out, static_cast<std::uint32_t>(item.integer)); break;
    case RpcType::number: put_u64(out, std::bit_cast<std::uint64_t>(item.number)); break;
    case RpcType::string:
    case RpcType::binary: out.append(item.bytes); break;
  }
}

}  // namespace

bool rpc_encode(const RpcItem* first, const RpcItems& items, std::string& out) {
  std::size_t body = 4;
  const std::size_t count = items.size() + (first ? 1 : 0);
  if (first) body += item_header_size + value_size(*first);
  for (const RpcItem& item : items) {
    body += item_header_size + value_size(item);
    if (body > rpc_max_message - 4) return false;
  }
  if (body > rpc_max_message - 4 || count > 0xFFFFFFFFu) return false;
  out.reserve(out.size() + 4 + body);
  put_u32(out, static_cast<std::uint32_t>(body));
  put_u32(out, static_cast<std::uint32_t>(count));
  if (first) put_item(out, *first);
  for (const RpcItem& item : items) put_item(out, item);
  return true;
}

std::size_t rpc_message_size(std::string_view bytes) {
  const std::uint32_t length = get_u32(bytes.data());
  if (length < 4 || length > rpc_max_message - 4) return 0;
  return std::size_t{length} + 4;
}

bool rpc_decode(std::string_view message, RpcItems& items) {
  items.clear();
  if (message.size() < rpc_header_size) return false;
  const std::uint32_t count = get_u32(message.data() + 4);
  std::size_t at = rpc_header_size;
  // Every item takes at least its header, so a count that cannot fit is refused before any
  // space is taken for it.
  if (count > (message.size() - at) / item_header_size) return false;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (message.size() - at < item_header_size) return false;
    const auto type = static_cast<unsigned char>(message[at]);
    const std::uint32_t length = get_u32(message.data() + at + 1);
    at += item_header_size;
    if (length > message.size() - at) return false;
    const char* value = message.data() + at;
    RpcItem item;
    switch (type) {
      case 0:
        if (length != 4) return false;
        item = RpcItem::of_integer(static_cast<std::int32_t>(get_u32(value)));
        break;
      case 1: {
        if (length != 8) return false;
        const std::uint64_t bits = (std::uint64_t{get_u32(value)} << 32) | get_u32(value + 4);
        item = RpcItem::of_number(std::bit_cast<double>(bits));
        break;
      }
      case 2: item = RpcItem::of_string({value, length}); break;
      case 3: item = RpcItem::of_binary({value, length}); break;
      default: return false;
    }
    items.push_back(item);
    at += length;
  }
  return at == message.size();
}

}  // namespace kestrune
