#include <gtest/gtest.h>

#include "file/header.h"

namespace kestrune {
namespace {

TEST(FileHeader, WordZeroSelectsTheLayout) {
  EXPECT_EQ(layout_of(word0_short32), HeaderLayout::short32);
  EXPECT_EQ(layout_of(word0_long32), HeaderLayout::long32);
  EXPECT_EQ(layout_of(word0_wide64), HeaderLayout::wide64);
  EXPECT_EQ(item_header_size(HeaderLayout::wide64), 24);
  EXPECT_EQ(item_header_size(HeaderLayout::long32), 12);
  EXPECT_EQ(layout_of(0xACEF010D), std::nullopt);  // a revision newer than we write
  EXPECT_EQ(layout_of(0x1234010B), std::nullopt);  // not a header at all
}

TEST(FileHeader, FieldPositionsFollowTheLayout) {
  const struct {
    HeaderLayout layout;
    int field, offset, size;
    FieldKind kind;
  } cases[] = {
      {HeaderLayout::wide64, 5, 24, 8, FieldKind::int64},
      {HeaderLayout::wide64, 2, 16, 4, FieldKind::int32},
      {HeaderLayout::short32, 1, 4, 4, FieldKind::int32},
      {HeaderLayout::long32, 1, 12, 4, FieldKind::int32},
      {HeaderLayout::short32, 82, 376, 4, FieldKind::int32},
      {HeaderLayout::long32, 82, 372, 4, FieldKind::int32},
      {HeaderLayout::wide64, 83, 376, 8, FieldKind::int64},
      {HeaderLayout::short32, 94, 24, 64, FieldKind::bytes},
      {HeaderLayout::long32, 94, 896, 128, FieldKind::bytes},
      {HeaderLayout::long32, 47, 196, 4, FieldKind::int32},
      // The change count lies in bytes that no other field uses in any layout.
      {HeaderLayout::short32, 86, 336, 4, FieldKind::int32},
      {HeaderLayout::wide64, 86, 336, 4, FieldKind::int32},
  };
  for (const auto& c : cases) {
    const auto at = field_position(c.layout, c.field);
    ASSERT_TRUE(at) << c.field;
    EXPECT_EQ(at->offset, c.offset) << c.field;
    EXPECT_EQ(at->size, c.size) << c.field;
    EXPECT_EQ(at->kind, c.kind) << c.field;
  }
  for (int unassigned : {18, 28, 50, 59, 67, 79, 84, 76, -1, 95})
    EXPECT_FALSE(field_position(HeaderLayout::long32, unassigned)) << unassigned;
}

TEST(FileHeader, NoTwoFieldsOverlapInAnyLayout) {
  for (HeaderLayout layout : {HeaderLayout::short32, HeaderLayout::long32, HeaderLayout::wide64}) {
    int owner[file_header_size];
    std::fill(std::begin(owner), std::end(owner), -1);
    for (int field = 0; field < header_field::count; ++field) {
      // The control block and the statistics block are made of the fields inside them.
      if (field == header_field::control_block || field == header_field::statistics) continue;
      const auto at = field_position(layout, field);
      if (!at) continue;
      for (int b = at->offset; b < at->offset + at->size; ++b) {
        ASSERT_LT(b, static_cast<int>(file_header_size));
        EXPECT_EQ(owner[b], -1) << "layout " << static_cast<int>(layout) << ": fields " << owner[b] << " and "
                                << field << " share byte " << b;
        owner[b] = field;
      }
    }
  }
}

TEST(FileHeader, ControlValuesAreTheFieldsInsideTheBlock) {
  for (HeaderLayout layout : {HeaderLayout::short32, HeaderLayout::long32, HeaderLayout::wide64}) {
    FileHeader header(layout);
    header.set(header_field::hash_type, 2);
    const std::int64_t big = layout == HeaderLayout::wide64 ? 5000000000 : 5000000;
    header.set(header_field::current_modulus, big);
    header.set(header_field::next_split, 3);
    EXPECT_EQ(get_control_value(header.control_block(), layout, ControlValue::hash_type), 2);
    EXPECT_EQ(get_control_value(header.control_block(), layout, ControlValue::current_modulus),
              header.get(header_field::current_modulus));
    set_control_value(header.control_block(), layout, ControlValue::base_modulus, 77);
    EXPECT_EQ(header.get(header_field::base_modulus), 77);
    EXPECT_EQ(header.get(header_field::next_split), 3);
  }
}

TEST(FileHeader, DecodeAndTextFields) {
  FileHeader header(HeaderLayout::long32);
  header.set(header_field::word0, static_cast<std::int32_t>(word0_long32));
  header.set_text(header_field::nls_map_name, std::string(40, 'M'));  // cut to 31 and a NUL
  const auto again = FileHeader::decode(header.bytes());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->layout(), HeaderLayout::long32);
  EXPECT_EQ(again->text(header_field::nls_map_name), std::string(31, 'M'));
  std::array<std::byte, 100> short_read{};
  EXPECT_FALSE(FileHeader::decode(short_read));
}

TEST(FileHeader, FirstGroupOffset) {
  EXPECT_EQ(first_group_offset(267, 4, 7), 2048);
  EXPECT_EQ(first_group_offset(267, 1, 7), 1024);
  EXPECT_EQ(first_group_offset(259, 2, 7), 1024);
  EXPECT_EQ(first_group_offset(260, 4, 7), 2048);
  EXPECT_EQ(first_group_offset(256, 4, 100), 512);
  EXPECT_EQ(first_group_offset(258, 4, 1000), 4096);  // ((1016 >> 9) + 1) x 2048
}

}  // namespace
}  // namespace kestrune
