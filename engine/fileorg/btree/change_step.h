#pragma once
// The writes of a structural change of the tree, one step at a time: the progress line before a
// page is written or taken, and the diagnostic when that fails. A failed step leaves the change
// to be put back by its owner.

#include <cstdint>
#include <span>

#include "base/str.h"
#include "file/descriptor.h"
#include "fileorg/btree/trace.h"
#include "fileorg/btree/tree.h"

namespace kestrune {

class ChangeStep {
 public:
  explicit ChangeStep(Descent& descent) : descent_(descent) {}

  /// Writes `page` at `at`. `progress` is traced first with the address; `failure` is reported
  /// with the address and the file's path when the write fails.
  [[nodiscard]] bool write(std::int64_t at, std::span<const std::byte> page, STR progress, STR failure) {
    trace_print(progress, hex(at));
    if (descent_.change_write(at, page) == 0) return true;
    btree_diagnostic(failure, hex(at), descent_.file().path());
    return false;
  }

  /// Takes a page for the node `image` into `at`; `failure` is reported with the file's path
  /// when no page can be had.
  [[nodiscard]] bool take_page(std::int64_t& at, std::span<std::byte> image, STR failure) {
    if (get_overt25(descent_, at, t25_page_mode::node, image) == 0) return true;
    btree_diagnostic(failure, descent_.file().path());
    return false;
  }

 private:
  Descent& descent_;
};

}  // namespace kestrune
