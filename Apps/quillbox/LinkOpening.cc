#include "Apps/quillbox/LinkOpening.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "Apps/quillbox/QuitSignals.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/OfflineDevice.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/UIKit/SystemURLOpener.h"

extern char** environ;

namespace quillbox {

namespace {

// A local server answers at once; the whole answer of one that does not
// answer, or trickles, is waited for no longer than this.
constexpr double kFetchSeconds = 10;
constexpr size_t kShortLine = 80;
// Only the answer's first line is shown: the bytes up to it are kept, and
// no more than this of them, so a server sending without end costs neither
// memory nor the deadline.
constexpr int64_t kAnswerLimit = 64 << 10;
// What the transfer may bring before the first line is found and it is
// ended, as the app's other sessions bound theirs; a body declared larger
// is refused unread, told by its status alone.
constexpr int64_t kTransferLimit = 16 << 20;

// What was said and not yet taken; main thread only, as is what follows.
std::string& pending() {
  static std::string lines;
  return lines;
}

void say(const std::string& line) { pending() += (pending().empty() ? "" : "\n") + line; }

// The fetches under way, each with the start of its answer.
struct Fetch {
  ns::URL url;
  std::shared_ptr<net::URLSessionDataTask> task;
  ns::Data head;
};
std::vector<std::shared_ptr<Fetch>>& fetches() {
  static std::vector<std::shared_ptr<Fetch>> list;
  return list;
}

std::function<bool()>& movesOn() {
  static std::function<bool()> check;
  return check;
}

std::string told(const Fetch& fetch, const std::optional<ns::Error>& error);

std::vector<std::shared_ptr<Fetch>>::iterator fetchOf(const net::URLSessionTask& task) {
  auto& list = fetches();
  return std::find_if(list.begin(), list.end(), [&](const auto& f) { return f->task.get() == &task; });
}

// Whether `head` holds a whole line with something on it.
bool holdsFirstLine(const ns::Data& head) {
  bool content = false;
  for (uint8_t c : head) {
    if (c == '\n' && content) return true;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') content = true;
  }
  return false;
}

// The answer is told once its first line is in (the rest is not waited
// for), or at its end; one ended by the program's end is not told.
class AnswerHeads : public net::URLSessionDelegate {
 public:
  void didReceiveData(net::URLSession&, net::URLSessionDataTask& task, const ns::Data& data) override {
    auto it = fetchOf(task);
    if (it == fetches().end()) return;
    Fetch& fetch = **it;
    const size_t room = size_t(kAnswerLimit) - std::min(fetch.head.size(), size_t(kAnswerLimit));
    fetch.head.insert(fetch.head.end(), data.begin(), data.begin() + std::min(room, data.size()));
    if (fetch.head.size() < size_t(kAnswerLimit) && !holdsFirstLine(fetch.head)) return;
    std::shared_ptr<Fetch> ended = *it;
    fetches().erase(it);
    ended->task->cancel();
    say(told(*ended, std::nullopt));
  }
  void didCompleteWithError(net::URLSession&, net::URLSessionTask& task,
                            const std::optional<ns::Error>& error) override {
    auto it = fetchOf(task);
    if (it == fetches().end()) return;
    std::shared_ptr<Fetch> ended = *it;
    fetches().erase(it);
    // Past the bound without a line: what came is all that would be shown.
    const bool bounded = error && error->code() == net::kURLErrorDataLengthExceedsMaximum;
    say(told(*ended, bounded ? std::nullopt : error));
  }
};

// Answers are told on the main thread, where the actions run. Each ends
// by the deadline of its whole answer, however a server sends it. Never
// destroyed: the network may still deliver to it as the program ends.
const std::shared_ptr<net::URLSession>& session() {
  static const auto* made = [] {
    auto configuration = net::URLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.setTimeoutIntervalForRequest(kFetchSeconds);
    configuration.setTimeoutIntervalForResource(kFetchSeconds);
    configuration.setMaximumBodyLength(kTransferLimit);
    return new std::shared_ptr<net::URLSession>(net::URLSession::create(
        std::move(configuration), std::make_shared<AnswerHeads>(), dispatch::Queue::main()));
  }();
  return *made;
}

// The first line of the answer with something on it, cut short.
std::string firstLine(const ns::Data& body) {
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) {
      if (line.size() <= kShortLine) return std::string(line);
      // Not within a UTF-8 character.
      size_t cut = kShortLine;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      return std::string(line.substr(0, cut)) + "...";
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

std::string told(const Fetch& fetch, const std::optional<ns::Error>& error) {
  const std::string url = fetch.url.absoluteString();
  std::optional<net::HTTPURLResponse> response = fetch.task->response();
  if (!response || error) return "Opened " + url + ": no answer (" + (error ? error->localizedDescription() : "") + ")";
  std::string line = firstLine(fetch.head);
  return "Opened " + url + ": " + std::to_string(response->statusCode()) +
         (line.empty() ? std::string() : " \"" + line + "\"");
}

// Started off the main thread; its answer is told when it comes.
void fetch(const ns::URL& url) {
  auto started = std::make_shared<Fetch>();
  started->url = url;
  net::URLRequest request(url, net::URLRequestCachePolicy::UseProtocolCachePolicy, kFetchSeconds);
  started->task = session()->dataTask(request);
  fetches().push_back(started);
  started->task->resume();
}

// xdg-open on PATH, in a desktop session.
std::string desktopOpener() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return {};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    size_t end = dirs.find(':');
    std::string_view dir = dirs.substr(0, end);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/xdg-open";
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    }
    if (end == std::string_view::npos) break;
    dirs.remove_prefix(end + 1);
  }
  return {};
}

