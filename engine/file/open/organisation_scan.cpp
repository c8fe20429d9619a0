#include "file/open/organisation_scan.h"

#include <map>

namespace kestrune {
namespace {

std::map<int, OrganisationScanMaker>& rows() {
  static std::map<int, OrganisationScanMaker> table;
  return table;
}

std::map<int, LockedReader>& readers() {
  static std::map<int, LockedReader> table;
  return table;
}

}  // namespace

void register_organisation_scan(int type, OrganisationScanMaker maker) {
  if (maker)
    rows()[type] = maker;
  else
    rows().erase(type);
}

OrganisationScanMaker organisation_scan(int type) {
  const auto found = rows().find(type);
  return found == rows().end() ? nullptr : found->second;
}

void register_locked_reader(int type, LockedReader reader) {
  if (reader)
    readers()[type] = reader;
  else
    readers().erase(type);
}

LockedReader locked_reader(int type) {
  const auto found = readers().find(type);
  return found == readers().end() ? nullptr : found->second;
}

}  // namespace kestrune
