#include "Platform/Network/detail/Engine.h"

#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Thread/Thread.h"
#include "Platform/Thread/ThreadName.h"
#include "Platform/Dispatch/detail/Shutdown.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/detail/Exchange.h"

namespace net::detail {

struct Engine::State {
  std::thread thread;
  std::thread second;
  // The thread that runs this engine's transfers: its own, or the caller
  // that drives it.
  std::thread::id owner;
  bool ownThread = true;

  std::mutex mutex;
  // Opened by the leader when a transfer first needs libcurl.
  CURLM* multi = nullptr;
  std::vector<std::function<void()>> commands;
  bool stopping = false;
  // Commands posted once the engine stops: never run and never destroyed.
  // What they hold stays reachable to the process's end rather than be
  // freed on the poster's thread: a session's release closes its
  // connections through libraries whose exit handlers may have run by then.
  std::vector<std::function<void()>> postedAfterStop;

  // The lead: one thread at a time runs the transfers. Nobody holds it
  // while the engine has nothing to do; then the first command offers it
  // to a thread standing by, or a caller starting a transfer takes it for
  // a turn.
  bool leadHeld = false;
  bool leadOffer = false;
  // Each thread's wake-up, and the threads standing by, the latest last:
  // the offer goes to the one that led last, whose caches are warm, rather
  // than to each in turn.
  std::condition_variable offered[2];
  std::vector<std::condition_variable*> standingBy;
  // Engine threads running a handler in place: at most one, so that the
  // other is free to lead what the handler starts.
  int inHandler = 0;
  // Set with every command, cleared when the commands are taken.
  std::atomic<bool> commandPosted{false};
  int threadsRunning = 0;
  std::condition_variable threadEnded;

  // The leader's only.
  std::unordered_map<CURL*, std::shared_ptr<Exchange>> active;
  std::vector<CURL*> trustQuestions;
  std::vector<CURL*> idleHandles;
  struct Delivery {
    std::shared_ptr<ns::Executor> executor;
    std::function<void()> drain;
  };
  std::vector<Delivery> deliveries;

