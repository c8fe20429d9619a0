// Replication in the file layer: the settings a file's header keeps for the replication
// processes, the changes of a replicated file handed to the ring, and the configuration lookup.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "file/open/open.h"
#include "file/open/records.h"
#include "file/open/replication.h"
#include "log/replication.h"
#include "platform/fixture.h"
#include "support/file_maker.h"

namespace kestrune::testing {
namespace {

class Replicated : public ReplicatingInstallation {
 protected:
  void SetUp() override {
    ReplicatingInstallation::SetUp();
    hashed_ = home_ + "/ORDERS";
    ASSERT_TRUE(make_file(hashed_, FileShape{}));
  }

  /// The records queued since the last call: operation, file id and first part of each.
  struct Queued {
    ZdrOp operation;
    std::uint32_t file_id;
    std::string first;
  };
  std::vector<Queued> drain() {
    std::vector<Queued> queued;
    std::vector<std::byte> buffer(zdr_record_max);
    while (ZDRread_data(buffer) == RingRead::taken) {
      ZdrHeader header;
      EXPECT_TRUE(zdr_decode_header(buffer, header));
      queued.push_back({header.operation, header.file_id,
                        std::string(reinterpret_cast<const char*>(buffer.data()) + zdr_header_size,
                                    static_cast<std::size_t>(header.first_length))});
    }
    return queued;
  }

  std::string hashed_;
};

TEST_F(Replicated, TheHeaderKeepsTheSettingsAndAReplicatedFileHandsOnItsChanges) {
  std::int32_t flags = -1, id = -1;
  ASSERT_EQ(ZDRget_header_info(hashed_.c_str(), &flags, &id), 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(id, 0);

  // A file that is not replicated hands on nothing.
  FDESC file;
  int status = 0;
  ASSERT_EQ(DBopen(file, hashed_, status, 0), 1);
  ASSERT_EQ(DBwrite(file, "A1", "before", 0, status), WriteResult::written);
  DBclose(file);
  EXPECT_TRUE(drain().empty());

  ASSERT_EQ(ZDRset_header_info(hashed_.c_str(), 1, 4711), 0);
  ASSERT_EQ(ZDRget_header_info(hashed_.c_str(), &flags, &id), 0);
  EXPECT_EQ(flags, 1);
  EXPECT_EQ(id, 4711);

  ASSERT_EQ(DBopen(file, hashed_, status, 0), 1);
  ASSERT_EQ(DBwrite(file, "A2", "after", 0, status), WriteResult::written);
  ASSERT_EQ(DBdelete(file, "A1", 0), WriteResult::written);
  DBclose(file);
  const std::vector<Queued> queued = drain();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].operation, ZdrOp::write);
  EXPECT_EQ(queued[0].file_id, 4711u);
  EXPECT_EQ(queued[0].first, "A2");
  EXPECT_EQ(queued[1].operation, ZdrOp::remove);
  EXPECT_EQ(queued[1].first, "A1");

  // Bit 2 makes the file secure; settings without it clear that again.
  ASSERT_EQ(ZDRset_header_info(hashed_.c_str(), 3, 4711), 0);
  ASSERT_EQ(ZDRget_header_info(hashed_.c_str(), &flags, &id), 0);
  EXPECT_EQ(flags, 3);
  ASSERT_EQ(ZDRset_header_info(hashed_.c_str(), 0, 0), 0);
  ASSERT_EQ(ZDRget_header_info(hashed_.c_str(), &flags, &id), 0);
  EXPECT_EQ(flags, 0);
}

TEST_F(Replicated, FilesThatCannotKeepSettingsAreRefusedByKind) {
  const std::string directory = home_ + "/NOTES";
  ASSERT_EQ(::mkdir(directory.c_str(), 0777), 0);
  const std::string missing = home_ + "/NO.SUCH";
  std::int32_t flags = -1, id = -1;
  EXPECT_EQ(ZDRget_header_info(missing.c_str(), &flags, &id), 254);
  EXPECT_EQ(flags, 0) << "flags and id are cleared whatever the answer";
  EXPECT_EQ(ZDRget_header_info(directory.c_str(), &flags, &id), 253);
  EXPECT_EQ(ZDRset_header_info(missing.c_str(), 1, 1), -2);
  EXPECT_EQ(ZDRset_header_info(directory.c_str(), 1, 1), -3);
  EXPECT_EQ(ZDRget_header_info(nullptr, &flags, &id), -1);
  EXPECT_EQ(ZDRset_header_info(nullptr, 1, 1), -1);
}

TEST_F(Replicated, TheConfigurationLookupTakesTheFirstLineThatBeginsWithTheKey) {
  std::string value = "stale";
  EXPECT_EQ(ZDRread_config("LOG", value), -1) << "no zedr.config";
  EXPECT_TRUE(value.empty());
  {
    std::ofstream out(home_ + "/zedr.config");
    out << "# replication\n \tLOGDIR = /var/log/zedr  trailing\nLOG=/other\nPORT=\t4000\nEMPTY=\n";
  }
  EXPECT_EQ(ZDRread_config("LOG", value), 0);
  EXPECT_EQ(value, "/var/log/zedr") << "the key is compared over its own length";
  EXPECT_EQ(ZDRread_config("PORT", value), 0);
  EXPECT_EQ(value, "4000");
  EXPECT_EQ(ZDRread_config("EMPTY", value), -1);
  EXPECT_EQ(ZDRread_config("NONE", value), -1);
}

}  // namespace
}  // namespace kestrune::testing
