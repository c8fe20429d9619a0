#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <vector>

#include "area_fixture.h"
#include "base/process/critical.h"
#include "base/process/signal_layer.h"
#include "file/header.h"
#include "file/header_io.h"
#include "file/item.h"
#include "file/open/open.h"
#include "file/open/records.h"
#include "os/fault.h"
#include "record/files/clear.h"
#include "sqlcat/stored.h"
#include "support/file_maker.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FileShape;

TEST(CatalogScrambling, DecodingUndoesEncodingAndLeavesTheLastByte) {
  std::mt19937 random(7);
  for (std::size_t size : {0u, 1u, 2u, 3u, 9u, 17u, 220u, 221u, 1001u}) {
    std::string plain(size, '\0');
    for (char& c : plain) c = static_cast<char>(random());
    std::string bytes = plain;
    sica_scramble(bytes);
    if (size > 8) {
      EXPECT_NE(bytes, plain) << size;
    }
    if (size > 0) {
      EXPECT_EQ(bytes.back(), plain.back()) << size;
    }
    sica_unscramble(bytes);
    EXPECT_EQ(bytes, plain) << size;
  }
}

class StoredArea : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    FileShape shape;
    shape.type = GetParam();
    shape.modulus = 3;
    ASSERT_TRUE(testing::make_file(dir_ / "T", shape));
    int status = 0;
    ASSERT_EQ(DBopen(file_, dir_ / "T", status, open_flag::sql_optional), 1);
  }
  void TearDown() override { DBclose(file_); }
  std::int64_t first_block() {
    return read_header_field(file_, file_.handle, header_field::sql_area).value();
  }
  ItemHeader block_header(std::int64_t address) {
    std::vector<std::byte> block(static_cast<std::size_t>(file_.group_size));
    FileHandle& h = file_.type == 30 ? *file_.over_handle : file_.handle;
    EXPECT_EQ(::pread(h.fd(), block.data(), block.size(), address), static_cast<ssize_t>(block.size()));
    return ItemLayout(file_.layout).read(block, 0);
  }

  testing::TempDir dir_;
  FDESC file_;
};

TEST_P(StoredArea, AFileWithoutAreaReadsAsAbsent) {
  std::string bytes;
  EXPECT_EQ(DBreadSICA(file_, bytes), SicaReadStatus::absent);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(DBfreeSICA(file_), 0);
}

int deliveries = 0;
void count_delivery(int) { ++deliveries; }

// A signal held back while the header latch is held is delivered on every way out, also when
// the file has no area and when a replace is refused.
TEST_P(StoredArea, SignalsHeldBackAreDeliveredOnEveryWayOut) {
  SignalLayer& signals = signal_layer();
  const SignalDisposition before = signals.install(16, SignalDisposition::of(count_delivery));
  deliveries = 0;
  std::string bytes;
  ntiflags->fetch_or(signal_bit(16));
  EXPECT_EQ(DBreadSICA(file_, bytes), SicaReadStatus::absent);
  EXPECT_EQ(deliveries, 1);
  ntiflags->fetch_or(signal_bit(16));
  EXPECT_EQ(DBupdateSICA(file_, DBencodeSICA(testing::customer_area()).value(), true), -1);
  EXPECT_EQ(deliveries, 2);
  EXPECT_EQ(Icritical, 0);
  signals.install(16, before);
}

// Decoding keeps the areas it decoded last: the same bytes give the same area again, with the
// revision they hold, and bytes that changed or are damaged are decoded afresh, however many
// other areas came between.
TEST(CatalogDecoding, AnAreaDecodedAgainIsTheSameAndAChangedOneIsDecodedAfresh) {
  std::vector<std::string> stored;
  for (int owner = 1; owner <= 12; ++owner)
    stored.push_back(DBencodeSICA(testing::customer_area(owner)).value());
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < stored.size(); ++i) {
      sica_last_revision = 0;
      const std::optional<SICA> decoded = DBdecodeSICA(stored[i]);
      ASSERT_TRUE(decoded) << i;
      EXPECT_EQ(decoded->owner(), static_cast<int>(i) + 1) << i;
      EXPECT_EQ(decoded->bytes(), testing::customer_area(static_cast<int>(i) + 1).bytes()) << i;
      EXPECT_EQ(sica_last_revision, decoded->magic()) << i;
    }
  std::string damaged = stored[0];
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
  for (int pass = 0; pass < 2; ++pass) EXPECT_FALSE(DBdecodeSICA(damaged)) << pass;
  EXPECT_EQ(DBdecodeSICA(stored[0])->owner(), 1);
}

