#pragma once
// The byte order of raw file blocks that travel between hosts. A block of a file (the header
// block, a B-tree node, a group of items) goes on the wire in byte order 1 (most significant
// byte first); each host converts every integer of it to and from its own order, knowing the
// block's layout from the file's header values. Record text is left as it is.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrune {

/// The header values of the file a block belongs to, as the opening host knows them.
struct NetBlockShape {
  std::int64_t modulus = 0;
  int separation = 0;
  int type = 0;  // DBTYPE: 30 dynamic, 25 B-tree
  int group_size = 0;
  std::int64_t first_group = 0;
  std::uint32_t magic = 0;  // header word 0: selects the layout and the item header size
};

struct FDESC;
/// The shape of the blocks of an open file.
NetBlockShape net_block_shape(const FDESC& file);

/// Converts the block at file address `offset` in place from byte order `from` to `to`. 0, or -1
/// when the block cannot be walked: a B-tree node of no known kind, an entry count beyond the
/// node's tables, an entry or item that lies outside the block, a forward link that does not
/// move past the item's header, or a block whose length is not the file's group size. On -1 the
/// block is left as it was. The caller gives warning 80038 for it.
[[nodiscard]] int NETflipbuf(std::span<std::byte> block, std::int64_t offset, int from, int to,
                             const NetBlockShape& shape);

}  // namespace kestrune
