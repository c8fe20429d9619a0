// The replication ring: records and their pieces, the ring's positions and wrap-round, the
// message slots and the CRC.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log/replication.h"
#include "platform/fixture.h"
#include "support/process_state.h"

namespace kestrune::testing {
namespace {

class Ring : public ReplicatingInstallation {
 protected:
  void SetUp() override {
    ReplicatingInstallation::SetUp();
    ring = zdr_ring();
    ASSERT_NE(ring, nullptr);
  }

  /// The next record in the ring, with its header; fails the test when there is none.
  std::vector<std::byte> next(ZdrHeader& header) {
    std::vector<std::byte> buffer(zdr_record_max);
    EXPECT_EQ(ZDRread_data(buffer), RingRead::taken);
    EXPECT_TRUE(zdr_decode_header(buffer, header));
    buffer.resize(static_cast<std::size_t>(header.total));
    return buffer;
  }

  static std::string text_of(const std::vector<std::byte>& record) {
    return text(record, zdr_header_size, record.size() - zdr_header_size);
  }
  static std::string text(const std::vector<std::byte>& bytes, std::size_t from, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + from, length);
  }

  ZDRRING* ring = nullptr;
};

TEST(ReplicationCrc, IsTheUnreflectedCrcWithNoInitialValue) {
  EXPECT_EQ(ZDRcrc32(std::string_view("123456789")), 0x89A1897Fu);
  EXPECT_EQ(ZDRcrc32(std::string_view("")), 0u);
}

TEST_F(Ring, ALargeRecordGoesInThreePiecesThatRebuildIt) {
  EXPECT_EQ(ring->size, 4u * 4096);
  EXPECT_TRUE(zdr_queueing());
  std::string data(10000, '\0');
  for (std::size_t n = 0; n < data.size(); ++n) data[n] = static_cast<char>('a' + n % 26);
  ZDRlog_write(7, 99, ZdrOp::write, "0123456789", data);

  const struct {
    std::int32_t piece, total, first_length;
  } pieces[] = {{1, 32 + 10 + 4054, 10}, {2, 28 + 4068, 4068}, {-1, 28 + 1878, 1878}};
  std::string rebuilt;
  for (const auto& p : pieces) {
    ZdrHeader h;
    const std::vector<std::byte> record = next(h);
    SCOPED_TRACE(p.piece);
    EXPECT_EQ(h.ready, 1);
    EXPECT_EQ(h.operation, ZdrOp::write);
    EXPECT_EQ(h.file_id, 7u);
    EXPECT_EQ(h.transaction, 99u);
    EXPECT_EQ(h.piece, p.piece);
    EXPECT_EQ(h.total, p.total);
    EXPECT_EQ(h.first_length, p.first_length);
    if (p.piece == 1) {
      EXPECT_EQ(text(record, 28, 10), "0123456789");
      std::int32_t n = 0;
      std::memcpy(&n, record.data() + 38, 4);
      EXPECT_EQ(n, 4054);
      rebuilt += text(record, 42, static_cast<std::size_t>(n));
    } else {
      rebuilt += text(record, 28, static_cast<std::size_t>(h.first_length));
    }
  }
  EXPECT_EQ(rebuilt, data);
  std::vector<std::byte> buffer(zdr_record_max);
  EXPECT_EQ(ZDRread_data(buffer), RingRead::empty) << "the ring is empty again";
}

TEST_F(Ring, DeletesAndTransactionRecordsAreOnePieceWhenTheyFit) {
  ZDRlog_update(3, 0, ZdrOp::remove, "gone");
  ZDRlog_txn(0, 5, ZdrOp::begin,
             "3\xFE"
             "4");
  ZDRlog_write(3, 0, ZdrOp::write, "k", "");
  ZdrHeader h;
  std::vector<std::byte> r = next(h);
  EXPECT_EQ(h.operation, ZdrOp::remove);
  EXPECT_EQ(h.piece, 0);
  EXPECT_EQ(h.total, 28 + 4);
  EXPECT_EQ(text(r, 28, 4), "gone");
  r = next(h);
  EXPECT_EQ(h.operation, ZdrOp::begin);
  EXPECT_EQ(h.file_id, 0u);
  EXPECT_EQ(h.transaction, 5u);
  EXPECT_EQ(h.piece, 0);
  EXPECT_EQ(text(r, 28, 3),
            "3\xFE"
            "4");
  r = next(h);
  EXPECT_EQ(h.piece, 0);
  EXPECT_EQ(h.total, 32 + 1) << "an empty record still carries its data length";
}

TEST_F(Ring, AReaderSeesNothingOfARecordNotYetComplete) {
  std::vector<std::byte> buffer(zdr_record_max);
  EXPECT_EQ(ZDRread_data(buffer), RingRead::empty);
  ZDRlog_update(1, 0, ZdrOp::remove, "id");
  // The ready flag is what a reader goes by: cleared, the record is still being written.
  const std::uint64_t at = ring->read.load();
  const std::span<std::byte> data = zdr_ring_bytes();
  ASSERT_EQ(data[at], std::byte{1});
  data[at] = std::byte{0};
  EXPECT_EQ(ZDRread_data(buffer), RingRead::being_written);
  data[at] = std::byte{1};
  EXPECT_EQ(ZDRread_data(buffer), RingRead::taken);
  EXPECT_EQ(ZDRread_data(buffer), RingRead::empty);
}

// A writer killed holding the ring's semaphore once its record is in and the write position past
// it, before it set the ready flag: the next writer finishes the record, so that the reader takes
// it and every record after it. One killed before it moved the write position leaves nothing:
// the next record goes where the torn one was.
TEST_F(Ring, TheNextWriterFinishesARecordWhoseWriterWasKilledBeforeItsReadyFlag) {
  const struct {
    const char* what;
    bool moved;  // the write position was moved past the record
  } cases[] = {{"the record in, the flag not yet set", true},
               {"the record half copied, the position not yet moved", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t start = ring->write.load();
    const pid_t dying = run_child([&] {
      if (ZDRsemset(0) != 0) return 1;
      ZDRlog_update(1, 7, ZdrOp::remove, "cut");
      const std::span<std::byte> data = zdr_ring_bytes();
      data[start] = std::byte{0};
      if (!c.moved) {
        data[start + 5] = std::byte{0x55};  // a torn header
        ring->write.store(start);
      }
      std::_Exit(0);
      return 2;
    });
    ASSERT_EQ(wait_child(dying), 0);
    ZDRlog_update(1, 8, ZdrOp::remove, "next");
    ZdrHeader h;
    if (c.moved) {
      const std::vector<std::byte> cut = next(h);
      EXPECT_EQ(h.transaction, 7u);
      EXPECT_EQ(text(cut, zdr_header_size, 3), "cut");
    }
    const std::vector<std::byte> after = next(h);
    EXPECT_EQ(h.transaction, 8u);
    EXPECT_EQ(text(after, zdr_header_size, 4), "next");
    std::vector<std::byte> buffer(zdr_record_max);
    EXPECT_EQ(ZDRread_data(buffer), RingRead::empty);
  }
}

TEST_F(Ring, ARecordThatEndsAtTheRingsEndLeavesTheWritePositionAtItsStart) {
  const std::string full(zdr_piece_data, 'x');  // 4096 bytes with the header
  std::vector<std::byte> buffer(zdr_record_max);
  for (int n = 0; n < 2; ++n) ZDRlog_txn(0, 1, ZdrOp::commit, full);
  for (int n = 0; n < 2; ++n) ASSERT_EQ(ZDRread_data(buffer), RingRead::taken);
  for (int n = 0; n < 2; ++n) ZDRlog_txn(0, 2, ZdrOp::commit, full);
  EXPECT_EQ(ring->write.load(), 0u);
  // The next one goes at the ring's start.
  ZDRlog_txn(0, 3, ZdrOp::commit, "tail");
  ZdrHeader h;
  for (int n = 0; n < 2; ++n) {
    const std::vector<std::byte> r = next(h);
    EXPECT_EQ(h.transaction, 2u);
    EXPECT_EQ(text(r, 28, full.size()), full);
  }
  EXPECT_EQ(ring->read.load(), 0u);
  const std::vector<std::byte> r = next(h);
  EXPECT_EQ(h.transaction, 3u);
  EXPECT_EQ(text(r, 28, 4), "tail");
}

TEST_F(Ring, MessageSlotsAndSemaphoresTakeOnlyTheirNumbers) {
  EXPECT_EQ(ZDRset_shm_message(1, 2, 3, 4, 3), -1);
  EXPECT_EQ(ZDRset_shm_message(1, 2, 3, 4, 0), -1);
  EXPECT_EQ(ZDRsemset(3), -1);
  EXPECT_EQ(ZDRsemclr(-1), -1);
  ASSERT_EQ(ZDRset_shm_message(9, 8, 7, 6, 2), 0);
  EXPECT_EQ(ring->slot2[0].load(), 9);
  EXPECT_EQ(ring->slot2[3].load(), 6);
  EXPECT_EQ(ring->slot1[0].load(), 0);
  // A second message waits until the reader frees the slot.
  const pid_t reader = run_child([&] {
    // Frees the slot once the writer waits for it.
    if (!await_sleeping(::getppid())) return 1;
    ring->slot2[0].store(0);
    return 0;
  });
  ASSERT_EQ(ZDRset_shm_message(5, 0, 0, 0, 2), 0);
  EXPECT_EQ(ring->slot2[0].load(), 5);
  EXPECT_EQ(wait_child(reader), 0);
  EXPECT_EQ(ZDRsemset(1), 0);
  EXPECT_EQ(ZDRsemclr(1), 0);
}

TEST_F(Ring, AWriterWaitsForRoomAndSaysOnceThatTheReaderIsGone) {
  const std::string full(zdr_piece_data, 'x');
  for (int n = 0; n < 3; ++n) ZDRlog_txn(0, 1, ZdrOp::commit, full);
  // The ring has room for less than one more whole record, and its reader has ended.
  const pid_t gone = run_child([] { return 0; });
  ASSERT_EQ(wait_child(gone), 0);
  ring->reader_pid.store(gone);
  const std::string warned = "its reader (process " + std::to_string(gone) + ") has ended";
  // The writer's messages go to a file that the late reader watches: it takes a record once the
  // writer has looked for the reader and said that it is gone, however long the looking takes.
  const std::string said = dir_ / "said";
  const int said_fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(said_fd, 0);
  const pid_t late_reader = run_child([&] {
    const bool seen =
        await([&] { return proc_text(said).find(warned) != std::string::npos; }, std::chrono::minutes(2));
    // The record is taken even so, or the writer would wait for room for ever.
    std::vector<std::byte> buffer(zdr_record_max);
    if (ZDRread_data(buffer) != RingRead::taken) return 1;
    return seen ? 0 : 2;
  });
  std::fflush(stderr);
  const int standard_error = ::dup(STDERR_FILENO);
  ASSERT_GE(standard_error, 0);
  ::dup2(said_fd, STDERR_FILENO);
  ZDRlog_txn(0, 2, ZdrOp::commit, full);
  std::fflush(stderr);
  ::dup2(standard_error, STDERR_FILENO);
  ::close(standard_error);
  ::close(said_fd);
  EXPECT_EQ(wait_child(late_reader), 0) << "2: the writer never said that the reader had gone";
  const std::string text = proc_text(said);
  const std::size_t at = text.find(warned);
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(warned, at + 1), std::string::npos) << text;
  ZdrHeader h;
  for (int n = 0; n < 2; ++n) (void)next(h);
  const std::vector<std::byte> last = next(h);
  EXPECT_EQ(h.transaction, 2u);
  EXPECT_EQ(text_of(last), full) << "the record waited for went in whole";
}

TEST_F(Ring, NothingIsQueuedInStateTwo) {
  ring->state.store(2);
  EXPECT_FALSE(zdr_queueing());
  ring->state.store(0);
  EXPECT_TRUE(zdr_queueing());
}

}  // namespace
}  // namespace kestrune::testing
