#include "fileorg/plug.h"

#include "file/keyfile.h"
#include "file/open.h"
#include "file/records.h"
#include "fileorg/directory/names.h"
#include "fileorg/parts.h"
#include "fileorg/record_groups.h"
#include "fileorg/resize.h"
#include "lock/seams.h"
#include "nls/session/session.h"

namespace kestrune {
namespace {

LinearResize linear_resize;
FileRecordGroups record_groups;
DistributedPartLoader part_loader;

std::string data_name(STR name) { return NLSon ? eftoif_nls(name) : eftoif(name); }

}  // namespace

void plug_file_organisations() {
  set_dynamic_resize(&linear_resize);
  set_record_groups(&record_groups);
  set_part_loader(&part_loader);
  set_data_name_encoder(data_name);
}

void unplug_file_organisations() {
  set_dynamic_resize(nullptr);
  set_record_groups(nullptr);
  set_part_loader(nullptr);
  set_data_name_encoder(nullptr);
}

}  // namespace kestrune