  // The body of both threads.
  void run(std::condition_variable& offered);
  // False when the engine stops; true once this thread holds the lead.
  bool standBy(std::condition_variable& offered);
  // Leads until the engine has nothing left to do (or stops), then lets
  // go of the lead and delivers what the last turn ended.
  void lead();
  // A caller's single turn, for postOrLead().
  void leadOneTurn();
  // Under `mutex`: a thread standing by is to take the lead. Answers the
  // thread to wake once `mutex` is let go (a thread woken while it is held
  // would only wait for it), if any.
  std::condition_variable* offerLead();
  void runInPlaceOrQueue(std::vector<Delivery>& batch);
  bool mayRunHandlerInPlace();
  void endHandler();
  void ended();
  // One turn: transfers, ends, trust questions, time-outs.
  void turn();
  void openLibcurl();
  void runCommands();
  void collectFinished();
  void deliverTrustQuestions();
  void expireDeadlines();
  int waitMilliseconds();
  void finish(CURL* handle, CURLcode result);
  void stop();
};

namespace {

// The engine thread's, once made: the exit handler below stops it.
std::atomic<Engine::State*> sharedEngine{nullptr};
std::atomic<uint64_t> threadsWoken{0};
std::atomic<uint64_t> callerTurns{0};

// Every engine alive, for endAll(); never destroyed (engines driven by
// callers end with their threads, up to the process's end).
std::mutex& enginesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::vector<Engine*>& engines() {
  static auto* all = new std::vector<Engine*>;
  return *all;
}
std::atomic<Clock::rep> transfersEnd{Clock::time_point::max().time_since_epoch().count()};

thread_local Engine* driven = nullptr;
// The engine whose lead the calling thread holds, outside any handler.
thread_local Engine::State* leading = nullptr;

void prepareEngineThread() {
  // Writing to a socket the peer closed gives EPIPE here, never a signal.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  dispatch::setCurrentThreadName("quillbox-net");
}
}  // namespace

bool Engine::takeDelivery(const std::shared_ptr<ns::Executor>& executor, std::function<void()>& drain) {
  if (!leading || driven) return false;
  leading->deliveries.push_back({executor, std::move(drain)});
  return true;
}

Engine& Engine::shared() {
  if (driven) return *driven;
  // Never destroyed: code still running at exit may post. The dispatch
  // layer's exit stops the thread before its workers.
  static Engine* engine = new Engine(true);
  return *engine;
}

std::unique_ptr<Engine> Engine::onCallingThread() { return std::unique_ptr<Engine>(new Engine(false)); }

Engine::Engine(bool ownThread) : state_(new State) {
  state_->ownThread = ownThread;
  {
    std::lock_guard lock(enginesMutex());
    engines().push_back(this);
  }
  // Whatever the engines still transfer at the end, the workers waiting
  // for a load among them, is cancelled before the workers are stopped.
  static std::once_flag atShutdown;
  std::call_once(atShutdown, [] {
    dispatch::detail::addShutdownStep(dispatch::detail::ShutdownStage::Network, [] { endAll(Clock::time_point()); });
  });
  if (!ownThread) {
    state_->owner = std::this_thread::get_id();
    return;
  }
  State* state = state_;
  // Both threads start here: a thread started by the engine thread would
  // bear its name before it had set itself up (its signal stack).
  state_->threadsRunning = 2;
  state_->thread = dispatch::startThread([state] { state->run(state->offered[0]); });
  state_->second = dispatch::startThread([state] { state->run(state->offered[1]); });
  sharedEngine.store(state);
  dispatch::detail::addShutdownStep(dispatch::detail::ShutdownStage::Network, [state] { state->stop(); });
}

void Engine::endAll(Clock::time_point by) {
  // Set before the engines are told: what they start after this is bound
  // or refused, and each looks at what it runs now.
  Clock::rep end = transfersEnd.load();
  while (by.time_since_epoch().count() < end && !transfersEnd.compare_exchange_weak(end, by.time_since_epoch().count())) {
  }
  std::lock_guard lock(enginesMutex());
  for (Engine* engine : engines()) {
    State* state = engine->state_;
    engine->post([state] { state->expireDeadlines(); });
  }
}

Clock::time_point Engine::endOfTransfers() { return Clock::time_point(Clock::duration(transfersEnd.load())); }

// Only engines driven by a caller end (the engine thread's lives for the
// process): whatever it was told last runs (a session letting go of its
// connections), then its handles and multi handle are released.
Engine::~Engine() {
  {
    std::lock_guard lock(enginesMutex());
    std::erase(engines(), this);
  }
  Engine* previous = driven;
  driven = this;
  state_->runCommands();
  for (auto& [handle, exchange] : state_->active) curl_multi_remove_handle(state_->multi, handle);
  state_->active.clear();
  for (CURL* handle : state_->idleHandles) curl_easy_cleanup(handle);
  if (state_->multi) curl_multi_cleanup(state_->multi);
  driven = previous;
  delete state_;
}

void Engine::within(const std::function<void()>& work) {
  Engine* previous = driven;
  driven = this;
  work();
  driven = previous;
}

void Engine::driveUntil(const std::function<bool()>& done) {
  Engine* previous = driven;
  driven = this;
  for (;;) {
    state_->runCommands();
    if (done()) break;
    // Whatever the commands started needs libcurl from here on.
    state_->openLibcurl();
    state_->turn();
    if (done()) break;
    bool more;
    {
      std::lock_guard lock(state_->mutex);
      more = !state_->commands.empty();
    }
    if (!more) curl_multi_poll(state_->multi, nullptr, 0, state_->waitMilliseconds(), nullptr);
  }
  driven = previous;
}

void Engine::post(std::function<void()> command) {
  CURLM* wake = nullptr;
  std::condition_variable* wakeThread = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      state_->postedAfterStop.push_back(std::move(command));
      return;
    }
    state_->commands.push_back(std::move(command));
    state_->commandPosted.store(true, std::memory_order_release);
    if (!state_->ownThread) {
      // The driving caller looks for commands at every turn; only another
      // thread must wake it.
      if (std::this_thread::get_id() != state_->owner) wake = state_->multi;
    } else if (!state_->leadHeld) {
      wakeThread = state_->offerLead();
    } else if (leading != state_) {
      // The leader may wait in libcurl's poll (a leader posting to itself
      // takes the command before it waits again).
      wake = state_->multi;
    }
  }
  if (wakeThread) wakeThread->notify_one();
  if (wake) {
    threadsWoken.fetch_add(1, std::memory_order_relaxed);
    curl_multi_wakeup(wake);
  }
}

// Taking the lead sends the request at once, on this thread: the thread
// standing by wakes while the request is on its way, instead of the
// request waiting for it to wake.
void Engine::postOrLead(std::function<void()> command) {
  bool idle;
  {
    std::lock_guard lock(state_->mutex);
    idle = state_->ownThread && !state_->stopping && state_->multi && !state_->leadHeld && !state_->leadOffer &&
           leading == nullptr;
    if (idle) {
      state_->leadHeld = true;
      state_->commands.push_back(std::move(command));
    }
  }
  if (idle) {
    state_->leadOneTurn();
  } else {
    post(std::move(command));
  }
}

