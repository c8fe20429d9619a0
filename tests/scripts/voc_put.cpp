// Writes one record into a file for the script tests: script_voc_put FILE ID < RECORD.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "file/open/open.h"
#include "file/open/records.h"
#include "host/life/init.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: script_voc_put FILE ID < RECORD\n");
    return 2;
  }
  const std::string record(std::istreambuf_iterator<char>(std::cin), {});
  kestrune::init(0);
  kestrune::FDESC file;
  int status = 0;
  if (kestrune::DBopen(file, argv[1], status, 0) != 1) {
    std::fprintf(stderr, "script_voc_put: cannot open %s\n", argv[1]);
    kestrune::fin(-1);
  }
  const kestrune::WriteResult written = kestrune::DBwrite(file, argv[2], record, 0, status);
  kestrune::DBclose(file);
  kestrune::fin(written == kestrune::WriteResult::written ? 0 : -1);
}