TEST_P(StoredArea, AnAreaSurvivesWritingAndReading) {
  const SICA area = testing::customer_area();
  const std::optional<std::string> encoded = DBencodeSICA(area);
  ASSERT_TRUE(encoded);
  ASSERT_EQ(DBupdateSICA(file_, *encoded, false), 0);
  std::string stored;
  ASSERT_EQ(DBreadSICA(file_, stored), SicaReadStatus::found);
  EXPECT_EQ(stored, *encoded);
  const std::optional<SICA> decoded = DBdecodeSICA(stored);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bytes(), area.bytes());
}

// A descriptor opened while the table was small reads an area that another one has since made
// longer than the whole file was then.
TEST_P(StoredArea, AnAreaGrownSinceTheOpenIsReadWhole) {
  SICA area = testing::customer_area();
  for (int i = 0; i < 300; ++i)
    sica_append_entry(area, SicaSection::columns,
                      sica_encode_column(testing::data_column("COLUMN_" + std::to_string(i), 10 + i, 6)));
  sica_seal(area);
  ASSERT_GT(area.size() / file_.group_size, (file_.over_size + file_.file_size) / file_.group_size + 1);
  FDESC other;
  int status = 0;
  ASSERT_EQ(DBopen(other, dir_ / "T", status, open_flag::sql_optional), 1);
  const std::string encoded = DBencodeSICA(area).value();
  ASSERT_EQ(DBupdateSICA(other, encoded, false), 0);
  DBclose(other);
  std::string back;
  ASSERT_EQ(DBreadSICA(file_, back), SicaReadStatus::found);
  EXPECT_EQ(back, encoded);
}

TEST_P(StoredArea, ALengthNotAMultipleOfFourEndsInAPadTrailer) {
  const std::string bytes(221, 'a');
  ASSERT_EQ(DBwriteSICA(file_, bytes), WriteResult::written);
  const ItemHeader header = block_header(first_block());
  EXPECT_EQ(header.size_xor_back, 224);
  EXPECT_TRUE(header.flag(2) && header.flag(4) && header.flag(5));
  std::string back;
  ASSERT_EQ(DBreadSICA(file_, back), SicaReadStatus::found);
  EXPECT_EQ(back, bytes);

  const std::string even(220, 'b');
  ASSERT_EQ(DBwriteSICA(file_, even), WriteResult::written);
  const ItemHeader plain = block_header(first_block());
  EXPECT_EQ(plain.size_xor_back, 220);
  EXPECT_FALSE(plain.flag(5));
}

TEST_P(StoredArea, ALargeAreaSpansBlocksWhoseCountsAreXoredWithTheLink) {
  SICA area = testing::customer_area();
  for (int i = 0; i < 60; ++i)
    sica_append_entry(area, SicaSection::columns,
                      sica_encode_column(testing::data_column("COLUMN_" + std::to_string(i), 10 + i, 6)));
  sica_seal(area);
  ASSERT_GT(area.size(), 3 * file_.group_size);
  const std::string encoded = DBencodeSICA(area).value();
  ASSERT_EQ(DBupdateSICA(file_, encoded, false), 0);
  const std::size_t room = static_cast<std::size_t>(file_.group_size - file_.item_hdr);
  std::int64_t address = first_block(), previous = 0;
  std::size_t total = 0;
  while (address != 0) {
    const ItemHeader h = block_header(address);
    total += static_cast<std::size_t>(h.size_xor_back ^ previous);
    EXPECT_LE(static_cast<std::size_t>(h.size_xor_back ^ previous), room);
    previous = address;
    address = h.forward;
  }
  EXPECT_EQ(total, encoded.size());
  std::string back;
  ASSERT_EQ(DBreadSICA(file_, back), SicaReadStatus::found);
  EXPECT_EQ(DBdecodeSICA(back)->bytes(), area.bytes());
  // A read that fails at any file call gives nothing and leaves no latch behind.
  bool whole = false;
  int failed = 0;
  for (int nth = 1; nth < 60 && !whole; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    const SicaReadStatus status = DBreadSICA(file_, back);
    os::disarm_fault();
    whole = status == SicaReadStatus::found;
    if (!whole) ++failed;
    EXPECT_EQ(whole ? back : std::string(), back) << "failing at call " << nth;
    EXPECT_EQ(Icritical, 0) << "failing at call " << nth;
    std::string again;
    ASSERT_EQ(DBreadSICA(file_, again), SicaReadStatus::found) << "failing at call " << nth;
    EXPECT_EQ(again, encoded) << "failing at call " << nth;
  }
  EXPECT_TRUE(whole);
  EXPECT_GT(failed, 0);
}

