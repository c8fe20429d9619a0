#include "file/access/file_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/file_latches.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/open/open.h"
#include "file/suspend.h"
#include "os/file.h"

namespace kestrune {
namespace {

class OpenFileTarget final : public FileMapTarget {
 public:
  ~OpenFileTarget() override {
    if (file_.in_use) DBclose(file_);
  }
  bool open(std::string path) {
    int status = 0;
    if (DBopen(file_, std::move(path), status, 0) == 0) return false;
    // A file of another host keeps its header there: its map is that host's to set.
    if (kind() == Kind::other && !file_.remote) read_recorded_map();
    return true;
  }

  Kind kind() const override {
    if (is_directory_type(file_.type)) return Kind::directory;
    return file_.type == DBTYPE::DISTRIBUTED ? Kind::distributed : Kind::other;
  }
  bool remote() const override { return file_.remote; }
  void wait_while_suspended() override { wait_while_updates_suspended(); }
  bool has_map() const override {
    if (kind() == Kind::directory) return DirectoryMapTarget(directory()).has_map();
    return recorded_;
  }
  std::string directory() const override { return file_.path(); }

  // The checksum and the name lie side by side and are written in one call, so that a failure
  // leaves the map that was there: never a name without its checksum, nor a checksum alone.
  int write_header_map(std::int32_t checksum, STR name) override {
    const std::optional<FieldPosition> sum = field_position(file_.layout, header_field::nls_map_on);
    const std::optional<FieldPosition> at = field_position(file_.layout, header_field::nls_map_name);
    if (file_.handle.check() != 0 || !at || !sum || sum->size != 4 || sum->offset + 4 != at->offset) {
      warning(msg::file_reopen_failed, file_.path(), std::string("its header cannot be changed"));
      return -1;
    }
    std::string bytes(4 + static_cast<std::size_t>(at->size), '\0');
    std::memcpy(bytes.data(), &checksum, 4);
    std::memcpy(bytes.data() + 4, name.data(), std::min(name.size(), bytes.size() - 4));
    const HeaderLatch latch(file_, {});
    if (!latch.held()) return -1;
    const os::Result put =
        os::write_at(file_.handle.fd(), std::span<const char>(bytes.data(), bytes.size()), sum->offset);
    note_file_written(file_);  // the records now read through another map
    const bool written = put.ok() && put.value == static_cast<std::int64_t>(bytes.size());
    if (!written) {
      warning(msg::file_reopen_failed, file_.path(), std::string("its header could not be written"));
      return -1;
    }
    recorded_ = checksum != 0 || !name.empty();
    return 0;
  }

 private:
  // What the header records, whatever the installation's default map for files.
  void read_recorded_map() {
    const std::optional<FieldPosition> at = field_position(file_.layout, header_field::nls_map_name);
    if (!at) return;
    std::string bytes(static_cast<std::size_t>(at->size), '\0');
    const std::optional<std::int64_t> checksum =
        read_header_field(file_, file_.handle, header_field::nls_map_on);
    const bool named = read_header_bytes(file_, file_.handle, header_field::nls_map_name,
                                         std::as_writable_bytes(std::span(bytes.data(), bytes.size()))) &&
                       bytes[0] != '\0';
    recorded_ = named || checksum.value_or(0) != 0;
  }

  FDESC file_;
  bool recorded_ = false;
};

}  // namespace

std::unique_ptr<FileMapTarget> open_file_map_target(STR path) {
  auto target = std::make_unique<OpenFileTarget>();
  if (!target->open(std::string(path))) return nullptr;
  return target;
}

}  // namespace kestrune
