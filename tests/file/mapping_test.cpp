// Blocks seen in place in a file's read-only mapping.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file/descriptor.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

constexpr std::size_t block = 2048;

void write_bytes(const std::string& path, std::size_t size, char fill, bool append) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << std::string(size, fill);
}

// A handle past the reads that are made with pread, so that it maps the file.
void read_until_mapped(FileHandle& handle) {
  std::vector<std::byte> buffer(block);
  for (int i = 0; i < 64 && !handle.read_mapped(0, buffer); ++i) {
  }
  ASSERT_TRUE(handle.read_mapped(0, buffer));
}

TEST(Mapping, BlocksSeenWhilePinnedOutliveTheFileBeingMappedAgain) {
  const testing::TempDir dir;
  const std::string path = dir / "F";
  write_bytes(path, 4 * block, 'a', false);
  FileHandle handle;
  ASSERT_EQ(handle.open(path, false, false), 0);
  read_until_mapped(handle);

  handle.pin();
  const std::byte* first = handle.mapped_at(block, block);
  ASSERT_NE(first, nullptr);
  // The file grows past the mapping: reading its new end maps it again.
  write_bytes(path, std::size_t{6} << 20, 'b', true);
  const std::byte* far = handle.mapped_at(std::int64_t{5} << 20, block);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(static_cast<char>(far[0]), 'b');
  // The block seen before is still readable and still holds what it held.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), block), std::string(block, 'a'));
  handle.unpin();

  // Unpinned, a handle keeps only its current mapping, which still serves.
  const std::byte* again = handle.mapped_at(block, block);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(static_cast<char>(again[0]), 'a');
}

TEST(Mapping, AddressesOutsideTheFileAreLeftToTheRead) {
  const testing::TempDir dir;
  const std::string path = dir / "F";
  write_bytes(path, 4 * block, 'a', false);
  FileHandle handle;
  ASSERT_EQ(handle.open(path, false, false), 0);
  read_until_mapped(handle);
  // A damaged link may name an address before the file or past its end.
  EXPECT_EQ(handle.mapped_at(-static_cast<std::int64_t>(block), block), nullptr);
  EXPECT_EQ(handle.mapped_at(4 * block - 1, block), nullptr);
  std::vector<std::byte> buffer(block);
  EXPECT_FALSE(handle.read_mapped(-1, buffer));
  EXPECT_TRUE(handle.read_mapped(3 * block, buffer));
}

}  // namespace
}  // namespace kestrune
