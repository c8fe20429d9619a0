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

// Why no part takes the id, as a write's or a delete's result.
WriteResult unrouted(const PartRoute& route) {
  switch (route.status) {
    case PartRoute::not_integer: return WriteResult::no_part_number;
    case PartRoute::no_part: return WriteResult::not_this_part;
    default: return WriteResult::refused;
  }
}

WriteResult distributed_write(FDESC& file, STR key, STR record, int flags, int& status) {
  const PartRoute route = route_key(file, key, 1);
  if (route.status != PartRoute::found) return unrouted(route);
  if (const ReadCheck check = DBread_check(*route.part, key, CheckMode::write); check != ReadCheck::ok)
    return write_result_of(check);
  return DBwrite_by_type(*route.part, key, record, flags, status);
}

WriteResult distributed_delete(FDESC& file, STR key, int flags) {
  const PartRoute route = route_key(file, key, 2);
  if (route.status != PartRoute::found) return unrouted(route);
  if (const ReadCheck check = DBread_check(*route.part, key, CheckMode::remove); check != ReadCheck::ok)
    return write_result_of(check);
  return DBdelete_file(*route.part, key, flags);
}

[[maybe_unused]] const bool registered =
    (register_organisation(DBTYPE::DISTRIBUTED, {distributed_read, distributed_write, distributed_delete}),
     true);

}  // namespace
}  // namespace kestrune
