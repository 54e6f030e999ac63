#include "Platform/UIKit/PrintService.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FreeFileName.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Graphics/PdfDocument.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/DecodedPictures.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/PictureBudget.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/detail/TextPiece.h"

extern char** environ;

namespace ui {

namespace {

// A4 in points, with margins of 15 mm.
constexpr Size kPage{595.28, 841.89};
constexpr double kMargin = 42.5;
// A picture is printed with as many pixels as a phone's screen shows it
// with (216 dots an inch), or all it has when it has fewer.
constexpr double kPicturePixelsPerPoint = 3;
// How long a print command may take before it is stopped and counted failed.
constexpr auto kCommandLimit = std::chrono::seconds(30);
constexpr const char* kPdfFolder = "~/Downloads";

std::string quoted(const std::string& title) { return "\u201c" + title + "\u201d"; }

// An error's description, to go on within a sentence.
std::string sentencePart(const ns::Error& error) {
  std::string text = error.localizedDescription();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool stopped(const PrintControl* control) { return control && control->stop.load(); }

void tell(PrintControl* control, const std::string& doing) {
  if (control && control->progress) control->progress(doing);
}

// A piece of the text laid out, with its lines' bands from the text's top.
struct LaidOut {
  std::unique_ptr<detail::TextPiece> piece;
  std::vector<TextBlock::LineBand> bands;
};

// Writes the text's pages into `document`, a page at a time: the pieces of
// layout on the page at hand are all it holds. False when stopped.
bool writePages(const ns::AttributedString& text, const std::string& title, cg::PdfDocument& document,
                PrintControl* control) {
  const double width = kPage.width - 2 * kMargin, height = kPage.height - 2 * kMargin;
  constexpr double kSlack = 1e-6;
  detail::TextPieceWalk walk(text, width);
  const PictureBudget pictures(text);
  std::deque<LaidOut> live;
  bool pageHasLines = false;
  double pageTop = 0, pageBottom = 0;
  const size_t length = std::max<size_t>(text.length(), 1);

  auto closePage = [&] {
    const Rect clip(kMargin, kMargin, width, std::min(pageBottom - pageTop, height));
    for (const LaidOut& laid : live) {
      const detail::TextPiece& piece = *laid.piece;
      int first = -1, end = -1;
      for (size_t k = 0; k < laid.bands.size(); ++k) {
        if (laid.bands[k].top < pageTop - kSlack || laid.bands[k].bottom > pageBottom + kSlack) continue;
        if (first < 0) first = int(k);
        end = int(k) + 1;
      }
      if (first < 0) continue;
      const Point origin{kMargin + piece.x, kMargin - pageTop + piece.y};
      document.drawTextLines(*piece.layout, origin, first, end);
      const std::vector<Rect> boxes = piece.layout->inlineBoxes();
      const double shownBottom = piece.shownLines > 0 ? piece.height() : INFINITY;
      for (size_t i = 0; i < boxes.size() && i < piece.images.size(); ++i) {
        if (boxes[i].minY() >= shownBottom) break;  // on a line the next piece shows
        const double middle = piece.y + boxes[i].midY();
        if (middle < pageTop - kSlack || middle > pageBottom + kSlack) continue;
        const Rect box = boxes[i].offsetBy(origin.x, origin.y);
        const auto& picture = piece.images[i].picture;
        DecodedPictures::Picture shown;
        if (picture && pictures.refusal(*picture).empty())
          shown = DecodedPictures::shared().picture(picture, box.size, kPicturePixelsPerPoint, false);
        if (shown.image && shown.image->bitmap()) {
          document.drawImage(*shown.image->bitmap(), box, clip);
        } else {
          document.strokeRect(box.insetBy(0.5, 0.5), cg::Rgba::gray(0.6), 1, clip);
        }
      }
    }
    document.endPage();
    while (!live.empty() && (live.front().bands.empty() || live.front().bands.back().bottom <= pageBottom + kSlack))
      live.pop_front();
    const size_t done = std::min(walk.laidOut(), text.length());
    tell(control, "Making " + quoted(title) + " a PDF: page " + std::to_string(document.pageCount()) + ", " +
                      std::to_string(int(std::floor(100.0 * double(done) / double(length)))) + "% of the note\u2026");
  };

  while (auto piece = walk.next()) {
    if (stopped(control)) return false;
    LaidOut laid;
    std::vector<TextBlock::LineBand> bands;
    piece->appendLineBands(bands);
    laid.bands = std::move(bands);
    laid.piece = std::move(piece);
    const std::vector<TextBlock::LineBand> lines = laid.bands;
    live.push_back(std::move(laid));
    for (const auto& line : lines) {
      if (!pageHasLines) {
        pageTop = line.top;
        pageBottom = line.bottom;
        pageHasLines = true;
      } else if (line.bottom - pageTop <= height) {
        pageBottom = line.bottom;
      } else {
        // A line taller than a page has one alone.
        closePage();
        if (stopped(control)) return false;
        pageTop = line.top;
        pageBottom = line.bottom;
      }
    }
  }
  if (pageHasLines) closePage();
  else document.endPage();  // no text: one empty page
  return !stopped(control);
}

struct CommandResult {
  bool ran = false;      // started and ended by itself within the limit
  bool stopped = false;  // ended because the print was stopped
  int status = -1;
  std::string output;  // its standard output and error, together
};

// Runs `words` (the first found through PATH) with `input` as its standard
// input (none: /dev/null), and waits for it, as long as the limit and the
// print's stop allow: past that it is killed, with all it started.
CommandResult run(const std::vector<std::string>& words, int input, PrintControl* control) {
  CommandResult result;
  if (stopped(control)) {
    result.stopped = true;
    return result;
  }
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The command starts with the signals as a shell would give it, not as
  // the app set them (a pipe's end ignored, a quit's signals held), in a
  // process group of its own, so that what it starts ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return result;
  }
  ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
  // Its end is seen as such, also when something it left running keeps its output open.
  const int ended = int(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
  bool timedOut = false, outputOpen = true;
  auto readOutput = [&] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) outputOpen = false;
      if (n <= 0) return;
      if (result.output.size() < 65536) result.output.append(buffer, static_cast<size_t>(n));
    }
  };
  for (;;) {
    if (stopped(control)) {
      result.stopped = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd watched[3];
    nfds_t count = 0;
    int outputAt = -1, endedAt = -1, wakeAt = -1;
    if (outputOpen) watched[outputAt = int(count++)] = {pipeEnds[0], POLLIN, 0};
    if (ended >= 0) watched[endedAt = int(count++)] = {ended, POLLIN, 0};
    if (control && control->wake >= 0) watched[wakeAt = int(count++)] = {control->wake, POLLIN, 0};
    if (outputAt < 0 && endedAt < 0) break;  // its output closed: it has ended, or is about to
    int ready = ::poll(watched, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (wakeAt >= 0 && watched[wakeAt].revents) continue;  // the stop is seen above
    if (outputAt >= 0 && watched[outputAt].revents) readOutput();
    if (endedAt >= 0 && watched[endedAt].revents) {
      readOutput();  // what it said before it ended
      break;
    }
  }
  ::close(pipeEnds[0]);
  // The group's leader is not waited for yet, so its number still names
  // this group alone: what it started is ended with it.
  ::kill(-pid, SIGKILL);
  if (ended >= 0) ::close(ended);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ran = !timedOut && !result.stopped && WIFEXITED(status);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The first line of a command's output, as a sentence's part.
std::string firstLine(const std::string& output) {
  std::string line = ns::trimmingWhitespaceAndNewlines(output.substr(0, output.find('\n')));
  while (!line.empty() && line.back() == '.') line.pop_back();
  return line;
}

// The default printer `lpstat -d` names ("system default destination: NAME").
std::optional<std::string> defaultPrinter(PrintControl* control) {
  CommandResult answer = run({"lpstat", "-d"}, -1, control);
  if (!answer.ran || answer.status != 0) return std::nullopt;
  const std::string marker = "default destination:";
  size_t at = answer.output.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string name = firstLine(answer.output.substr(at + marker.size()));
  if (name.empty()) return std::nullopt;
  return name;
}

// Keeps the document read from `pdf` as "<title>.pdf" in the PDF folder,
// whole or not at all; the path, or why not.
std::optional<std::string> keepPdf(int pdf, const std::string& title, std::string* why) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    *why = "there is no home folder";
    return std::nullopt;
  }
  const std::string folder = std::string(home) + std::string(kPdfFolder).substr(1);
  ns::Error error;
  if (!ns::FileManager::defaultManager().createDirectory(folder, true, &error)) {
    *why = sentencePart(error);
    return std::nullopt;
  }
  auto kept = ns::NewFile::startIn(folder, &error, 0666, title + ".pdf");
  if (!kept) {
    *why = sentencePart(error);
    return std::nullopt;
  }
  std::vector<uint8_t> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(pdf, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = sentencePart(ns::Error::posix(errno));
      return std::nullopt;
    }
    if (n == 0) break;
    if (!kept->write(buffer.data(), size_t(n), &error)) {
      *why = sentencePart(error);
      return std::nullopt;
    }
    at += n;
  }
  auto written = kept->keepUnderFreeName(title + ".pdf", &error);
  if (!written) *why = sentencePart(error);
  return written;
}

