#include "file/groups/record_format.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

std::int64_t round_up(std::int64_t n, std::int64_t to) { return (n + to - 1) / to * to; }

}  // namespace

std::int64_t DBread_pads(std::span<const std::byte> piece) {
  if (piece.empty()) return 0;
  const auto last = static_cast<unsigned char>(piece.back());
  std::int64_t n = 0;
  if (last == 0) {
    if (piece.size() < 8) return 0;
    std::uint32_t value;
    std::memcpy(&value, piece.data() + piece.size() - 8, 4);
    n = value;
  } else if (last & 0x80) {
    if (piece.size() < 2) return 0;
    n = (static_cast<std::int64_t>(last & 0x7F) << 8) + static_cast<unsigned char>(piece[piece.size() - 2]);
  } else {
    n = last;
  }
  return n <= static_cast<std::int64_t>(piece.size()) ? n : 0;
}

void DBwrite_pads(std::span<std::byte> pad, int revision) {
  std::fill(pad.begin(), pad.end(), std::byte{0});
  const std::size_t n = pad.size();
  if (n == 0) return;
  if (n < 128) {
    pad[n - 1] = static_cast<std::byte>(n);
  } else if ((revision & 0xFFFF) < long_pad_revision) {
    pad[n - 2] = static_cast<std::byte>(n & 0xFF);
    pad[n - 1] = static_cast<std::byte>(0x80 | (n >> 8));
  } else {
    const auto value = static_cast<std::uint32_t>(n);
    std::memcpy(pad.data() + n - 8, &value, 4);
  }
}

RecordPlan plan_record(const FDESC& file, std::int64_t key_length, std::int64_t record_length) {
  const std::int64_t p = file.wide() ? 8 : 4;
  const std::int64_t align = p;
  const std::int64_t room = file.group_size - file.item_hdr;
  const std::int64_t full = round_up(key_length + record_length + 1, align);
  RecordPlan plan;
  if (file.type == DBTYPE::DYNAMIC) {
    const std::int64_t large_record =
        file.t30 ? get_control_value({file.t30, 56}, file.layout, ControlValue::large_record) : 0;
    // A record that cannot fit in one block is large whatever the control block says.
    plan.large = full > large_record || full > room;
    plan.need = plan.large ? round_up(key_length + p + 5, align) : full;
    return plan;
  }
  plan.large = full > room;
  if (!plan.large) {
    plan.need = full;
    return plan;
  }
  plan.buffers = (p + full + 3) / room;
  plan.need = round_up(std::max(full + p + 4 - plan.buffers * room, p + key_length + 5), align);
  return plan;
}

std::int64_t overflow_buffers(const FDESC& file, std::int64_t key_length, std::int64_t record_length,
                              std::int64_t item_size) {
  const std::int64_t p = file.wide() ? 8 : 4;
  const std::int64_t room = file.group_size - file.item_hdr;
  // The record bytes that do not fit in the item after its header, address, count, id and 0xFF.
  const std::int64_t in_item = item_size - file.item_hdr - (p + 4) - key_length - 1;
  const std::int64_t rest = record_length - std::max<std::int64_t>(in_item, 0);
  return rest <= 0 ? 0 : (rest + room - 1) / room;
}

}  // namespace kestrune