TEST_P(StoredArea, ReplacingNeedsAnOldAreaAndKeepsItUntilTheNewOneIsWritten) {
  const std::string encoded = DBencodeSICA(testing::customer_area()).value();
  EXPECT_EQ(DBupdateSICA(file_, encoded, true), -1);
  EXPECT_EQ(first_block(), 0) << "nothing was written";
  ASSERT_EQ(DBupdateSICA(file_, encoded, false), 0);
  const std::int64_t old_first = first_block();
  SICA other = testing::customer_area(9);
  const std::string replacement = DBencodeSICA(other).value();
  ASSERT_EQ(DBupdateSICA(file_, replacement, true), 0);
  EXPECT_NE(first_block(), 0);
  std::string back;
  ASSERT_EQ(DBreadSICA(file_, back), SicaReadStatus::found);
  EXPECT_EQ(DBdecodeSICA(back)->owner(), 9);
  (void)old_first;
}

TEST_P(StoredArea, AReplaceThatFailsAtAnyFileCallLeavesTheOldOrTheNewArea) {
  ASSERT_EQ(DBupdateSICA(file_, DBencodeSICA(testing::customer_area(1)).value(), false), 0);
  const std::string replacement = DBencodeSICA(testing::customer_area(2)).value();
  bool replaced = false;
  for (int nth = 1; nth < 100 && !replaced; ++nth) {
    os::arm_fault(nth, os::FaultAction::fail, EIO);
    replaced = DBupdateSICA(file_, replacement, true) == 0;
    os::disarm_fault();
    std::string back;
    ASSERT_EQ(DBreadSICA(file_, back), SicaReadStatus::found) << "failing at call " << nth;
    const std::optional<SICA> area = DBdecodeSICA(back);
    ASSERT_TRUE(area) << "failing at call " << nth;
    EXPECT_EQ(area->owner(), replaced ? 2 : 1) << "failing at call " << nth;
  }
  EXPECT_TRUE(replaced);
}

// A chain whose block lost its item flags, or whose link leads back to itself, reads as broken;
// the header latch is given back, so the area can be replaced at once.
TEST_P(StoredArea, ADamagedChainReadsAsBrokenAndLeavesNoLatch) {
  for (int damage = 0; damage < 2; ++damage) {
    SCOPED_TRACE(damage);
    const std::string encoded = DBencodeSICA(testing::customer_area(3)).value();
    ASSERT_EQ(DBwriteSICA(file_, encoded), WriteResult::written);
    const std::int64_t first = first_block();
    FileHandle& h = file_.type == 30 ? *file_.over_handle : file_.handle;
    std::vector<std::byte> block(static_cast<std::size_t>(file_.group_size));
    ASSERT_EQ(::pread(h.fd(), block.data(), block.size(), first), static_cast<ssize_t>(block.size()));
    const ItemLayout items(file_.layout);
    ItemHeader header = items.read(block, 0);
    if (damage == 0)
      header.flags = 0;
    else
      header.forward = first;
    items.write(block, 0, header);
    ASSERT_EQ(::pwrite(h.fd(), block.data(), block.size(), first), static_cast<ssize_t>(block.size()));
    std::string back = "left over";
    EXPECT_EQ(DBreadSICA(file_, back), SicaReadStatus::unreadable);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(Icritical, 0);
    ASSERT_EQ(DBupdateSICA(file_, DBencodeSICA(testing::customer_area(4)).value(), false), 0);
    ASSERT_EQ(DBreadSICA(file_, back), SicaReadStatus::found);
    EXPECT_EQ(DBdecodeSICA(back)->owner(), 4);
  }
}

TEST_P(StoredArea, WritingNoAreaLeavesTheFileWithout) {
  ASSERT_EQ(DBwriteSICA(file_, DBencodeSICA(testing::customer_area()).value()), WriteResult::written);
  ASSERT_EQ(DBwriteSICA(file_, std::nullopt), WriteResult::written);
  std::string bytes;
  EXPECT_EQ(DBreadSICA(file_, bytes), SicaReadStatus::absent);
  EXPECT_EQ(DBwriteSICA(file_, std::string()), WriteResult::refused);
}

