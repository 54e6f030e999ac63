// The count of transfers under way: a task counts from its start until it
// has ended, however it ends (answered, or cancelled while a server holds
// it), and a load a thread waits for counts as well.
#include <gtest/gtest.h>

#include <future>
#include <optional>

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

TEST(TransfersUnderWayTest, ATransferCountsFromItsStartToItsEnd) {
  testing::LoopbackHTTPServer answering;
  answering.route("/config.plist", testing::Answer{.body = "config"});
  std::optional<testing::SilentServer> silent(std::in_place);
  ASSERT_NE(silent->port(), 0);
  const ns::URL held = *ns::URL::withString("http://127.0.0.1:" + std::to_string(silent->port()) + "/held");
  auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
  const int before = transfersUnderWay();

  testing::Waiter answered;
  session->dataTask(URLRequest(answering.url("/config.plist")), answered.dataHandler())->resume();
  EXPECT_EQ(answered.wait().text(), "config");
  EXPECT_EQ(transfersUnderWay(), before) << "an answered task no longer counts";

  testing::Waiter cancelled;
  auto task = session->dataTask(URLRequest(held), cancelled.dataHandler());
  task->resume();
  std::promise<void> loaded;
  dispatch::Queue::global()->async([&] {
    sendSynchronousRequest(URLRequest(held, URLRequestCachePolicy::UseProtocolCachePolicy, 60), nullptr, nullptr);
    loaded.set_value();
  });
  ASSERT_TRUE(silent->waitForConnections(2));
  EXPECT_EQ(transfersUnderWay(), before + 2) << "a task and a load a thread waits for, both held";
  task->cancel();
  EXPECT_EQ(cancelled.wait().errorCode(), kURLErrorCancelled);
  EXPECT_EQ(transfersUnderWay(), before + 1);
  silent.reset();  // its connections close: the load ends with an error
  loaded.get_future().wait();
  EXPECT_EQ(transfersUnderWay(), before);
}

}  // namespace
}  // namespace net
