#pragma once
// What a write or delete of a record did, as every file organisation, the remote files and the
// constraints of SQL tables answer it. The numbers are seen outside the process: the remote
// service sends them back in its replies, a remote file's failed write or delete gives its number
// to the record statements' STATUS(), and they stay the numbers of the stored programs' checks.

namespace kestrune {

enum class [[nodiscard]] WriteResult : int{
    written = 0,  // written; for a delete, removed or not there
    // A group or page that could not be read, room that could not be had, a block that could not
    // be written: the record is as it was. Also a key that its marks or a constraint refused (the
    // write's `status` is then `write_status::refused_key`).
    failed = 1,
    // A view, changed through its query and not here: the number of `failed`. No caller tells the
    // two apart; a view is never written through the file layer.
    view = 1,
    locked = 2,  // another process holds the record's update lock, and the change gave up
    // Refused by the checks: a read-only file, an id too long or not storable, a part that its
    // algorithm could not place. Also a directory file's record file that could not be replaced,
    // and a remote file whose host could not be reached (after a warning).
    refused = -1,
    // The record was stored or removed, and its indexes did not follow: the number of `refused`.
    // `record_changed` (and a gathered write's `WriteOutcome::changed`) tells the two apart, for
    // the log and the replicas, which take such a change.
    indexes_behind = -1,
    no_part_number = -4,  // a distributed file's id without a part number
    not_this_part = -8,   // a distributed file's part that the id does not choose, or no such part
    unmappable_key = -16, unmappable_record = -32,
    not_logged = 5,  // a change of a logged file that the log did not take, though it is in the file
    not_open = 7,    // not open, or closed to make room and no longer there
};

namespace write_result {
using enum WriteResult;
}  // namespace write_result

/// The number of a result, where it leaves the process or reaches a user.
constexpr int write_result_number(WriteResult result) { return static_cast<int>(result); }
/// The result that a number from outside stands for: a remote host's reply, or the constraints'
/// own results, which pass through as they are.
constexpr WriteResult write_result_of(int number) { return static_cast<WriteResult>(number); }

/// What a write answers in its `status`: whether it met a lock, and why a key was refused.
namespace write_status {
inline constexpr int unlocked = -2;     // nobody had locked the record
inline constexpr int lock_met = 0;      // the record's update lock was met (this process's or not)
inline constexpr int refused_key = -3;  // the key's marks or a constraint refused the write
inline constexpr int unchecked = -4;    // a constraint could not be checked (the row unreadable)
}  // namespace write_status

}  // namespace kestrune
