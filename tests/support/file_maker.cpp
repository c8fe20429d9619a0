#include "support/file_maker.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "file/item.h"

namespace kestrune::testing {

std::uint32_t word0_of(HeaderLayout layout) {
  switch (layout) {
    case HeaderLayout::short32: return word0_short32;
    case HeaderLayout::long32: return word0_long32;
    case HeaderLayout::wide64: return word0_wide64;
  }
  return word0_long32;
}

namespace {

bool write_bytes(const std::string& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

bool make_file(const std::string& path, const FileShape& shape) {
  const std::uint32_t word0 = shape.word0 ? shape.word0 : word0_of(shape.layout);
  const bool dynamic = shape.type == 30;
  FileHeader header(shape.layout);
  header.set(header_field::word0, static_cast<std::int32_t>(word0));
  header.set(header_field::modulus, shape.modulus);
  header.set(header_field::separation, shape.separation);
  header.set(header_field::type, shape.type);
  if (dynamic) {
    auto control = header.control_block();
    set_control_value(control, shape.layout, ControlValue::hash_type, shape.hash_type);
    set_control_value(control, shape.layout, ControlValue::split_load, shape.split_load);
    set_control_value(control, shape.layout, ControlValue::merge_load, shape.merge_load);
    set_control_value(control, shape.layout, ControlValue::current_modulus, shape.modulus);
    set_control_value(control, shape.layout, ControlValue::base_modulus, shape.modulus);
    set_control_value(control, shape.layout, ControlValue::large_record, shape.large_record);
    set_control_value(control, shape.layout, ControlValue::file_space, 0);
    set_control_value(control, shape.layout, ControlValue::next_split, 1);
  }
  const std::int64_t group_size = shape.separation * 512;
  const std::int64_t first = first_group_offset(revision_of(word0), shape.separation, shape.modulus);
  std::vector<std::byte> data(static_cast<std::size_t>(first + shape.modulus * group_size));
  std::copy(header.bytes().begin(), header.bytes().end(), data.begin());
  const ItemLayout items(shape.layout);
  std::uint32_t flags = *with_flag(0, item_flag::free, 1);
  if (dynamic) flags = *with_flag(flags, item_flag::forward_to_over, 1);
  for (std::int64_t g = 0; g < shape.modulus; ++g)
    items.write(data, static_cast<std::size_t>(first + g * group_size), {0, group_size, flags});
  if (!dynamic) return write_bytes(path, data);
  ::mkdir(path.c_str(), 0755);
  return write_bytes(path + "/.Type30", {}) && write_bytes(path + "/DATA.30", data) &&
         write_bytes(path + "/OVER.30", std::vector<std::byte>(static_cast<std::size_t>(first)));
}

}  // namespace kestrune::testing