bool Engine::isIdle() const {
  std::lock_guard lock(state_->mutex);
  return !state_->leadHeld && !state_->leadOffer && state_->commands.empty();
}

uint64_t Engine::wakeups() { return threadsWoken.load(std::memory_order_relaxed); }
uint64_t Engine::turnsLedByCallers() { return callerTurns.load(std::memory_order_relaxed); }

CURL* Engine::takeHandle() {
  state_->openLibcurl();
  if (state_->idleHandles.empty()) return curl_easy_init();
  CURL* handle = state_->idleHandles.back();
  state_->idleHandles.pop_back();
  return handle;
}

void Engine::recycle(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
  // A cookie file named for a transfer that never began is still on the
  // handle's list, and libcurl's reset drops that list without freeing it.
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
  curl_easy_reset(handle);
  if (state_->idleHandles.size() < 16) {
    state_->idleHandles.push_back(handle);
  } else {
    curl_easy_cleanup(handle);
  }
}

void Engine::start(std::shared_ptr<Exchange> exchange) {
  CURL* handle = exchange->handle();
  state_->active.emplace(handle, std::move(exchange));
  curl_multi_add_handle(state_->multi, handle);
}

void Engine::fail(Exchange& exchange, int64_t code) {
  exchange.fail(code);
  if (exchange.canLeaveNow()) state_->finish(exchange.handle(), CURLE_ABORTED_BY_CALLBACK);
}

void Engine::trustQuestionAsked(CURL* handle) { state_->trustQuestions.push_back(handle); }

CURLSH* Engine::makeShare(bool withCookies) {
  state_->openLibcurl();
  CURLSH* share = curl_share_init();
  // Connections belong to the session that opened them: one session's
  // trust decisions never carry over to another.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  if (withCookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return share;
}

void Engine::releaseShare(CURLSH* share) {
  if (share) curl_share_cleanup(share);
}

void Engine::State::run(std::condition_variable& offered) {
  prepareEngineThread();
  while (standBy(offered)) lead();
  ended();
}

void Engine::State::ended() {
  std::lock_guard lock(mutex);
  --threadsRunning;
  threadEnded.notify_all();
}

bool Engine::State::standBy(std::condition_variable& offered) {
  std::unique_lock lock(mutex);
  standingBy.push_back(&offered);
  offered.wait(lock, [this] { return stopping || leadOffer; });
  std::erase(standingBy, &offered);
  if (stopping) return false;
  leadOffer = false;
  leadHeld = true;
  return true;
}

std::condition_variable* Engine::State::offerLead() {
  if (leadOffer) return nullptr;
  leadOffer = true;
  if (standingBy.empty()) return nullptr;  // the next to stand by takes it
  threadsWoken.fetch_add(1, std::memory_order_relaxed);
  return standingBy.back();
}

void Engine::State::lead() {
  leading = this;
  for (;;) {
    runCommands();
    if (multi) turn();
    std::vector<Delivery> batch;
    batch.swap(deliveries);
    bool done;
    {
      std::lock_guard lock(mutex);
      done = stopping || (active.empty() && commands.empty());
      // From here on a command finds the lead free: a transfer a handler
      // below starts goes out on its own thread, or the other one's.
      if (done) leadHeld = false;
    }
    if (done) {
      leading = nullptr;
      runInPlaceOrQueue(batch);
      return;
    }
    // Handlers go to their queues while transfers still run here.
    for (Delivery& delivery : batch) delivery.executor->execute(std::move(delivery.drain));
    if (multi && !commandPosted.load(std::memory_order_acquire)) {
      curl_multi_poll(multi, nullptr, 0, waitMilliseconds(), nullptr);
    }
  }
}

void Engine::State::leadOneTurn() {
  callerTurns.fetch_add(1, std::memory_order_relaxed);
  leading = this;
  runCommands();
  turn();
  leading = nullptr;
  std::condition_variable* wake = nullptr;
  {
    std::lock_guard lock(mutex);
    leadHeld = false;
    // The answer, and whatever else the turn left, is waited for by a
    // thread of the engine; the exit waits for a caller's turn to end.
    if (!active.empty() || !commands.empty() || !deliveries.empty()) wake = offerLead();
    if (stopping) threadEnded.notify_all();
  }
  if (wake) wake->notify_one();
}

