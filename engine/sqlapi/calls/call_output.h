#pragma once
// What a call of the layer prints is no part of its answer: while a call runs the print channels
// drop it (their capture depth counts the calls under way), and its messages join the error
// queue instead.

namespace kestrune {

struct ProcessSegment;

/// Counts one call under way for the print channels; lowered however the call ends.
class CallOutput {
 public:
  CallOutput();
  ~CallOutput();
  CallOutput(const CallOutput&) = delete;
  CallOutput& operator=(const CallOutput&) = delete;

 private:
  ProcessSegment* segment_;  // the job's segment, which counts the call too
};

}  // namespace kestrune
