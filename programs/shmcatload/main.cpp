// shmcatload: the catalog loader that the service starts. It copies every object file of the
// installation's catalogue (<home>/catdir) into the shared catalog segment, marks the catalog
// present in the system segment, and holds the segment until the service clears that mark at its
// end (or its home is removed). Processes that ask for the catalog attach the segment once its state word
// says loaded.
//
// The segment: a 32-bit state word (2 loading, 4 loaded, 1 nothing shared), a 32-bit count, then
// `count` entries {name, 64 bytes; offset and size of its bytes, 64 bits each}, then the bytes.
//
//   shmcatload

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "os/process/signal.h"
#include "platform/home.h"
#include "platform/segments/segment.h"
#include "platform/segments/system_segment.h"

namespace {

using namespace kestrune;

namespace catalog_state {
constexpr std::int32_t nothing_shared = 1, loading = 2, loaded = 4;
}

struct CatalogEntry {
  std::array<char, 64> name;
  std::uint64_t offset, size;
};

struct Program {
  std::string name;
  std::vector<char> bytes;
};

std::vector<Program> catalogued_programs(const std::string& home) {
  std::vector<Program> programs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/catdir", error)) {
    if (!entry.is_regular_file(error)) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() >= sizeof(CatalogEntry::name)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    programs.push_back({name, std::vector<char>(std::istreambuf_iterator<char>(in), {})});
  }
  return programs;
}

std::size_t layout_size(const std::vector<Program>& programs) {
  std::size_t size = 8 + programs.size() * sizeof(CatalogEntry);
  for (const Program& p : programs) size += p.bytes.size();
  return size;
}

void fill(std::byte* data, const std::vector<Program>& programs) {
  auto* state = reinterpret_cast<std::atomic<std::int32_t>*>(data);
  state->store(catalog_state::loading);
  const auto count = static_cast<std::int32_t>(programs.size());
  std::memcpy(data + 4, &count, 4);
  std::uint64_t at = 8 + programs.size() * sizeof(CatalogEntry);
  for (std::size_t n = 0; n < programs.size(); ++n) {
    CatalogEntry entry{};
    std::memcpy(entry.name.data(), programs[n].name.data(), programs[n].name.size());
    entry.offset = at;
    entry.size = programs[n].bytes.size();
    std::memcpy(data + 8 + n * sizeof(CatalogEntry), &entry, sizeof entry);
    std::memcpy(data + at, programs[n].bytes.data(), programs[n].bytes.size());
    at += entry.size;
  }
  state->store(programs.empty() ? catalog_state::nothing_shared : catalog_state::loaded);
}

}  // namespace

int main() {
  if (library_attach() != AttachStatus::ok) return 1;
  const std::optional<std::string_view> home = getzehome(1);
  if (!home) return 1;
  const std::vector<Program> programs = catalogued_programs(std::string(*home));
  SharedSegment segment;
  const SegmentStatus opened = segment.open(segment_key::catalog, layout_size(programs), true);
  if (opened != SegmentStatus::ok) {
    std::fprintf(stderr, "shmcatload: the shared catalog cannot be made (%s).\n",
                 std::strerror(segment.error()));
    return 1;
  }
  if (!segment.fresh()) return 0;  // another loader holds it
  fill(segment.data(), programs);
  DBshmseg->catalog_present.store(1);
  // An installation whose home is gone has no service left to clear the mark.
  const std::string config = std::string(*home) + "/.zeconfig";
  std::error_code error;
  // The service's stop may also tell the loader to end: it then leaves the segment as it would.
  std::atomic<std::int32_t> told{0};
  os::start_signal_forwarding(&told, -1);
  while (DBshmseg->catalog_present.load() != 0 && told.load() == 0 && std::filesystem::exists(config, error))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  segment.close();
  library_detach();
  return 0;
}