// Started and left to run; its end is collected on a thread of its own.
bool handToDesktop(const std::string& opener, const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = opener;
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  int status = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) return false;
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

bool LinkOpening::open(const std::string& url, std::string* said) {
  auto parsed = ns::URL::withString(url);
  std::string scheme = parsed ? ns::lowercaseString(parsed->scheme()) : std::string();
  if (parsed && (scheme == "http" || scheme == "https")) {
    auto route = net::routeForHost(parsed->host().value_or(""));
    if (route.kind != net::HostRoute::Kind::Offline) {
      fetch(*parsed);
      said->clear();
      return true;
    }
  }
  if (std::string opener = desktopOpener(); !opener.empty()) {
    if (handToDesktop(opener, url)) {
      *said = "Handed " + url + " to the desktop's opener.";
      return true;
    }
  }
  *said = "Did not open " + url + ": nothing leaves this machine.";
  return false;
}

void LinkOpening::install() {
  ui::setSystemURLOpener([](const std::string& url) {
    // What a note's links are; a store's page has no app here to open it.
    auto parsed = ns::URL::withString(url);
    std::string scheme = parsed ? ns::lowercaseString(parsed->scheme()) : std::string();
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return false;
    std::string said;
    bool opened = open(url, &said);
    if (!said.empty()) say(said);
    return opened;
  });
}

void LinkOpening::setMovesOn(std::function<bool()> check) { movesOn() = std::move(check); }

void LinkOpening::awaitAnswers() {
  auto& loop = dispatch::RunLoop::main();
  while (!fetches().empty()) {
    // A person who asks to end, or goes on to the next thing, waits no more.
    if (QuitSignals::pending() || (movesOn() && movesOn()())) return;
    loop.runOnce(0.05);
  }
}

std::vector<std::string> LinkOpening::underWay() {
  std::vector<std::string> names;
  for (const auto& f : fetches()) names.push_back("opening " + f->url.absoluteString());
  return names;
}

void LinkOpening::endFetches() {
  auto ending = std::move(fetches());
  fetches().clear();
  for (const auto& f : ending) f->task->cancel();
}

std::string LinkOpening::takeLines() {
  std::string lines;
  lines.swap(pending());
  return lines;
}

}  // namespace quillbox
