// What the programs print goes to its file descriptor through here, with
// write(2) and no C library buffer in between, so that printing never
// outlasts a signal that ends the program nor loses what follows it:
// - a write interrupted by a signal goes on where it stopped (the stream
//   is not left failed, which would drop every later line, the one that
//   says why a script stopped among them);
// - once a quitting signal has arrived (QuitSignals::asked()), a write
//   gives the reader what it takes at once and drops the rest instead of
//   waiting: a reader that stopped reading (a full pipe) would otherwise
//   keep the program from ending. A write waiting for such a reader when
//   the signal comes stops waiting, whichever thread the signal reached;
// - but the line that says why the program stops is written all the same:
//   within an InsistedWrites scope a write waits for the reader, quit or
//   not, up to a bound, and starts on a line of its own when what went
//   before was cut off mid-line.
#pragma once

#include <chrono>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace quillbox {

// Writes `bytes` to `fd` as above; false when the descriptor refuses them
// (a closed pipe, a full disk).
bool writeOut(int fd, std::string_view bytes);

// Writes of this thread in its scope wait up to `limit` in all for a reader
// that takes them slowly, even once a quit was asked.
class InsistedWrites {
 public:
  static constexpr std::chrono::seconds kLimit{10};
  explicit InsistedWrites(std::chrono::milliseconds limit = kLimit);
  ~InsistedWrites();
  InsistedWrites(const InsistedWrites&) = delete;
  InsistedWrites& operator=(const InsistedWrites&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

// A stream buffer that writes to a descriptor through writeOut: held until
// a flush, a line of its own never needed.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  ~DescriptorBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  static constexpr size_t kHeld = 1 << 16;

  int fd_;
  std::string held_;
};

}  // namespace quillbox
