#include "support/distributed_file.h"

#include <cstring>
#include <fstream>

#include "file/header.h"
#include "file/item.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "fileorg/plug/plug.h"

namespace kestrune::testing {

namespace {

::testing::AssertionResult failed(const std::string& what, int status) {
  return ::testing::AssertionFailure() << what << " (status " << status << ")";
}

// The distributed file itself: a short-layout header, its part list still to be written.
void write_distributed_header(const std::string& path) {
  FileHeader header(HeaderLayout::short32);
  header.set(header_field::word0, word0_short32);
  header.set(header_field::modulus, 1);
  header.set(header_field::separation, 1);
  header.set(header_field::type, DBTYPE::DISTRIBUTED);
  std::string bytes(static_cast<std::size_t>(first_group_offset(revision_of(word0_short32), 1, 1)), '\0');
  std::memcpy(bytes.data(), header.bytes().data(), file_header_size);
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

::testing::AssertionResult make_distributed_file(const std::string& dir, int parts,
                                                 const FileShape& part_shape) {
  const std::string dict_path = dir + "/D_DIST";
  if (!make_file(dict_path, FileShape{.type = 18})) return failed("cannot make " + dict_path, 0);
  FDESC dict;
  int status = 0;
  if (DBopen(dict, dict_path, status, 0) != 1) return failed("cannot open " + dict_path, status);
  if (DBwrite(dict, "@PART.ALGORITHM",
              "I\xFE"
              "AFTER.DASH\xFE\xFE\xFE" +
                  std::string(40, 'c'),
              0, status) != WriteResult::written)
    return DBclose(dict), failed("cannot write @PART.ALGORITHM", status);
  PartList list;
  for (std::int32_t number = 1; number <= parts; ++number) {
    const std::string name = "P" + std::to_string(number);
    FDESC part;
    if (!make_file(dir + "/" + name, part_shape) || DBopen(part, dir + "/" + name, status, 0) != 1)
      return DBclose(dict), failed("cannot make part " + name, status);
    const PartChange added = DBadd_part(dict, part, number);
    DBclose(part);
    if (added != PartChange::done)
      return DBclose(dict), failed("cannot add part " + name, static_cast<int>(added));
    list.push_back({0, true, number, name, dir + "/" + name});
  }
  DBclose(dict);
  write_distributed_header(dir + "/DIST");
  set_part_loader(nullptr);
  FDESC dist;
  if (DBopen(dist, dir + "/DIST", status, 0) != 1) return failed("cannot open DIST", status);
  const PartChange put = DBput_part_list(dist, list);
  DBclose(dist);
  plug_file_organisations();
  if (put != PartChange::done) return failed("cannot write the part list", static_cast<int>(put));
  return ::testing::AssertionSuccess();
}

}  // namespace kestrune::testing
