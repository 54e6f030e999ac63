// 2,000 GETs of 4 KB and 500 POSTs of 256 KB, one after the other over one
// keep-alive connection to the loopback server: through net::URLSession
// (a completion handler on the session's queue, and the synchronous load),
// and in the same run through a bare libcurl easy-handle loop, and for the
// GETs the floor of any handler run off the caller's thread (bare libcurl,
// the answer read on a second thread that wakes the caller). Prints each
// time, its ratio to libcurl's, the connections each way opened and the
// context switches of the whole process (the server's threads too) per
// request.
// Each way runs several times, the runs of all ways interleaved in a random
// order, and counts by its median: on a shared machine the load changes
// from one run to the next.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Network/SynchronousLoad.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "bench/BenchRuns.h"
#include "bench/RatioReporter.h"

namespace {

constexpr int kGets = 2000;
constexpr size_t kGetSize = 4 * 1024;
constexpr int kPosts = 500;
constexpr size_t kPostSize = 256 * 1024;
constexpr int kRuns = 9;

net::testing::LoopbackHTTPServer& server() {
  static auto* s = [] {
    auto* server = new net::testing::LoopbackHTTPServer;
    server->route("/get", net::testing::Answer{.body = std::string(kGetSize, 'g')});
    server->route("/post", net::testing::Answer{.body = "stored"});
    return server;
  }();
  return *s;
}

std::map<std::string, int> connectionsUsed;
// Context switches per request of each run, by way.
std::map<std::string, std::vector<double>> switchesPerRequest;

long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One request at a time, each waiting for the one before, as callers do.
size_t sendThroughSession(net::URLSession& session, const net::URLRequest& request) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  size_t received = 0;
  session
      .dataTask(request,
                [&](std::optional<ns::Data> data, std::optional<net::HTTPURLResponse>, std::optional<ns::Error>) {
                  std::lock_guard lock(mutex);
                  received = data ? data->size() : 0;
                  finished = true;
                  done.notify_one();
                })
      ->resume();
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished; });
  return received;
}

void run(benchmark::State& state, const char* name, const std::function<bool()>& once, int count) {
  int before = server().connectionCount();
  long switchesBefore = contextSwitches();
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      if (!once()) {
        state.SkipWithError("a request failed");
        return;
      }
    }
  }
  // The most a run opened (a thread's synchronous loads keep theirs from
  // one run to the next).
  connectionsUsed[name] = std::max(connectionsUsed[name], server().connectionCount() - before);
  switchesPerRequest[name].push_back(static_cast<double>(contextSwitches() - switchesBefore) /
                                     (static_cast<double>(count) * static_cast<double>(state.iterations())));
}

void SessionGets(benchmark::State& state) {
  auto session = net::URLSession::create(net::URLSessionConfiguration::defaultSessionConfiguration());
  net::URLRequest request(server().url("/get"));
  run(state, "SessionGets", [&] { return sendThroughSession(*session, request) == kGetSize; }, kGets);
}

void SynchronousGets(benchmark::State& state) {
  net::URLRequest request(server().url("/get"));
  run(state, "SynchronousGets", [&] {
    std::optional<ns::Data> data = net::sendSynchronousRequest(request, nullptr);
    return data && data->size() == kGetSize;
  }, kGets);
}

