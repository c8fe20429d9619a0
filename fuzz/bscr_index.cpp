// The flat index of saved contexts, .bscrfile, as a service reads it: the input is the whole
// file. The reader must refuse what does not hold together, never read or allocate beyond the
// file, and a record it finds lies inside the file.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "security/saved/service_context.h"
#include "support/temp_dir.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return -1;
  static const testing::TempDir directory;
  static const std::string path = directory.path() + "/.bscrfile";
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || ::write(out, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(out);
  const int fd = ::open(path.c_str(), O_RDONLY);
  for (const char* name : {"svc", "alpha", ""}) {
    std::string record;
    if (find_bscr_record(fd, name, record) == IndexLookup::found && record.size() + 16 > size) std::abort();
  }
  ::close(fd);
  return 0;
}
