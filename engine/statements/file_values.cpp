#include "statements/file_values.h"

#include <string>

#include "base/messages/fatal.h"
#include "base/msg.h"
#include "file/open/open.h"
#include "record/files/file_info.h"

namespace kestrune {

std::shared_ptr<VarHandle> FileValue::copy(const std::shared_ptr<VarHandle>& self) const {
  if (file_->in_use) ++file_->open_count;
  return self;
}

void FileValue::release() {
  if (!file_->in_use) return;
  // The last open of a file that no one else holds ends as the value goes: the descriptor is
  // given up whole (`open_file_by_name`), so that a transaction that still needs it keeps it as
  // it is, for the next OPEN of the file.
  if (file_->open_count == 1 && file_.use_count() == 1) return;
  DBclose(*file_);
}

void FileValue::make_paths_absolute(std::string_view dir) {
  if (!file_->in_use || is_abs_path(file_->path())) return;
  file_->handle.set_path(make_full_path(file_->path(), dir));
}

// An open sequential file keeps naming the file it opened, also one it has still to create.
void SeqFileValue::make_paths_absolute(std::string_view dir) {
  if (desc_->state == SeqState::closed) return;
  if (!desc_->directory.empty() && !is_abs_path(desc_->directory))
    desc_->directory = make_full_path(desc_->directory, dir);
  if (desc_->full_path.empty() || is_abs_path(desc_->full_path)) return;
  desc_->full_path = make_full_path(desc_->full_path, dir);
  if (!desc_->handle.path.empty()) desc_->handle.path = desc_->full_path;
}

namespace {

// A device copy is a second handle on the device, at the same place in what was read of it.
void copy_device(const SEQDESC& from, SEQDESC& to) {
  to.device = from.device->duplicate();
  if (!to.device) fatal(msg::value_not_copyable, static_cast<int>(VarType::seqfile));
  to.state = from.state;
  to.full_path = from.full_path;
  to.seekable = from.seekable;
  to.ahead = from.ahead;
  to.ahead_used = from.ahead_used;
  to.at_end = from.at_end;
}

// A file is opened again and put where the source stands, reading and writing through the same
// maps and waiting as long for its lock.
void copy_file(const SEQDESC& from, SEQDESC& to) {
  int status = 0;
  // The copy takes the lock of its own open: the process already holds it for the original,
  // so it must not wait for itself.
  if (SEQopen_path(to, from.directory, from.name, from.lock_key, seq_best_access, false, status, {}) != 0 &&
      to.state != SeqState::to_create)
    fatal(msg::value_not_copyable, static_cast<int>(VarType::seqfile));
  to.file_name = from.file_name;
  to.timeout = from.timeout;
  to.map_name = from.map_name;
  to.input_map = from.input_map;
  to.output_map = from.output_map;
  // A named pipe has no place to go back to: the copy reads on from the pipe as it is.
  if (to.state != SeqState::to_create && to.seekable && SEQseek(to, from.position, 0) != 0)
    fatal(msg::value_not_copyable, static_cast<int>(VarType::seqfile));
}

}  // namespace

std::shared_ptr<VarHandle> SeqFileValue::copy(const std::shared_ptr<VarHandle>& /*self*/) const {
  auto again = std::make_unique<SEQDESC>();
  if (desc_->state != SeqState::closed) {
    if (desc_->device)
      copy_device(*desc_, *again);
    else
      copy_file(*desc_, *again);
  }
  return std::make_shared<SeqFileValue>(std::move(again));
}

void SeqFileValue::release() {
  if (desc_->state != SeqState::closed) SEQclose(*desc_);
}

void store_file_value(VAR& value, std::shared_ptr<FDESC> file) {
  value.store_handle(VarType::file, std::make_shared<FileValue>(std::move(file)));
}

void store_seqfile_value(VAR& value, std::unique_ptr<SEQDESC> desc) {
  value.store_handle(VarType::seqfile, std::make_shared<SeqFileValue>(std::move(desc)));
}

namespace {

const FileValue* file_value(const VAR& value) {
  if (value.type() != VarType::file) return nullptr;
  const auto* held = dynamic_cast<const FileValue*>(value.handle().get());
  return held && held->file().in_use ? held : nullptr;
}

}  // namespace

FDESC& file_of(const VAR& value) {
  const FileValue* held = file_value(value);
  if (!held) fatal(msg::file_not_open);
  return held->file();
}

std::shared_ptr<FDESC> shared_file_of(const VAR& value) {
  const FileValue* held = file_value(value);
  if (!held) fatal(msg::file_not_open);
  return held->shared();
}

SEQDESC& seqfile_of(const VAR& value) {
  const auto* held =
      value.type() == VarType::seqfile ? dynamic_cast<const SeqFileValue*>(value.handle().get()) : nullptr;
  if (!held || held->desc().state == SeqState::closed) fatal(msg::file_not_open);
  return held->desc();
}

}  // namespace kestrune