void SessionPosts(benchmark::State& state) {
  auto session = net::URLSession::create(net::URLSessionConfiguration::defaultSessionConfiguration());
  net::URLRequest request(server().url("/post"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(ns::Data(kPostSize, 'p'));
  run(state, "SessionPosts", [&] { return sendThroughSession(*session, request) == 6; }, kPosts);
}

size_t collect(char*, size_t size, size_t count, void* received) {
  *static_cast<size_t*>(received) += size * count;
  return size * count;
}

// An easy handle that GETs the 4 KB body, counting its bytes into `received`.
CURL* getHandle(const std::string& url, size_t* received) {
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, received);
  return handle;
}

void CurlGets(benchmark::State& state) {
  std::string url = server().url("/get").absoluteString();
  size_t received = 0;
  CURL* handle = getHandle(url, &received);
  run(state, "CurlGets", [&] {
    received = 0;
    return curl_easy_perform(handle) == CURLE_OK && received == kGetSize;
  }, kGets);
  curl_easy_cleanup(handle);
}

// The floor of a handler on another thread than the caller's: the caller
// sends through a libcurl multi handle, a second thread waits for the
// answer and wakes the caller, with nothing else in between. One hand-over
// each way, as through the session.
void CurlHandOverGets(benchmark::State& state) {
  CURLM* multi = curl_multi_init();
  std::string url = server().url("/get").absoluteString();
  size_t received = 0;
  CURL* handle = getHandle(url, &received);
  std::mutex mutex;
  std::condition_variable changed;
  bool sent = false, answered = false, stopping = false;
  CURLcode result = CURLE_OK;
  // The multi handle is the caller's until `sent`, then the waiter's until
  // `answered`.
  std::thread waiter([&] {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return sent || stopping; });
        if (stopping) return;
        sent = false;
      }
      // The caller's turn may have read the whole answer already.
      CURLcode outcome = CURLE_OK;
      for (bool done = false;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
          if (message->msg != CURLMSG_DONE) continue;
          outcome = message->data.result;
          done = true;
        }
        if (done) break;
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      }
      curl_multi_remove_handle(multi, handle);
      std::lock_guard lock(mutex);
      result = outcome;
      answered = true;
      changed.notify_all();
    }
  });
  run(state, "CurlHandOverGets", [&] {
    received = 0;
    curl_multi_add_handle(multi, handle);
    int running = 0;
    curl_multi_perform(multi, &running);
    std::unique_lock lock(mutex);
    sent = true;
    changed.notify_all();
    changed.wait(lock, [&] { return answered; });
    answered = false;
    return result == CURLE_OK && received == kGetSize;
  }, kGets);
  {
    std::lock_guard lock(mutex);
    stopping = true;
    changed.notify_all();
  }
  waiter.join();
  curl_easy_cleanup(handle);
  curl_multi_cleanup(multi);
}

void SynchronousPosts(benchmark::State& state) {
  net::URLRequest request(server().url("/post"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(ns::Data(kPostSize, 'p'));
  run(state, "SynchronousPosts", [&] {
    std::optional<ns::Data> data = net::sendSynchronousRequest(request, nullptr);
    return data && data->size() == 6;
  }, kPosts);
}

void CurlPosts(benchmark::State& state) {
  CURL* handle = curl_easy_init();
  std::string url = server().url("/post").absoluteString();
  std::string body(kPostSize, 'p');
  size_t received = 0;
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  run(state, "CurlPosts", [&] {
    received = 0;
    return curl_easy_perform(handle) == CURLE_OK && received == 6;
  }, kPosts);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
}

BENCHMARK(SessionGets)->Iterations(1)->Repetitions(bench::runs(kRuns))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SynchronousGets)->Iterations(1)->Repetitions(bench::runs(kRuns))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlHandOverGets)->Iterations(1)->Repetitions(bench::runs(kRuns))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlGets)->Iterations(1)->Repetitions(bench::runs(kRuns))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SessionPosts)->Iterations(1)->Repetitions(bench::runs(kRuns))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SynchronousPosts)->Iterations(1)->Repetitions(bench::runs(kRuns))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlPosts)->Iterations(1)->Repetitions(bench::runs(kRuns))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The runs of the ways take turns (a later flag on the command line still
  // wins).
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-6s %-34s %10s %8s %12s %10s\n", "task", "through", "ms", "ratio", "connections", "switches");
  for (const char* task : {"Gets", "Posts"}) {
    auto curl = reporter.seconds.find(std::string("Curl") + task);
    if (curl == reporter.seconds.end()) continue;
    for (const char* way : {"Session", "Synchronous", "CurlHandOver", "Curl"}) {
      std::string name = std::string(way) + task;
      auto it = reporter.seconds.find(name);
      if (it == reporter.seconds.end()) continue;
      std::string w = way;
      const char* through = w == "Session"        ? "URLSession, handler on its queue"
                            : w == "Synchronous"  ? "URLSession, sendSynchronousRequest"
                            : w == "CurlHandOver" ? "libcurl, answer on a 2nd thread"
                                                  : "libcurl easy handle loop";
      std::printf("%-6s %-34s %10.1f %8.2f %12d %10.2f\n", task, through, it->second * 1e3,
                  it->second / curl->second, connectionsUsed[name], median(switchesPerRequest[name]));
    }
  }
  return 0;
}
