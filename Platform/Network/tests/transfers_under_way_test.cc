// The count of transfers under way: a task counts from its resuming until
// its end has been heard, however it ends (answered, or cancelled while a
// server holds it), and a load a thread waits for counts as well.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Network/SynchronousLoad.h"
#include "Platform/Network/TransfersUnderWay.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Network/testing/SilentServer.h"
#include "Platform/Network/tests/SessionTestSupport.h"

namespace net {
namespace {

// Whether the count comes to `expected` once the handlers that heard of an
// end have returned (the bound only ends a failing test).
bool countComesTo(int expected) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (transfersUnderWay() != expected) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(TransfersUnderWayTest, ATransferCountsFromItsStartToItsEnd) {
  testing::LoopbackHTTPServer answering;
  answering.route("/config.plist", testing::Answer{.body = "config"});
  std::optional<testing::SilentServer> silent(std::in_place);
  ASSERT_NE(silent->port(), 0);
  const ns::URL held = *ns::URL::withString("http://127.0.0.1:" + std::to_string(silent->port()) + "/held");
  auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
  const int before = transfersUnderWay();

  // Its handler still finds it counted: one who waits for the app's work
  // never sees a moment between the transfer and what its end sets off.
  std::promise<int> countInHandler;
  session
      ->dataTask(URLRequest(answering.url("/config.plist")),
                 [&](std::optional<ns::Data>, std::optional<HTTPURLResponse>, std::optional<ns::Error>) {
                   countInHandler.set_value(transfersUnderWay());
                 })
      ->resume();
  EXPECT_EQ(countInHandler.get_future().get(), before + 1);
  EXPECT_TRUE(countComesTo(before)) << "an answered task no longer counts once its handler has returned";

  testing::Waiter cancelled;
  auto task = session->dataTask(URLRequest(held), cancelled.dataHandler());
  task->resume();
  EXPECT_EQ(transfersUnderWay(), before + 1) << "counted from its resuming, before the engine takes it up";
  std::promise<void> loaded;
  dispatch::Queue::global()->async([&] {
    sendSynchronousRequest(URLRequest(held, URLRequestCachePolicy::UseProtocolCachePolicy, 60), nullptr, nullptr);
    loaded.set_value();
  });
  ASSERT_TRUE(silent->waitForConnections(2));
  EXPECT_EQ(transfersUnderWay(), before + 2) << "a task and a load a thread waits for, both held";
  task->cancel();
  EXPECT_EQ(cancelled.wait().errorCode(), kURLErrorCancelled);
  EXPECT_TRUE(countComesTo(before + 1));
  silent.reset();  // its connections close: the load ends with an error
  loaded.get_future().wait();
  EXPECT_TRUE(countComesTo(before));
}

}  // namespace
}  // namespace net
