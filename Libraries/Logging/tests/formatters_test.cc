/*
 * Checks the log formatters and the atomic counter through their results. Each formatter test
 * builds a record, passes it to a formatter and compares the text, or the lack of one when the
 * record is dropped. A record takes its thread and queue details where it is made, so the queue
 * tests build it inside a block run by sync and format it afterwards, outside. The chain test
 * joins a filter with text-adding formatters, and the last test has several threads share one
 * counter.
 */
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <thread>

#include "Libraries/Logging/LKAtomicCounter.h"
#include "Libraries/Logging/LKContextAllowlistFilterLogFormatter.h"
#include "Libraries/Logging/LKContextDenylistFilterLogFormatter.h"
#include "Libraries/Logging/LKDispatchQueueLogFormatter.h"
#include "Libraries/Logging/LKMultiFormatter.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Thread/ThreadName.h"

namespace {

// Must be called on the thread or queue whose label the test wants. The fixed time ends in half a
// second, which shows up as 500 milliseconds in a formatted line.
LKLogMessage record(int64_t context, const std::string& text = "m") {
  return LKLogMessage::withMessage(text, 7, LKLogFlagInfo, context, "f", std::nullopt, 1, nullptr, 0,
                                   ns::Date::fromUnixTime(1700000000.5));
}

TEST(ContextFilterTest, AllowAndDenyListsByContext) {
  LKContextAllowlistFilterLogFormatter allow;
  LKContextDenylistFilterLogFormatter deny;
  EXPECT_EQ(allow.formatLogMessage(record(3)), std::nullopt) << "empty allow list drops all";
  EXPECT_EQ(deny.formatLogMessage(record(3)), std::optional<std::string>("m")) << "empty deny list passes all";
  // Adding goes through the older method names and the check below through the newer ones, so both
  // must reach the same list.
  allow.addToWhitelist(3);
  deny.addToBlacklist(3);
  EXPECT_TRUE(allow.isOnAllowlist(3));
  EXPECT_TRUE(deny.isOnDenylist(3));
  struct Case {
    int64_t context;
    bool allowed;
  } cases[] = {{3, true}, {4, false}, {0, false}};
  // Context 3 is on both lists, so the two filters must give opposite answers: 3 passes the first
  // and is dropped by the second, while 4 and 0 do the reverse.
  for (const auto& c : cases) {
    EXPECT_EQ(allow.formatLogMessage(record(c.context)).has_value(), c.allowed) << c.context;
    EXPECT_EQ(deny.formatLogMessage(record(c.context)).has_value(), !c.allowed) << c.context;
  }
  allow.removeFromAllowlist(3);
  EXPECT_TRUE(allow.allowlist().empty());
}

TEST(DispatchQueueFormatterTest, LabelsFromQueueThreadOrIdentifier) {
  LKDispatchQueueLogFormatter formatter;
  // On the main thread.
  LKLogMessage main = record(0);
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(main), "main");
  EXPECT_EQ(main.qos(), LKQualityOfServiceUserInteractive);

  // On a queue of its own.
  auto queue = dispatch::Queue::serial("com.quillbox.backup");
  // Optional because the record can only be filled in from inside the block.
  std::optional<LKLogMessage> queued;
  queue->sync([&] { queued = record(0); });
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*queued), "com.quillbox.backup");
  // The replacement comes first and the label it stands for second. Passing nullopt as the
  // replacement takes the entry away, and the queue's own label shows again.
  formatter.setReplacementStringForQueueLabel("backup", "com.quillbox.backup");
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*queued), "backup");
  formatter.setReplacementStringForQueueLabel(std::nullopt, "com.quillbox.backup");
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*queued), "com.quillbox.backup");

  // A global queue shows the thread's name, or its identifier without one.
  std::optional<LKLogMessage> named, unnamed;
  dispatch::Queue::global()->sync([&] {
    // The kernel keeps at most 15 characters and a terminator, so the last byte stays zero. The
    // old name is put back because the thread may go on to do other work.
    char old[17] = {};
    ::prctl(PR_GET_NAME, old);
    dispatch::setCurrentThreadName("worker-7");
    named = record(0);
    dispatch::setCurrentThreadName("");
    unnamed = record(0);
    dispatch::setCurrentThreadName(old);
  });
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*named), "worker-7");
  // With an empty thread name, the identifier stored in the record is the last resort.
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*unnamed), unnamed->threadID());
  EXPECT_EQ(named->qos(), LKQualityOfServiceDefault);
}

// The phone's names of the main and global queues read as this platform's.
TEST(DispatchQueueFormatterTest, ThePhonesQueueNamesAreKnown) {
  LKDispatchQueueLogFormatter formatter;
  EXPECT_EQ(formatter.replacementStringForQueueLabel("com.apple.main-thread"), std::optional<std::string>("main"));
  auto mainNamed = dispatch::Queue::serial("com.apple.main-thread");
  std::optional<LKLogMessage> onMain;
  mainNamed->sync([&] { onMain = record(0); });
  EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*onMain), "main");

  // Serial queues that merely carry these labels are enough, since the formatter goes by the label
  // text. Such a label gives way to the thread's name.
  for (const char* label : {"com.apple.root.low-priority", "com.apple.root.default-priority",
                            "com.apple.root.high-priority", "com.apple.root.low-overcommit-priority",
                            "com.apple.root.default-overcommit-priority", "com.apple.root.high-overcommit-priority",
                            "com.apple.root.default-qos.overcommit"}) {
    auto global = dispatch::Queue::serial(label);
    std::optional<LKLogMessage> m;
    global->sync([&] {
      char old[17] = {};
      ::prctl(PR_GET_NAME, old);
      dispatch::setCurrentThreadName("worker-9");
      m = record(0);
      dispatch::setCurrentThreadName(old);
    });
    // The record itself keeps the label. Only the formatter passes over it, and without a
    // replacement entry, as the last check shows.
    EXPECT_EQ(m->queueLabel(), label);
    EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*m), "worker-9") << label;
    EXPECT_EQ(formatter.replacementStringForQueueLabel(label), std::nullopt) << label;
  }
}

