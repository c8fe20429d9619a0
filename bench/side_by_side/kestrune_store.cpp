#include <filesystem>
#include <stdexcept>

#include "file/create.h"
#include "file/open.h"
#include "file/records.h"
#include "record/scan.h"
#include "side_by_side/store.h"

namespace kestrune::bench {
namespace {

// A default dynamic file, read and written through the file layer's keyed calls.
class KestruneStore : public Store {
 public:
  KestruneStore(const std::string& directory, bool create) {
    const std::string path = directory + "/kestrune.file";
    if (create && !std::filesystem::exists(path) && do_mkdb(path, NewFile{}) != 0)
      throw std::runtime_error("cannot make the dynamic file");
    int status = 0;
    if (DBopen(file_, path, status, 0) != 1) throw std::runtime_error("cannot open the dynamic file");
  }
  ~KestruneStore() override { DBclose(file_); }

  bool write(const std::string& key, const std::string& record) override {
    int status = 0;
    return DBwrite(file_, key, record, 0, status) == 0;
  }

  bool read(const std::string& key, std::string& record) override {
    int status = 0;
    record = DBread(file_, key, status);
    return status == read_status::found;
  }

  std::int64_t scan(const std::function<void(std::string_view, std::string_view)>& visit) override {
    ScanState state;
    std::int64_t visited = 0, count = 0;
    STR key, record;
    for (int rc = DBscan(file_, scan_mode::start, key, record, 0, false, visited, &state);
         rc == scan_result::key;
         rc = DBscan(file_, scan_mode::next, key, record, 0, false, visited, &state)) {
      visit(key, record);
      ++count;
    }
    return count;
  }

 private:
  FDESC file_;
};

}  // namespace

std::unique_ptr<Store> open_kestrune(const std::string& directory, bool create) {
  return std::make_unique<KestruneStore>(directory, create);
}

}  // namespace kestrune::bench
