// Writes short records into a file through the file layer, as a program writing them one after
// another would: the side of the T.LOAD measure that loads without a tape. Also puts single
// records where the measure needs them (a device record, a VOC entry), "^" standing for a field
// mark.
//
//   kestrune_records_load FILE_PATH COUNT
//   kestrune_records_load FILE_PATH --record KEY TEXT

#include <cstdio>
#include <cstdlib>
#include <string>

#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kestrune_records_load: %s\n", what.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrune;
  if (argc < 3) fail("usage: kestrune_records_load FILE_PATH COUNT | FILE_PATH --record KEY TEXT");
  init(static_cast<int>(InitMode::exit));
  FDESC file;
  int status = 0;
  if (DBopen(file, argv[1], status, 0) != 1) fail(std::string("cannot open ") + argv[1]);
  if (std::string(argv[2]) == "--record") {
    if (argc < 5) fail("--record takes a key and a text");
    std::string text = argv[4];
    for (char& c : text)
      if (c == '^') c = '\xfe';
    if (DBwrite(file, argv[3], text, 0, status) != WriteResult::written) fail("the write failed");
  } else {
    const int count = std::atoi(argv[2]);
    for (int id = 1; id <= count; ++id) {
      const std::string key = std::to_string(id);
      if (DBwrite(file, key, "Record " + key + "\xfe" + std::to_string(id % 97) + "\xfeshort", 0, status) !=
          WriteResult::written)
        fail("a write failed");
    }
  }
  DBclose(file);
  fin(0);
  return 0;
}