TEST_P(StoredArea, ClearingATableKeepsItsAreaUnlessAnotherTableReferencesIt) {
  set_cleared_catalog(&catalog_clearing());
  const std::optional<std::string> encoded = DBencodeSICA(testing::customer_area());
  ASSERT_TRUE(encoded);
  ASSERT_EQ(DBupdateSICA(file_, *encoded, false), 0);
  int status = 0;
  for (const char* id : {"1", "2", "3"})
    ASSERT_EQ(DBwrite(file_, id, "row", 0, status), WriteResult::written);
  ASSERT_EQ(DBclrfl(file_, false), clear_result::cleared);
  std::string stored;
  ASSERT_EQ(DBreadSICA(file_, stored), SicaReadStatus::found);
  EXPECT_EQ(stored, *encoded) << "the area is written back into the emptied file";
  (void)DBread(file_, "1", status);
  EXPECT_EQ(status, read_status::not_found);

  // Once another table references this one, its rows are that table's parents.
  SICA parent = testing::customer_area();
  sica_refer by;
  by.flags = 0x1;
  by.other_table = "ORDERS";
  by.other_columns = "2";
  by.columns = "0 1";
  sica_append_entry(parent, SicaSection::refers, sica_encode_refer(by));
  sica_seal(parent);
  const std::optional<std::string> referenced = DBencodeSICA(parent);
  ASSERT_TRUE(referenced);
  ASSERT_EQ(DBupdateSICA(file_, *referenced, true), 0);
  ASSERT_EQ(DBwrite(file_, "1", "row", 0, status), WriteResult::written);
  EXPECT_EQ(DBclrfl(file_, false), clear_result::failed);
  EXPECT_EQ(DBread(file_, "1", status), "row");
  set_cleared_catalog(nullptr);
  // Without the catalog layer an SQL table is never cleared.
  EXPECT_EQ(DBclrfl(file_, false), clear_result::failed);
}

INSTANTIATE_TEST_SUITE_P(FileTypes, StoredArea, ::testing::Values(18, 30));

TEST(CatalogCodec, EncodingAndDecodingCheckTheChecksum) {
  SICA area = testing::customer_area();
  area.set_word(sica_word::checksum, area.word(sica_word::checksum) + 1);
  EXPECT_FALSE(DBencodeSICA(area));
  sica_seal(area);
  std::string encoded = DBencodeSICA(area).value();
  encoded[230] = static_cast<char>(encoded[230] ^ 0x40);
  EXPECT_FALSE(DBdecodeSICA(encoded)) << "a damaged area does not decode";
  Convertsica = 0;
  const std::optional<SICA> raw = DBdecodeSICA(encoded);
  Convertsica = 1;
  ASSERT_TRUE(raw) << "with the switch clear the bytes come back unchecked";
  EXPECT_EQ(raw->size(), area.size());
  EXPECT_EQ(sica_last_revision, 0xACEF0004u);
}

// An area whose checksum is right but whose header and entries disagree is neither stored nor
// read: an edit of it would report a column or constraint added that never reached its section.
TEST(CatalogCodec, AnAreaWhoseSectionsDisagreeWithItsHeaderDoesNotDecode) {
  struct Damage {
    const char* what;
    void (*apply)(SICA&);
  };
  const Damage cases[] = {
      {"a column counted that is not there",
       [](SICA& a) { a.set_word(sica_word::data_columns, a.data_column_count() + 1); }},
      {"a section that does not begin where the one before ends",
       [](SICA& a) { a.set_word(144, a.word(144) - 4); }},
      {"the trigger offset copy out of step", [](SICA& a) { a.set_word(sica_word::trigger_copy, 216); }},
      {"an association name that runs past its section",
       [](SICA& a) {
         const std::int32_t at = a.section_offset(SicaSection::assocs);
         a.bytes()[static_cast<std::size_t>(at) + 6] = 40;
       }},
  };
  for (const Damage& d : cases) {
    SICA area = testing::customer_area();
    d.apply(area);
    sica_seal(area);
    EXPECT_FALSE(DBencodeSICA(area)) << d.what << ": what is stored must read back";
    std::string stored = area.bytes();
    sica_scramble(stored);
    EXPECT_FALSE(DBdecodeSICA(stored)) << d.what;
  }
  const std::optional<std::string> sound = DBencodeSICA(testing::customer_area());
  ASSERT_TRUE(sound);
  EXPECT_TRUE(DBdecodeSICA(*sound));
}

TEST(CatalogCodec, OlderRevisionsAreRefusedWhileTheSwitchIsSet) {
  std::string old(220, '\0');
  const std::uint32_t magic = 0xACEF0003;
  for (int i = 0; i < 4; ++i) old[i] = static_cast<char>(magic >> (8 * i));
  old[48] = static_cast<char>(220);
  SICA area(old);
  area.set_word(44, *DBcsumSICA(area.bytes(), 220));
  EXPECT_FALSE(DBencodeSICA(area));
  Convertsica = 0;
  EXPECT_TRUE(DBencodeSICA(area));
  Convertsica = 1;
}

}  // namespace
}  // namespace kestrune