// A handler runs in place when the engine has nothing else to do, no other
// handler runs in place and its queue is free; every other delivery goes to
// its executor as usual.
void Engine::State::runInPlaceOrQueue(std::vector<Delivery>& batch) {
  for (Delivery& delivery : batch) {
    if (mayRunHandlerInPlace()) {
      bool ran = delivery.executor->runIfFree(delivery.drain);
      endHandler();
      if (ran) continue;
    }
    delivery.executor->execute(std::move(delivery.drain));
  }
}

bool Engine::State::mayRunHandlerInPlace() {
  std::lock_guard lock(mutex);
  if (stopping || inHandler > 0) return false;
  ++inHandler;
  return true;
}

void Engine::State::endHandler() {
  std::lock_guard lock(mutex);
  --inHandler;
}

void Engine::State::turn() {
  int running = 0;
  curl_multi_perform(multi, &running);
  collectFinished();
  deliverTrustQuestions();
  expireDeadlines();
}

// libcurl and the libraries it pulls in are mapped when a transfer first
// needs them, not at program start: a launch whose requests all fail as
// offline (OfflineDevice.h) never maps them, and one that connects opens
// them on this thread, beside the launch.
void Engine::State::openLibcurl() {
  if (multi) return;
  std::string why;
  if (!openCurl(&why)) {
    // As the dynamic linker would refuse to start a program without it.
    std::fprintf(stderr, "quillbox: the network library cannot be loaded: %s\n", why.c_str());
    std::abort();
  }
  static std::once_flag initialised;
  std::call_once(initialised, [] {
    // The transfer threads end before the TLS library's exit handler frees
    // what their connections use (a handshake under way would meet freed
    // tables, a thread's own state be lost): this handler, registered
    // after the library's, runs before it.
    OPENSSL_init_ssl(0, nullptr);
    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit([] {
      if (State* state = sharedEngine.load()) state->stop();
    });
  });
  std::lock_guard lock(mutex);
  multi = curl_multi_init();
}

void Engine::State::runCommands() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex);
    batch.swap(commands);
    commandPosted.store(false, std::memory_order_relaxed);
  }
  for (auto& command : batch) command();
}

void Engine::State::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
  }
}

void Engine::State::finish(CURL* handle, CURLcode result) {
  auto it = active.find(handle);
  if (it == active.end()) return;
  std::shared_ptr<Exchange> exchange = std::move(it->second);
  active.erase(it);
  curl_multi_remove_handle(multi, handle);
  Engine::shared().recycle(exchange->releaseHandle());
  exchange->finish(result);  // may start the next exchange (a redirect)
}

void Engine::State::deliverTrustQuestions() {
  std::vector<CURL*> asked;
  asked.swap(trustQuestions);
  for (CURL* handle : asked) {
    auto it = active.find(handle);
    if (it != active.end()) it->second->deliverTrustQuestion();
  }
}

void Engine::State::expireDeadlines() {
  Clock::time_point now = Clock::now();
  // Past the end, a transfer's deadline is the end's, not its own.
  int64_t code = endOfTransfers() == Clock::time_point::max() ? kURLErrorTimedOut : kURLErrorCancelled;
  std::vector<std::shared_ptr<Exchange>> late;
  for (auto& [handle, exchange] : active) {
    if (exchange->deadline() <= now) late.push_back(exchange);
  }
  for (auto& exchange : late) Engine::shared().fail(*exchange, code);
}

int Engine::State::waitMilliseconds() {
  long curlWait = -1;
  curl_multi_timeout(multi, &curlWait);
  long wait = curlWait < 0 ? 60000 : curlWait;
  Clock::time_point now = Clock::now();
  for (auto& [handle, exchange] : active) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(exchange->deadline() - now).count();
    wait = std::min<long>(wait, std::max<long>(left, 0));
  }
  return static_cast<int>(wait);
}

// Once: at exit, or when the dispatch layer stops, whichever comes first.
void Engine::State::stop() {
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    if (multi) curl_multi_wakeup(multi);
    for (std::condition_variable* offered : standingBy) offered->notify_one();
  }
  // A handler running in place may wait for the main queue: it is pumped
  // meanwhile, as the workers' end does. One that never returns is left to
  // the process's end rather than hang the exit.
  std::unique_lock lock(mutex);
  bool stillRunning = !dispatch::detail::waitPumpingMainLoop(
      lock, threadEnded, [this] { return threadsRunning == 0 && !leadHeld; });
  lock.unlock();
  for (std::thread* each : {&thread, &second}) {
    if (!each->joinable()) continue;
    if (stillRunning) {
      each->detach();
    } else {
      each->join();
    }
  }
  if (stillRunning) std::fprintf(stderr, "quillbox: a network handler still runs at exit\n");
}

}  // namespace net::detail
