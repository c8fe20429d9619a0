#include "fileorg/block_writes.h"

#include "file/groups/block.h"
#include "file/header_io.h"

namespace kestrune {
void BlockWrites::add(std::int64_t address, bool in_over, std::vector<std::byte> bytes,
                      std::optional<std::vector<std::byte>> original) {
  writes_.push_back({address, in_over, 0, std::move(bytes), std::move(original)});
}

void BlockWrites::add_field(bool in_over, int field, std::int64_t value, std::int64_t original) {
  Write w{0, in_over, field, {}, std::nullopt};
  w.value = value;
  w.original_value = original;
  writes_.push_back(std::move(w));
}

bool BlockWrites::put(FDESC& file, const Write& w, bool back) {
  if (w.field != 0) {
    FileHandle& handle = w.in_over && file.over_handle ? *file.over_handle : file.handle;
    return write_header_field(file, handle, w.field, back ? w.original_value : w.value);
  }
  return DBwblok(file, w.address, w.in_over, back ? *w.original : w.bytes) == BlockWrite::written;
}

BlockWrites::End BlockWrites::write(FDESC& file, const std::function<bool(std::size_t next)>& stop_before) {
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    if (stop_before(i)) return End::stopped;
    if (put(file, writes_[i], false)) continue;
    failed_at_ = i;
    // The failed write may have reached the disk in part: it is put back too.
    for (std::size_t j = i + 1; j-- > 0;)
      if (writes_[j].field != 0 || writes_[j].original) (void)put(file, writes_[j], true);
    return End::failed;
  }
  return stop_before(writes_.size()) ? End::stopped : End::done;
}

}  // namespace kestrune
