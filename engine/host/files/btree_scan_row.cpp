// The record layer's cursor over B-tree files: the B-tree's own key scan behind the row of
// the file organisations' scans.

#include "file/open/organisation_scan.h"
#include "fileorg/btree/scan.h"

namespace kestrune {
namespace {

class BtreeRow final : public OrganisationScan {
 public:
  explicit BtreeRow(FDESC& file) : scan_(file) {}

  int next(int mode, std::string& key, std::string& record, int, bool keys_only) override {
    switch (mode) {
      case 1: return scan_.start(0, {}, key, record, keys_only);
      case 0:
      case -5:
        if (paused_ && !resume()) return -1;
        return scan_.next(key, record, keys_only);
      case -6:
        scan_.pause();
        paused_ = true;
        return 0;
      case -2: return resume() ? -2 : -1;
      default: return -1;
    }
  }

 private:
  bool resume() {
    paused_ = false;
    return scan_.resume();
  }

  BtreeScan scan_;
  bool paused_ = false;
};

std::unique_ptr<OrganisationScan> make_btree_row(FDESC& file) { return std::make_unique<BtreeRow>(file); }

[[maybe_unused]] const bool registered = (register_organisation_scan(25, make_btree_row), true);

}  // namespace
}  // namespace kestrune
