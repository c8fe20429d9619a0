// The calls of the record layer and above that the remote-file server needs, plugged into the
// file layer's server (file/access/serve.h).

#include "host/files/net_served.h"

#include <cerrno>
#include <memory>
#include <string>

#include "base/str.h"
#include "file/access/serve.h"
#include "fileorg/btree/scan.h"
#include "fileorg/directory/scan.h"
#include "record/files/clear.h"
#include "record/files/file_info.h"
#include "record/files/read_lock.h"
#include "record/scan.h"
#include "record/select/file_select.h"
#include "record/select/select.h"

namespace kestrune {
namespace {

class ServedScan final : public NetScan {
 public:
  explicit ServedScan(FDESC& file) : file_(file) {}
  int step(int mode, std::string& key, std::string& record, int flags, bool keys_only,
           std::int64_t& latched_group) override {
    STR key_view = key;
    STR record_view;
    std::int64_t count = 0;
    const int result = DBscan(file_, mode, key_view, record_view, flags, keys_only, count, &state_);
    key.assign(key_view);
    record.assign(record_view);
    // The latch a scan holds is the server's; the client holds none of its own for it.
    latched_group = 0;
    return result;
  }

 private:
  FDESC& file_;
  ScanState state_;
};

class ServedCalls final : public NetServedCalls {
 public:
  NetSelected select(FDESC& file, int group_limit, bool sorted, bool sselect_request) override {
    NetSelected selected;
    SELLIST list;
    SELinit(list);
    int result;
    if (sselect_request) {
      result = kestrune::sselect(file, list, sorted);
    } else {
      if (SELmake(list, 0) != 0) return {-1, {}, 0};
      const int saved = DBselgrplim;
      DBselgrplim = group_limit;
      result = DBselect(file, &list);
      DBselgrplim = saved;
      if (result == 0 && SELactivate(list) != 0) result = -1;
    }
    selected.result = result;
    if (result == 0) {
      std::string id;
      while (readnext(list, id) == 0) {
        selected.ids += id;
        selected.ids += mark::field;
        ++selected.count;
      }
    }
    SELclose(list);
    return selected;
  }
  int probe(FDESC& file, STR key) override {
    int status = 0;
    DBprobe(file, key, status);
    return status;
  }
  std::string status(FDESC& file, int& status) override { return DBstatus(file, status); }
  std::string finfo(FDESC& file, int key) override { return DBfinfo(file, key); }
  int clear_file(FDESC& file, bool wait) override { return DBclrfl(file, wait); }
  std::string read_lock(FDESC& file, STR key, int& status, int request, bool wait) override {
    return DBReadLock(file, key, status, request, wait);
  }
  std::unique_ptr<NetScan> scan(FDESC& file) override { return std::make_unique<ServedScan>(file); }
  bool scandir(int handle, const std::string& path, int type, std::string& name, int& error) override {
    // -2 starts a walk of `path`; 0 goes on; -1 ends it.
    error = 0;
    if (handle == -1) {
      DBscandir_end();
      return false;
    }
    bool failed = false;
    const std::optional<std::string> next = handle == -2 ? DBscandir(path, type, &failed) : DBscandir_next();
    if (failed) error = errno ? errno : ENOENT;
    if (!next) return false;
    name = *next;
    return true;
  }
  int scant25(FDESC& file, int position, int flags, int value, STR key, std::string& out_key,
              std::string& record) override {
    // The caller's value says whether only keys are wanted.
    if (position == -1) {
      DBscant25_end();
      return 0;
    }
    out_key.assign(key);
    return DBscant25(position == -3 ? &file : nullptr, out_key, record, flags, value != 0);
  }
  int bscan_step(FDESC& file, STR index, STR key, STR direction, int flags, std::string& key_out,
                 std::string& record) override {
    return bscan(file, index, key, key_out, record, direction, flags);
  }
};

}  // namespace

void plug_net_served_calls() {
  static ServedCalls calls;
  set_net_served_calls(&calls);
}

}  // namespace kestrune
