/*
 * Builds one line of text from a log record by joining its time, an origin label, a
 * quality-of-service code and the message. formatLogMessage gathers the pieces: the time passes
 * through a date formatter made on first use by overridable hooks, and the label comes from
 * queueThreadLabelForLogMessage, which picks a source, looks up a replacement and then fits the
 * length. The mutex guards the replacement table alone, so replacements can change while records
 * are being formatted.
 */
#include "Libraries/Logging/LKDispatchQueueLogFormatter.h"

#include "Libraries/Logging/LKLogMessage.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// The main and global queues' labels as the phone names them, beside this
// platform's own names: a queue given one of them (by code written for the
// phone) reads as the queue it names.
constexpr const char* kMainThreadLabel = "com.apple.main-thread";
constexpr const char* kGlobalQueueLabels[] = {
    "com.apple.root.low-priority",
    "com.apple.root.default-priority",
    "com.apple.root.high-priority",
    "com.apple.root.low-overcommit-priority",
    "com.apple.root.default-overcommit-priority",
    "com.apple.root.high-overcommit-priority",
    "com.apple.root.default-qos.overcommit",
};

// A record made on a global queue shows its thread instead: the label says
// nothing about where it came from.
bool isGlobalQueueLabel(const std::string& label) {
  for (const char* known : kGlobalQueueLabels) {
    // The whole label must match, so a queue whose name merely begins with the same prefix keeps
    // its label.
    if (label == known) return true;
  }
  for (auto priority : {dispatch::Priority::High, dispatch::Priority::Default, dispatch::Priority::Utility,
                        dispatch::Priority::Background}) {
    if (dispatch::Queue::global(priority)->label() == label) return true;
  }
  return false;
}

}  // namespace

LKDispatchQueueLogFormatter::LKDispatchQueueLogFormatter() {
  // No lock is needed here, since no other thread can reach the object during construction.
  replacements_[dispatch::Queue::main()->label()] = "main";
  replacements_[kMainThreadLabel] = "main";
}

std::unique_ptr<ns::DateFormatter> LKDispatchQueueLogFormatter::createDateFormatter() {
  auto formatter = std::make_unique<ns::DateFormatter>();
  configureDateFormatter(*formatter);
  return formatter;
}

void LKDispatchQueueLogFormatter::configureDateFormatter(ns::DateFormatter& formatter) {
  formatter.setDateFormat("yyyy-MM-dd HH:mm:ss:SSS");
  formatter.setLocale(ns::Locale::posix());
  formatter.setTimeZone(ns::TimeZone::system());
}

std::string LKDispatchQueueLogFormatter::stringFromDate(ns::Date date) {
  // Waiting until first use lets a subclass's createDateFormatter run; called from the
  // constructor, the base version would run instead. An override must return a formatter, because
  // the result is dereferenced unchecked.
  std::call_once(dateFormatterOnce_, [this] { dateFormatter_ = createDateFormatter(); });
  return dateFormatter_->stringFromDate(date);
}

std::optional<std::string> LKDispatchQueueLogFormatter::replacementStringForQueueLabel(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = replacements_.find(label);
  if (it == replacements_.end()) return std::nullopt;
  // The text is copied while the lock is held, so a later change to the table cannot affect what
  // the caller got.
  return it->second;
}

void LKDispatchQueueLogFormatter::setReplacementStringForQueueLabel(const std::optional<std::string>& replacement,
                                                                    const std::string& label) {
  std::lock_guard lock(mutex_);
  if (replacement) {
    replacements_[label] = *replacement;
  } else {
    replacements_.erase(label);
  }
}

std::string LKDispatchQueueLogFormatter::queueThreadLabelForLogMessage(const LKLogMessage& message) {
  std::string label;
  // Global queue labels are ruled out before the lookup, so a replacement registered for one has
  // no effect on a record's queue label.
  if (!message.queueLabel().empty() && !isGlobalQueueLabel(message.queueLabel())) {
    label = replacementStringForQueueLabel(message.queueLabel()).value_or(message.queueLabel());
  } else if (!message.threadName().empty()) {
    label = replacementStringForQueueLabel(message.threadName()).value_or(message.threadName());
  } else {
    label = message.threadID();
  }
  // Lengths count characters as the platform does (UTF-16 units); a cut
  // never splits a character, so the line stays UTF-8.
  size_t length = ns::utf16Length(label);
  // The cut is tested first and excludes padding. With a minimum of 10 and a maximum of 5, an
  // 8-letter label is cut to 5 and stays there, while a 3-letter one is padded to 10.
  if (maxQueueLength_ != 0 && length > maxQueueLength_) {
    label = ns::truncatedToUtf16Length(label, maxQueueLength_);
  } else if (length < minQueueLength_) {
    // The subtraction cannot wrap, as length is below the minimum here, and each space counts as
    // one UTF-16 unit.
    label.append(minQueueLength_ - length, ' ');
  }
  return label;
}

const char* LKDispatchQueueLogFormatter::qosCode(uint64_t qos) {
  switch (qos) {
    case LKQualityOfServiceBackground: return "BG";
    case LKQualityOfServiceUtility: return "UT";
    case LKQualityOfServiceDefault: return "DF";
    case LKQualityOfServiceUserInitiated: return "IN";
    case LKQualityOfServiceUserInteractive: return "UI";
    default: return "UN";
  }
}

std::optional<std::string> LKDispatchQueueLogFormatter::formatLogMessage(const LKLogMessage& message) {
  return ns::format("%@ [%@ (QOS:%@)] %@", stringFromDate(message.timestamp().value_or(ns::Date())),
                    queueThreadLabelForLogMessage(message), qosCode(message.qos()), message.message());
}

// As the initializer of a static member, this expression may name the private dateFormatter_.
const bool LKDispatchQueueLogFormatter::runtimeClass_ = rt::registerClassMembers<LKDispatchQueueLogFormatter>(
    {rt::objectMember("dateFormatter_", &LKDispatchQueueLogFormatter::dateFormatter_)});
