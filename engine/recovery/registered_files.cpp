// The files of the register of logged files.

#include "recovery/registered_files.h"

#include <algorithm>
#include <cstdlib>

#include "base/records/dynamic_array.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/file.h"
#include "record/scan.h"

namespace kestrune {

RegisteredFiles::RegisteredFiles(const std::string& home, Reach reach)
    : reach_(reach), register_path_(home + "/ZE.TRANS") {
  int status = 0;
  register_ = OwnedFile::open(register_path_, status, 0);
}

FDESC* RegisteredFiles::get(std::int32_t number, Missing& missing) {
  const auto opened = [](Found& found) { return found.stored ? found.stored.get() : found.file.get(); };
  const auto known = found_.find(number);
  if (known != found_.end()) {
    missing = known->second.missing;
    return opened(known->second);
  }
  Found& found = found_[number];
  const auto answer = [&](Missing why) -> FDESC* {
    found.missing = missing = why;
    return opened(found);
  };
  if (!register_) return answer(Missing::no_register);
  int status = 0;
  const std::string entry = DBread(*register_, std::to_string(number), status);
  // Field 4 is the path; a trailing NUL may end it.
  std::string path = status == 0 ? dyn_extract(entry, 4, 0, 0) : std::string();
  if (!path.empty() && path.back() == '\0') path.pop_back();
  found.path = path;
  if (path.empty()) return answer(Missing::unknown);
  os::FileInfo info;
  if (!os::path_info(path, info).ok()) return answer(Missing::gone);
  if (reach_ == Reach::stored_bytes) {
    found.stored = DBopen_stored(path, status);
    if (!found.stored) return answer(Missing::unopened);
    return answer(Missing::none);
  }
  found.file = OwnedFile::open(path, status, 0);
  if (!found.file) return answer(Missing::unopened);
  return answer(Missing::none);
}

std::vector<std::int32_t> RegisteredFiles::numbers() {
  std::vector<std::int32_t> out;
  if (!register_) return out;
  ScanState state;
  STR key, record;
  std::int64_t count = 0;
  for (int mode = scan_mode::start;; mode = scan_mode::next) {
    if (DBscan(*register_, mode, key, record, 0, false, count, &state) != scan_result::key) break;
    const std::string text(key);
    const auto number = static_cast<std::int32_t>(std::atol(text.c_str()));
    if (number > 0 && std::to_string(number) == text) out.push_back(number);
  }
  (void)DBscan(*register_, scan_mode::end, key, record, 0, false, count, &state);
  std::sort(out.begin(), out.end());
  return out;
}

bool sync_data_file(FDESC& file) {
  return (!file.over_handle || os::sync_file(file.over_handle->fd()).ok()) &&
         os::sync_file(file.handle.fd()).ok();
}

}  // namespace kestrune
