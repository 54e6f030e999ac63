#include "Apps/quillbox/TerminalLoop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Apps/quillbox/QuitSignals.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/RunLoopWake.h"

namespace quillbox {
namespace {

// Lines of a descriptor, read as they come; waiting for one also ends when
// a quitting signal arrives, so that it is acted on at once. Meanwhile the
// main thread serves its queue, as a device's does while the person does
// nothing: the start-up work held for the first screen, and whatever other
// threads hand the main thread, runs without waiting for a line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line; none at the end of input or for a signal (pending()).
  std::optional<std::string> next() {
    for (;;) {
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (QuitSignals::pending()) return std::nullopt;
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      // A descriptor below 0 (no signal pipe, no wake descriptor) is left out by poll.
      pollfd ready[3] = {{fd_, POLLIN, 0},
                         {QuitSignals::descriptor(), POLLIN, 0},
                         {dispatch::mainRunLoopWakeDescriptor(), POLLIN, 0}};
      if (::poll(ready, 3, -1) < 0 && errno != EINTR) {
        ended_ = true;
        continue;
      }
      if (ready[2].revents & POLLIN) {
        dispatch::clearMainRunLoopWake();
        dispatch::RunLoop::main().runOnce();
      }
      if (!(ready[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) ended_ = true;
      else buffer_.append(chunk, size_t(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace

void TerminalLoop::run(int input, std::ostream& out, HostSession& session, bool prompt) {
  // The first screen shows at launch, also to a program reading a pipe
  // that waits for it before it sends the first line.
  out << HostSession::screen() << "(help lists the commands)\n" << std::flush;
  LineReader lines(input);
  while (true) {
    if (prompt) out << "> " << std::flush;
    std::optional<std::string> line = lines.next();
    if (int signal = QuitSignals::take()) {
      if (quitForSignal(signal, out, session)) return;
      continue;
    }
    if (!line) break;
    if (answer(*line, out, session)) return;
  }
  if (prompt) out << "\n";
  session.run("quit");
}

bool TerminalLoop::answer(const std::string& line, std::ostream& out, HostSession& session) {
  auto command = HostCommand::parse(line);
  if (!command) return false;
  HostSession::Result result = session.run(*command);
  if (!result.ok) {
    out << "! " << result.output << "\n" << std::flush;
    return false;
  }
  if (!result.output.empty()) out << result.output << "\n";
  if (result.showScreen) out << HostSession::screen();
  out.flush();
  return result.quit;
}

bool TerminalLoop::quitForSignal(int signal, std::ostream& out, HostSession& session) {
  out << "\n" << std::flush;
  if (QuitSignals::endsAnyway(signal)) {
    session.endAnyway();
    return true;
  }
  if (answer("quit", out, session)) return true;
  QuitSignals::rearm();
  return false;
}

}  // namespace quillbox
