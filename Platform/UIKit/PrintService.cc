#include "Platform/UIKit/PrintService.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FreeFileName.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/PdfDocument.h"
#include "Platform/UIKit/GraphicsContext.h"
#include "Platform/UIKit/TextDrawing.h"

extern char** environ;

namespace ui {

namespace {

// A4 in points, with margins of 15 mm; pages are drawn at 216 dots an inch.
constexpr Size kPage{595.28, 841.89};
constexpr double kMargin = 42.5;
constexpr double kPageScale = 3;
// How long a print command may take before it is stopped and counted failed.
constexpr auto kCommandLimit = std::chrono::seconds(30);
constexpr const char* kPdfFolder = "~/Downloads";

std::vector<uint8_t> pdfOf(const ns::AttributedString& text) {
  const double width = kPage.width - 2 * kMargin, height = kPage.height - 2 * kMargin;
  TextBlock block(text, width);
  const auto bands = block.lineBands();
  cg::PdfDocument document(kPage);
  size_t next = 0;
  do {
    // The lines that fit the page; a line taller than a page has one alone.
    const double top = next < bands.size() ? bands[next].top : 0;
    double bottom = top;
    size_t end = next;
    while (end < bands.size() && (end == next || bands[end].bottom - top <= height)) bottom = bands[end++].bottom;
    cg::ImageContext page(kPage, true, kPageScale);
    page.setFillColor(cg::Rgba::white());
    page.fillRect(Rect(0, 0, kPage.width, kPage.height));
    GraphicsContext::pushContext(page);
    block.draw(page, Point{kMargin, kMargin - top}, Rect(kMargin, kMargin, width, std::min(bottom - top, height)));
    GraphicsContext::popContext();
    if (auto picture = page.makeImage()) document.addPage(*picture);
    next = end;
  } while (next < bands.size());
  return document.finish();
}

struct CommandResult {
  bool ran = false;  // started and ended by itself within the limit
  int status = -1;
  std::string output;  // its standard output and error, together
};

// Runs `words` (the first found through PATH) with no input, and waits for it.
CommandResult run(const std::vector<std::string>& words) {
  CommandResult result;
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The command starts with the signals as a shell would give it, not as
  // the app set them (a pipe's end ignored, a quit's signals held).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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
  const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd readable{pipeEnds[0], POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    char buffer[4096];
    ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() < 65536) result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeEnds[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ran = !timedOut && WIFEXITED(status);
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
std::optional<std::string> defaultPrinter() {
  CommandResult answer = run({"lpstat", "-d"});
  if (!answer.ran || answer.status != 0) return std::nullopt;
  const std::string marker = "default destination:";
  size_t at = answer.output.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string name = firstLine(answer.output.substr(at + marker.size()));
  if (name.empty()) return std::nullopt;
  return name;
}

std::string quoted(const std::string& title) { return "\u201c" + title + "\u201d"; }

// Keeps the document as "<title>.pdf" in the PDF folder; the path, or why not.
std::optional<std::string> keepPdf(const std::vector<uint8_t>& pdf, const std::string& title, std::string* why) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    *why = "there is no home folder";
    return std::nullopt;
  }
  const std::string folder = std::string(home) + std::string(kPdfFolder).substr(1);
  auto& files = ns::FileManager::defaultManager();
  ns::Error error;
  if (!files.createDirectory(folder, true, &error)) {
    *why = error.localizedDescription();
    return std::nullopt;
  }
  ns::WriteOptions once;
  once.withoutOverwriting = true;
  auto written = ns::makeFileUnderFreeName(
      folder, title + ".pdf",
      [&](const std::string& path, ns::Error* e) { return files.writeData(pdf, path, once, e); }, &error);
  if (!written) *why = error.localizedDescription();
  return written;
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

PrintOutcome printText(const ns::AttributedString& text) {
  const std::string title = printTitle(text.string());
  const std::vector<uint8_t> pdf = pdfOf(text);
  if (pdf.empty()) return {false, "Printing is not available: the note could not be made a PDF."};

  std::string refused;
  if (auto printer = defaultPrinter()) {
    // lp reads the file before it answers; the copy is gone after.
    auto& files = ns::FileManager::defaultManager();
    const std::string folder = ns::Device::current().temporaryDirectory();
    const std::string spool = folder + "/print-" + std::to_string(::getpid()) + ".pdf";
    ns::WriteOptions privately;
    privately.ownerOnly = true;
    if (files.createDirectory(folder, true) && files.writeData(pdf, spool, privately)) {
      CommandResult sent = run({"lp", "-d", *printer, "-t", title, "--", spool});
      ::unlink(spool.c_str());
      if (sent.ran && sent.status == 0) {
        std::string answer = firstLine(sent.output);
        return {true, "Sent " + quoted(title) + " to the printer " + *printer + (answer.empty() ? "" : ": " + answer) + "."};
      }
      std::string why = firstLine(sent.output);
      refused = "The printer " + *printer + " did not take " + quoted(title) +
                (why.empty() ? "" : " (" + why + ")") + ". ";
    } else {
      refused = "The note could not be handed to the printer " + *printer + ". ";
    }
  }
  std::string why;
  if (auto kept = keepPdf(pdf, title, &why)) {
    return {true, refused + (refused.empty() ? "No printer is set up here: saved " + quoted(title) + " as "
                                             : "Saved it as ") +
                      *kept + "."};
  }
  return {false, refused + "Printing is not available: " + (refused.empty() ? "no printer is set up here, and " : "") +
                     "the PDF could not be saved in " + kPdfFolder + " (" + why + ")."};
}

}  // namespace ui