// The prints started and not yet ended.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::shared_ptr<PrintControl>> prints;
};
Running& running() {
  static Running* r = new Running;  // outlives the queues' last blocks
  return *r;
}

void stopPrint(PrintControl& control) {
  control.stop = true;
  if (control.wake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(control.wake, &one, sizeof one);
  }
}

}  // namespace

std::string printTitle(const std::string& text) {
  constexpr size_t kLongest = 60;
  std::string title;
  size_t start = 0;
  while (start <= text.size() && title.empty()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    title = ns::trimmingWhitespaceAndNewlines(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  // No folder separators, no controls, no hidden file; cut on a character.
  for (char& c : title)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  title.erase(0, title.find_first_not_of(". "));
  if (title.size() > kLongest) {
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    title = ns::trimmingWhitespace(title.substr(0, cut));
  }
  return title.empty() ? "Note" : title;
}

PrintOutcome printText(const ns::AttributedString& text, PrintControl* control) {
  const std::string title = printTitle(text.string());
  const std::string unavailable = "Printing is not available: the note could not be made a PDF";
  // The PDF is made in the device's own folder for such files, held open
  // on the way: a link swapped in for it leads nothing elsewhere.
  const std::string spoolFolder = ns::Device::current().temporaryDirectory();
  ns::Error error;
  if (!ns::FileManager::defaultManager().createDirectory(spoolFolder, true, &error))
    return {false, unavailable + " (" + sentencePart(error) + ")."};
  auto spool = ns::NewFile::startIn(spoolFolder, &error, 0600, title + ".pdf");
  if (!spool) return {false, unavailable + " (" + sentencePart(error) + ")."};
  tell(control, "Making " + quoted(title) + " a PDF\u2026");
  ns::Error writeError;
  bool written = false;
  {
    cg::PdfDocument document(kPage, [&](const uint8_t* data, size_t size) {
      return !stopped(control) && spool->write(data, size, &writeError);
    });
    const bool whole = writePages(text, title, document, control);
    written = document.finish() && whole;
  }
  if (stopped(control)) return {false, "Printing " + quoted(title) + " was stopped: the program ended."};
  if (!written) {
    std::string why = writeError.domain().empty() ? "" : " (" + sentencePart(writeError) + ")";
    return {false, unavailable + why + "."};
  }
  const int pdf = spool->descriptor();

  std::string refused;
  tell(control, "Looking for a printer for " + quoted(title) + "\u2026");
  if (auto printer = defaultPrinter(control)) {
    // lp reads the document from its standard input: it is handed the open
    // file, never a name that could lead elsewhere.
    tell(control, "Sending " + quoted(title) + " to the printer " + *printer + "\u2026");
    CommandResult sent{};
    if (::lseek(pdf, 0, SEEK_SET) == 0) sent = run({"lp", "-d", *printer, "-t", title}, pdf, control);
    if (sent.ran && sent.status == 0) {
      std::string answer = firstLine(sent.output);
      return {true, "Sent " + quoted(title) + " to the printer " + *printer + (answer.empty() ? "" : ": " + answer) + "."};
    }
    if (sent.stopped) {
      refused = "Printing " + quoted(title) + " on " + *printer + " was stopped. ";
    } else {
      std::string why = firstLine(sent.output);
      refused = "The printer " + *printer + " did not take " + quoted(title) + (why.empty() ? "" : " (" + why + ")") +
                ". ";
    }
  } else if (stopped(control)) {
    refused = "Printing " + quoted(title) + " was stopped. ";
  }
  tell(control, "Saving " + quoted(title) + " in " + kPdfFolder + "\u2026");
  std::string why;
  if (auto kept = keepPdf(pdf, title, &why)) {
    return {true, refused + (refused.empty() ? "No printer is set up here: saved " + quoted(title) + " as "
                                             : "Saved it as ") +
                      *kept + "."};
  }
  return {false, refused + "Printing is not available: " + (refused.empty() ? "no printer is set up here, and " : "") +
                     "the PDF could not be saved in " + kPdfFolder + " (" + why + ")."};
}

void startPrinting(ns::AttributedString text, std::function<void(const std::string&)> progress,
                   std::function<void(const PrintOutcome&)> done) {
  auto control = std::make_shared<PrintControl>();
  control->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto main = dispatch::Queue::main();
  control->progress = [main, progress](const std::string& doing) {
    if (progress) main->async([progress, doing] { progress(doing); });
  };
  {
    std::lock_guard lock(running().mutex);
    running().prints.push_back(control);
  }
  auto& app = Application::shared();
  std::weak_ptr<PrintControl> weak = control;
  const auto task = app.beginBackgroundTask("Print", [weak] {
    std::lock_guard lock(running().mutex);
    if (auto c = weak.lock()) stopPrint(*c);
  });
  dispatch::Queue::global()->async([control, text = std::move(text), done = std::move(done), main, task] {
    PrintOutcome outcome = printText(text, control.get());
    main->async([done, outcome, task] {
      if (done) done(outcome);
      Application::shared().endBackgroundTask(task);
    });
    std::lock_guard lock(running().mutex);
    auto& prints = running().prints;
    prints.erase(std::remove(prints.begin(), prints.end(), control), prints.end());
    if (control->wake >= 0) ::close(control->wake);
    control->wake = -1;
    running().ended.notify_all();
  });
}

void endPrinting() {
  std::unique_lock lock(running().mutex);
  for (const auto& control : running().prints) stopPrint(*control);
  running().ended.wait(lock, [] { return running().prints.empty(); });
}

}  // namespace ui
