// The thread that runs the process's transfers: a libcurl multi handle
// driven by commands that other threads post. Everything that touches
// libcurl, and every exchange, lives on this thread. The thread is joined
// at exit, before the dispatch layer's workers (transfers still running
// then never finish).
//
// The engine has two threads, which take turns leading (running the
// transfers); the other stands by. Nobody leads while no transfer runs:
// a task started then is sent by the thread that starts it, which hands
// the wait for the answer to a thread standing by (woken while the answer
// is on its way, rather than before the request goes out).
//
// A handler whose queue is free when the engine has nothing else to do
// runs in place on the thread that led, as that queue, rather than on a
// worker woken for it; the other thread stands by meanwhile and leads any
// transfer the handler starts (it may wait for it).
//
// A thread that waits for its own transfer anyway (a synchronous load) may
// drive an engine of its own instead: while it drives, shared() on that
// thread answers that engine, so the transfer's commands, exchanges and
// (on a session delivering at once) its handlers all run on the caller,
// with no other thread woken for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Network/detail/Curl.h"

namespace ns {
class Executor;
}  // namespace ns

namespace net::detail {

class Exchange;

class Engine {
 public:
  // The engine the calling thread drives, if it drives one; else the
  // engine thread's.
  static Engine& shared();
  // An engine without a thread, for the thread that makes it to drive.
  static std::unique_ptr<Engine> onCallingThread();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Runs the transfers of this engine on the calling thread (its maker)
  // until `done` answers true; shared() is this engine meanwhile.
  void driveUntil(const std::function<bool()>& done);
  // Runs `work` with shared() answering this engine on the calling thread
  // (what `work` posts waits for the next drive, or for the end).
  void within(const std::function<void()>& work);

  // Runs `command` on the engine thread, after those posted before it.
  // Once the engine has stopped (at exit) it is kept, never run.
  void post(std::function<void()> command);
  // As post(), but when nobody leads the engine, the calling thread leads
  // for one turn and runs `command` itself (what it starts goes out before
  // this returns); what the turn leaves running goes to an engine thread.
  // For commands that start transfers; handlers are never run here.
  void postOrLead(std::function<void()> command);
  // For tests counting what a transfer costs: how many times the engines
  // woke one of their threads for work (a command posted, the lead handed
  // over), and how many turns callers led themselves (postOrLead).
  static uint64_t wakeups();
  static uint64_t turnsLedByCallers();
  // Nobody leads and no command waits (the next postOrLead leads).
  bool isIdle() const;
  // For a program on its way out: from `by` on, every engine (those driven
  // by callers waiting for a load included) cancels what it transfers, and
  // every transfer started then fails at once as cancelled; until then a
  // transfer goes on only while its server answers (Exchange::deadline).
  // For good: a later call may only bring the end closer.
  static void endAll(std::chrono::steady_clock::time_point by);
  // When transfers end: time_point::max() until endAll().
  static std::chrono::steady_clock::time_point endOfTransfers();
  // Whether the calling thread is an engine thread in its turn, which then
  // takes `drain` (a session's deliveries) to run at the turn's end, in
  // place or on `executor`.
  static bool takeDelivery(const std::shared_ptr<ns::Executor>& executor, std::function<void()>& drain);

  // Engine thread only.
  CURL* takeHandle();
  void recycle(CURL* handle);
  void start(std::shared_ptr<Exchange> exchange);
  // Ends `exchange` with `code` now, or (in a paused handshake) as soon as
  // libcurl lets go of it; the listener hears exchangeFinished either way.
  void fail(Exchange& exchange, int64_t code);
  // A handshake asks its delegate (called from inside the handshake).
  void trustQuestionAsked(CURL* handle);
  CURLSH* makeShare(bool withCookies);
  void releaseShare(CURLSH* share);

  struct State;  // internal
 private:
  explicit Engine(bool ownThread);
  State* state_;
};

}  // namespace net::detail
