#include "host/session/open_file_report.h"

#include "base/signals/engine_signals.h"
#include "base/values/at_variables.h"
#include "command/proc/proc.h"
#include "command/session/session.h"
#include "conv/text/translation.h"
#include "device/tape/tape.h"
#include "file/access/kept_open.h"
#include "file/descriptor.h"
#include "interp/machine/common.h"
#include "interp/machine/level.h"
#include "record/select/select.h"
#include "statements/file_values.h"

namespace kestrune {
namespace {

bool report_handle(OpenFileReport& report, const FileHandle& handle) {
  if (!handle.is_open()) return true;
  return report.add(handle.id(), handle.path(), handle.fd());
}

// An open file: its own file, the overflow file of a dynamic file, and the parts of a
// distributed one.
bool report_file(OpenFileReport& report, const FDESC& file) {
  if (!file.in_use) return true;
  if (!report_handle(report, file.handle)) return false;
  if (file.over_handle && !report_handle(report, *file.over_handle)) return false;
  for (const DistributedPart& part : file.parts)
    if (part.file && !report_file(report, *part.file)) return false;
  return true;
}

// The files a value holds: an open file, an open sequential file, and those of an array's
// elements (element 0 included).
bool report_var_files(OpenFileReport& report, const VAR& value) {
  switch (value.type()) {
    case VarType::file:
      if (const auto* held = dynamic_cast<const FileValue*>(value.handle().get()))
        return report_file(report, held->file());
      return true;
    case VarType::seqfile:
      if (const auto* held = dynamic_cast<const SeqFileValue*>(value.handle().get())) {
        const SEQDESC& seq = held->desc();
        if (seq.state != SeqState::closed && seq.handle.state == MFILE::State::open)
          return report.add(seq.handle.id, seq.full_path, seq.handle.fd);
      }
      return true;
    case VarType::array:
      if (const VarArray* array = value.array()) {
        for (const VAR& element : array->elements)
          if (!report.active() || !report_var_files(report, element)) return false;
      }
      return true;
    default: return true;
  }
}

// A select list holds its spill file open while it is built or read.
bool report_spill_file(OpenFileReport& report, const SELLIST& list) {
  if (list.state == ListState::idle || !list.spill || list.spill->state != MFILE::State::open) return true;
  return report.add(list.spill->id, list.spill_path, list.spill->fd);
}

bool report_level(OpenFileReport& report, const Level& level) {
  for (const VAR& variable : level.locals)
    if (!report_var_files(report, variable)) return false;
  return true;
}

}  // namespace

void report_process_files(OpenFileReport& report) {
  if (!report_file(report, VOC)) return;
  bool going = true;
  trans_cache_files([&](const FDESC& file) { return going = report_file(report, file); });
  if (!going) return;
  // The files that queries keep open from one statement to the next.
  if (!for_each_kept_file([&](const FDESC& file) { return report_file(report, file); }) || !report.active())
    return;
  // The running level, then each level that waits for the one it called.
  for (const Level* level = Domain; level != nullptr; level = level->caller) {
    if (!report_level(report, *level) || !report.active()) return;
  }
  for (const std::unique_ptr<CommonBlock>& block : named_common_chain) {
    for (const VAR& variable : block->variables)
      if (!report_var_files(report, variable)) return;
    if (!report.active()) return;
  }
  for (const VAR& variable : ATvar)
    if (!report_var_files(report, variable)) return;
  for (const SELLIST* list : sel_open_lists())
    if (!report_spill_file(report, *list)) return;
  if (!report.active()) return;
  for (const device_entry* device = DEVhead.get(); device != nullptr; device = device->next.get()) {
    if (device->path.empty()) continue;
    if (!report.add(0, device->path, device->fd)) return;
  }
  proc_open_files([&](const FDESC& file) { return report_file(report, file) && report.active(); });
}

}  // namespace kestrune
