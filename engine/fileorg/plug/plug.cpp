#include "fileorg/plug/plug.h"

#include "file/access/keyfile.h"
#include "file/groups/structural_change.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/directory/names.h"
#include "fileorg/distributed/parts.h"
#include "fileorg/plug/record_groups.h"
#include "fileorg/resize.h"
#include "fileorg/warm/warm_start.h"
#include "lock/seams.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

LinearResize linear_resize;
FileRecordGroups record_groups;
DistributedPartLoader part_loader;

std::string data_name(STR name) { return NLSon ? eftoif_nls(name) : eftoif(name); }

void repair_at_stop(FDESC& file, STR key, std::span<const std::byte> record) {
  (void)TXwarm(file, key, record, filehdr_read_stamp(file));
}

}  // namespace

void plug_file_organisations() {
  set_dynamic_resize(&linear_resize);
  set_record_groups(&record_groups);
  set_part_loader(&part_loader);
  set_data_name_encoder(data_name);
  set_crash_stop_repair(repair_at_stop);
}

void unplug_file_organisations() {
  set_dynamic_resize(nullptr);
  set_record_groups(nullptr);
  set_part_loader(nullptr);
  set_data_name_encoder(nullptr);
  set_crash_stop_repair(nullptr);
}

}  // namespace kestrune
