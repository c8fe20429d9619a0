// Row images and row sorts.

#include "exec/rows/row_list.h"

#include <cstring>

#include "exec/rows/column_value.h"

namespace kestrune {

namespace {

void put_u32(std::string& out, std::uint32_t n) {
  char bytes[4];
  std::memcpy(bytes, &n, 4);
  out.append(bytes, 4);
}

std::uint32_t get_u32(STR in, std::size_t& at) {
  std::uint32_t n = 0;
  if (at + 4 <= in.size()) std::memcpy(&n, in.data() + at, 4);
  at += 4;
  return n;
}

void put_text(std::string& out, STR text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

STR get_text(STR in, std::size_t& at) {
  const std::uint32_t n = get_u32(in, at);
  const STR text = at <= in.size() ? in.substr(at, n) : STR{};
  at += n;
  return text;
}

}  // namespace

std::string row_image(const query_block& block) {
  std::string out;
  row_image_into(block, out);
  return out;
}

void row_image_into(const query_block& block, std::string& out) {
  std::size_t size = 0;
  for (const std::unique_ptr<table_ref>& t : block.tables)
    size += 4 * sizeof(std::uint32_t) + 1 + t->key.size() + t->record.size();
  out.clear();
  out.reserve(size);
  for (const std::unique_ptr<table_ref>& t : block.tables) {
    put_u32(out, static_cast<std::uint32_t>(t->value_position));
    put_u32(out, static_cast<std::uint32_t>(t->subvalue_position));
    out += t->null_row ? '\1' : '\0';
    put_text(out, t->key);
    put_text(out, t->record);
  }
}

void row_image_load(query_block& block, STR image) {
  std::size_t at = 0;
  for (const std::unique_ptr<table_ref>& t : block.tables) {
    t->value_position = static_cast<std::int32_t>(get_u32(image, at));
    t->subvalue_position = static_cast<std::int32_t>(get_u32(image, at));
    t->null_row = at < image.size() && image[at] == '\1';
    ++at;
    t->key.assign(get_text(image, at));
    t->record.assign(get_text(image, at));
    table_release_values(*t);
  }
  block_release_values(block);
}

}  // namespace kestrune
