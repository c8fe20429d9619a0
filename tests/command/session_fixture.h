#pragma once
// An account directory with a VOC and a &SAVEDLISTS& file, VOC opened as the session's, the
// terminal's output caught, and answers queued as DATA.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/process/output.h"
#include "base/records/dynamic_array.h"
#include "command/session/session.h"
#include "device/channel_maps.h"
#include "device/input.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

/// Catches what the engine prints, one string for all channels.
class CaughtOutput : public Output {
 public:
  void print(int, STR text) override { text_ += text; }
  void end_line(int) override { text_ += '\n'; }
  void flush(int) override {}
  void flush_partial_line(int) override {}
  /// What was printed since the last call.
  std::string take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = ::get_current_dir_name();
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    ASSERT_TRUE(make_file(dir_ / "VOC", {}));
    ASSERT_TRUE(make_file(dir_ / "SAVEDLISTS", {}));
    int status = 0;
    ASSERT_EQ(DBopen(VOC, dir_ / "VOC", status, 0), 1);
    put("&SAVEDLISTS&", "F\xFE" + dir_ / "SAVEDLISTS");
    set_output(&out_);
    input_reset();
    // The print channels' map look-ups read this VOC, as they read the account's.
    set_map_voc_source([]() -> FDESC* { return &VOC; });
  }
  void TearDown() override {
    set_map_voc_source(nullptr);
    set_output(nullptr);
    input_reset();
    DBclose(VOC);
    if (saved_cwd_) {
      (void)::chdir(saved_cwd_);
      std::free(saved_cwd_);
    }
  }

  void put(const std::string& key, const std::string& record) {
    int status = 0;
    ASSERT_EQ(DBwrite(VOC, key, record, 0, status), WriteResult::written) << key;
  }
  std::optional<std::string> get(const std::string& key) {
    int status = 0;
    std::string record = DBread(VOC, key, status);
    if (status != read_status::found) return std::nullopt;
    return record;
  }
  /// Queues the user's answers, one a line.
  void answer(const std::string& lines) { DATAadd(lines); }

  TempDir dir_;
  char* saved_cwd_ = nullptr;
  CaughtOutput out_;
};

}  // namespace kestrune::testing