TEST(DispatchQueueFormatterTest, LengthsCutAndPad) {
  struct Case {
    // Zero means no limit. The maximum wins over a larger minimum: with 10 and 4, twelve letters
    // become "abcd" and are not padded back to 10.
    uint64_t min, max;
    const char* label;
    const char* shown;
  } cases[] = {
      {10, 4, "abcdefghijkl", "abcd"},
      {10, 0, "ab", "ab        "},
      {0, 0, "abcdefghijkl", "abcdefghijkl"},
      {2, 5, "abc", "abc"},
      // Characters, not bytes: no cut inside one, padding to a count of them.
      {0, 3, "Gr\u00f6\u00dfe", "Gr\u00f6"},
      {7, 0, "Gr\u00fc\u00dfe", "Gr\u00fc\u00dfe  "},
      {0, 4, "ab\U0001F600c", "ab\U0001F600"},
      {0, 3, "ab\U0001F600c", "ab"},  // never half a pair
  };
  // Lengths count UTF-16 units. The five-letter word with a minimum of 7 gets two spaces, though
  // it already takes 7 bytes in UTF-8. The emoji counts as two, so "ab" and the emoji fit in 4,
  // but a maximum of 3 leaves just "ab".
  for (const auto& c : cases) {
    LKDispatchQueueLogFormatter formatter;
    formatter.setMinQueueLength(c.min);
    formatter.setMaxQueueLength(c.max);
    auto queue = dispatch::Queue::serial(c.label);
    std::optional<LKLogMessage> m;
    queue->sync([&] { m = record(0); });
    EXPECT_EQ(formatter.queueThreadLabelForLogMessage(*m), c.shown) << c.label;
  }
}

TEST(DispatchQueueFormatterTest, LineHasTimeLabelAndQosCode) {
  LKDispatchQueueLogFormatter formatter;  // the device's zone: UTC by default
  // The queue's Utility priority is what puts UT in the line below.
  auto queue = dispatch::Queue::create("q", dispatch::Queue::Kind::Serial, dispatch::Priority::Utility);
  std::optional<LKLogMessage> m;
  queue->sync([&] { m = record(0, "Saved"); });
  EXPECT_EQ(formatter.formatLogMessage(*m), std::optional<std::string>("2023-11-14 22:13:20:500 [q (QOS:UT)] Saved"));
  struct Case {
    uint64_t qos;
    const char* code;
  } codes[] = {{9, "BG"}, {17, "UT"}, {21, "DF"}, {25, "IN"}, {33, "UI"}, {0, "UN"}, {5, "UN"}};
  // Codes need an exact match: 5 is not rounded to the nearby 9, and falls to "UN" just as 0 does.
  for (const auto& c : codes) EXPECT_STREQ(LKDispatchQueueLogFormatter::qosCode(c.qos), c.code);
}

// Appends a fixed text to the message it is given and never drops a record. In a chain, the order
// of the endings therefore shows the order of the calls, and both endings appear only if each
// formatter receives the text the one before it produced.
class Suffix : public LKLogFormatter {
 public:
  explicit Suffix(std::string s) : s_(std::move(s)) {}
  std::optional<std::string> formatLogMessage(const LKLogMessage& m) override { return m.message() + s_; }

 private:
  std::string s_;
};

TEST(MultiFormatterTest, ChainsInOrderAndStopsAtADrop) {
  LKMultiFormatter multi;
  // With no formatters, the message comes through unchanged.
  EXPECT_EQ(multi.formatLogMessage(record(1)), std::optional<std::string>("m"));
  auto deny = std::make_shared<LKContextDenylistFilterLogFormatter>();
  deny->addToDenylist(2);
  auto a = std::make_shared<Suffix>("+a");
  multi.addFormatter(deny);
  multi.addFormatter(a);
  multi.addFormatter(std::make_shared<Suffix>("+b"));
  EXPECT_EQ(multi.formatLogMessage(record(1)), std::optional<std::string>("m+a+b"));
  // Context 2 is denied by the first formatter, and the later ones must not bring the record back.
  EXPECT_EQ(multi.formatLogMessage(record(2)), std::nullopt);
  EXPECT_TRUE(multi.isFormattingWithFormatter(a));
  multi.removeFormatter(a);
  EXPECT_FALSE(multi.isFormattingWithFormatter(a));
  EXPECT_EQ(multi.formatters().size(), 2u);
  EXPECT_EQ(multi.formatLogMessage(record(1)), std::optional<std::string>("m+b"));
  multi.removeAllFormatters();
  EXPECT_TRUE(multi.formatters().empty());
}

TEST(AtomicCounterTest, CountsFromManyThreads) {
  LKAtomicCounter counter(5);
  std::vector<std::thread> threads;
  // Each thread adds 1000 and takes away 500, a net 500. Four threads on top of the starting 5
  // give 2005, and a single lost update would change that.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) counter.increment();
      for (int i = 0; i < 500; ++i) counter.decrement();
    });
  }
  // The total is settled only once every thread has been joined.
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.value(), 5 + 4 * 500);
  // The call returns the value after the step, 2006, not the 2005 before it.
  EXPECT_EQ(counter.increment(), 2006);
}

}  // namespace
