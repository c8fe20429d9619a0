#pragma once
// The external sort program: with the configuration's EXTSORT on, a sort hands its full batches
// to <home>/bin/tsort through a pipe (framed as sort_pipe.h says) and gets back run files, which
// the engine merges as its own. One program serves one sort at a time; a sort nested inside it,
// or one whose order the program cannot know (a locale's collation or sort hook, a decimal mark
// other than ".", compound index keys), sorts inside the engine.

#include <cstdint>
#include <string>
#include <vector>

#include "sort/sort_pipe.h"

namespace kestrune {

class ItemOrder;

/// The program serving the current sort: started with the sort's settings, stopped when the
/// sort's input ends or the sort is given up.
class ExternalSort {
 public:
  /// Starts the program and sends it the settings. Fatal 10011 when it is missing, 10015 when
  /// the pipes cannot be made, 10010 when it cannot be started, 10294 when it does not answer.
  ExternalSort(std::size_t batch, std::size_t fan_in, std::size_t key_limit);
  ~ExternalSort();
  ExternalSort(const ExternalSort&) = delete;
  ExternalSort& operator=(const ExternalSort&) = delete;

  /// Sends a batch; `run_path` empty: the program keeps it, else it writes everything it holds
  /// into that file and confirms it. Fatal 39417 when the program takes no more.
  void send_batch(const std::vector<STR>& items, const std::string& run_path);
  /// Waits for the confirmation of a run file; fatal 39417 when it does not come.
  void wait_confirmation();
  /// The end of the sort's input: the end item when still owed, and the last confirmation.
  void end_input();
  /// Closes the pipes and ends the program.
  void stop();

 private:
  void fail();
  int pid_ = -1;
  int reply_fd_ = -1;
  int data_fd_ = -1;
  std::size_t batch_;
  SortPipeWriter writer_{-1};
  bool end_item_sent_ = false;
};

/// Whether the next sort may go to the external program: EXTSORT on, no sort already served by
/// it, and an order the program can reproduce.
bool external_sort_wanted(bool switch_on, const ItemOrder& order);

/// Whether a sort is being served by the program now.
bool external_sort_running();

}  // namespace kestrune
