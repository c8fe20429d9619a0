// Records of distributed files: every read, write and delete goes on in the part that the
// partitioning algorithm names for the record id.

#include "file/open/records.h"
#include "fileorg/distributed/parts.h"

namespace kestrune {
namespace {

std::string distributed_read(FDESC& file, STR key, int& status) {
  const PartRoute route = route_key(file, key, 0);
  if (route.status != PartRoute::found) {
    status = route.status == PartRoute::not_integer ? 21
             : route.status == PartRoute::no_part   ? 37
                                                    : read_status::unreadable;
    return {};
  }
  if (DBread_check(*route.part, key, CheckMode::read) != ReadCheck::ok) {
    status = read_status::unreadable;
    return {};
  }
  return DBread_key(*route.part, key, status);
}

int distributed_write(FDESC& file, STR key, STR record, int flags, int& status) {
  const PartRoute route = route_key(file, key, 1);
  if (route.status != PartRoute::found)
    return route.status == PartRoute::not_integer ? -4 : route.status == PartRoute::no_part ? -8 : -1;
  if (const ReadCheck check = DBread_check(*route.part, key, CheckMode::write); check != ReadCheck::ok)
    return static_cast<int>(check);
  return DBwrite_by_type(*route.part, key, record, flags, status);
}

int distributed_delete(FDESC& file, STR key, int flags) {
  const PartRoute route = route_key(file, key, 2);
  if (route.status != PartRoute::found)
    return route.status == PartRoute::not_integer ? -4 : route.status == PartRoute::no_part ? -8 : -1;
  if (const ReadCheck check = DBread_check(*route.part, key, CheckMode::remove); check != ReadCheck::ok)
    return static_cast<int>(check);
  return DBdelete_file(*route.part, key, flags);
}

[[maybe_unused]] const bool registered =
    (register_organisation(DBTYPE::DISTRIBUTED, {distributed_read, distributed_write, distributed_delete}),
     true);

}  // namespace
}  // namespace kestrune
