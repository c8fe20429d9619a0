// Processes of one installation that write the same file at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/descriptor.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "lock/lock_fixture.h"
#include "support/file_checker.h"
#include "support/file_maker.h"

namespace kestrune::testing {
namespace {

class SharedWrites : public LockTest {};

// Every writer puts its own keys into the same few groups, so that their chains of overflow
// blocks grow side by side: without the latches two writers would build on the same free space.
TEST_F(SharedWrites, FourProcessesWritingOneFileLoseNoRecord) {
  start();
  for (const FileShape& shape : {FileShape{.type = 18, .modulus = 3}, FileShape{.type = 30, .modulus = 2}}) {
    const std::string path = dir_ / ("F" + std::to_string(shape.type));
    ASSERT_TRUE(make_file(path, shape));
    constexpr int writers = 4, each = 150;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
      children.push_back(child([&path, w] {
        FDESC file;
        int status = 0;
        if (DBopen(file, path, status, 0) != 1) return 10;
        for (int i = 0; i < each; ++i) {
          const std::string key = std::to_string(w) + "-" + std::to_string(i);
          if (DBwrite(file, key, std::string(60 + i % 40, static_cast<char>('a' + w)), 0, status) !=
              WriteResult::written)
            return 11;
        }
        DBclose(file);
        return 0;
      }));
    }
    for (const pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);
    const FileCheck check = check_file(path);
    EXPECT_TRUE(check.ok()) << check.report();
    EXPECT_EQ(check.records.size(), static_cast<std::size_t>(writers * each));
    for (int w = 0; w < writers; ++w)
      for (int i = 0; i < each; ++i) {
        const auto found = check.records.find(std::to_string(w) + "-" + std::to_string(i));
        ASSERT_NE(found, check.records.end()) << w << "-" << i;
        EXPECT_EQ(found->second, std::string(60 + i % 40, static_cast<char>('a' + w)));
      }
  }
}

}  // namespace
}  // namespace kestrune::testing
