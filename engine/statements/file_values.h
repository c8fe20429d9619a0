#pragma once
// The values that OPEN, OPENSEQ and OPENDEV store: an open file (type 4) and an open sequential
// file (type 7). Copies of a file value share the open file, each one more open of it; the last
// holder to let go closes it. A copy of a sequential-file value opens the file again at the same
// place.

#include <memory>

#include "base/values/var.h"
#include "file/descriptor.h"
#include "record/files/sequential.h"

namespace kestrune {

class FileValue final : public VarHandle {
 public:
  explicit FileValue(std::shared_ptr<FDESC> file) : file_(std::move(file)) {}
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override;
  void release() override;
  void make_paths_absolute(std::string_view dir) override;

  FDESC& file() const { return *file_; }
  const std::shared_ptr<FDESC>& shared() const { return file_; }

 private:
  std::shared_ptr<FDESC> file_;
};

class SeqFileValue final : public VarHandle {
 public:
  explicit SeqFileValue(std::unique_ptr<SEQDESC> desc) : desc_(std::move(desc)) {}
  std::shared_ptr<VarHandle> copy(const std::shared_ptr<VarHandle>& self) const override;
  void release() override;
  void make_paths_absolute(std::string_view dir) override;

  SEQDESC& desc() const { return *desc_; }

 private:
  std::unique_ptr<SEQDESC> desc_;
};

/// Stores an open file (whose first open the value takes over) into `value`. The file is one
/// `open_file_by_name` gave, whose last holder closes it: the value's last open ends with it.
void store_file_value(VAR& value, std::shared_ptr<FDESC> file);
void store_seqfile_value(VAR& value, std::unique_ptr<SEQDESC> desc);

/// The open file that `value` holds; fatal 20000 for any other value.
FDESC& file_of(const VAR& value);
/// The same with the shared descriptor, for holders that keep it (incremental selects).
std::shared_ptr<FDESC> shared_file_of(const VAR& value);
/// The sequential file that `value` holds; fatal 20000 for any other value.
SEQDESC& seqfile_of(const VAR& value);

}  // namespace kestrune
