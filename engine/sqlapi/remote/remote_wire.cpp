#include "sqlapi/remote/remote_wire.h"

#include "base/numbers/byte_order.h"

namespace kestrune {

std::uint32_t big_endian_word(STR bytes, std::size_t at) {
  return Getword(bytes.data() + at, byte_order::big);
}

void append_big_endian(std::string& out, std::uint32_t word) {
  const char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                         static_cast<char>(word >> 8), static_cast<char>(word)};
  out.append(bytes, 4);
}

std::uint32_t flipped_flags(std::uint32_t word) {
  Bitmaskflip(word, byte_order::big, byte_order::little);
  return word;
}

namespace {

std::size_t column_words(int revision, bool engine_source) {
  return 9 + (revision >= 2 ? 1 : 0) + (engine_source && revision >= 5 ? 1 : 0);
}

}  // namespace

std::string RPC_SQnDescribe_pack(const SQCOLDESC& column, int revision, bool engine_source) {
  std::string out;
  append_big_endian(out, flipped_flags(column.flags));
  for (const std::int32_t word : {column.sql_type, column.precision, column.scale, column.display_size,
                                  column.nullable, column.further})
    append_big_endian(out, static_cast<std::uint32_t>(word));
  append_big_endian(out, flipped_flags(column.further_flags));
  append_big_endian(out, static_cast<std::uint32_t>(column.further_short & 0xFFFF));
  if (revision >= 2) append_big_endian(out, static_cast<std::uint32_t>(column.updatable));
  if (engine_source && revision >= 5)
    append_big_endian(out, static_cast<std::uint32_t>(column.next_available));
  const std::string* texts[] = {&column.name, &column.label, &column.table, &column.format,
                                &column.conversion};
  for (const std::string* text : texts) append_big_endian(out, static_cast<std::uint32_t>(text->size()));
  for (const std::string* text : texts) out += *text;
  out.push_back('\0');
  return out;
}

bool RPC_SQnDescribe_unpack(STR item, int revision, bool engine_source, SQCOLDESC& column) {
  const std::size_t words = column_words(revision, engine_source);
  if (item.size() < (words + 5) * 4 + 1) return false;
  std::uint64_t texts = 0;
  for (std::size_t i = 0; i < 5; ++i) texts += big_endian_word(item, (words + i) * 4);
  if (item.size() != (words + 5) * 4 + texts + 1) return false;
  SQCOLDESC c;
  c.flags = flipped_flags(big_endian_word(item, 0));
  std::int32_t* fixed[] = {&c.sql_type, &c.precision, &c.scale, &c.display_size, &c.nullable, &c.further};
  for (std::size_t i = 0; i < 6; ++i)
    *fixed[i] = static_cast<std::int32_t>(big_endian_word(item, (i + 1) * 4));
  c.further_flags = flipped_flags(big_endian_word(item, 28));
  c.further_short = static_cast<std::int32_t>(big_endian_word(item, 32) & 0xFFFF);
  std::size_t at = 9;
  c.updatable = revision >= 2 ? static_cast<std::int32_t>(big_endian_word(item, at++ * 4)) : 2;
  c.next_available =
      engine_source && revision >= 5 ? static_cast<std::int32_t>(big_endian_word(item, at++ * 4)) : 0;
  std::size_t offset = (words + 5) * 4;
  std::string* targets[] = {&c.name, &c.label, &c.table, &c.format, &c.conversion};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t length = big_endian_word(item, (words + i) * 4);
    targets[i]->assign(item.substr(offset, length));
    offset += length;
  }
  column = std::move(c);
  return true;
}

}  // namespace kestrune
