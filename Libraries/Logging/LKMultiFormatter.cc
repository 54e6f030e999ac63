/*
 * Runs a record through a list of formatters in the order they were added. Changes are queued as
 * barrier blocks and return at once, while reads wait on the same concurrent queue, so a thread's
 * read sees the changes that thread queued before it.
 */
#include "Libraries/Logging/LKMultiFormatter.h"

#include "Platform/Runtime/ClassMembers.h"

#include <algorithm>

LKMultiFormatter::LKMultiFormatter()
    : queue_(dispatch::Queue::concurrent("logkit.multiformatter")),
      formatters_(std::make_shared<std::vector<std::shared_ptr<LKLogFormatter>>>()) {}

void LKMultiFormatter::addFormatter(std::shared_ptr<LKLogFormatter> formatter) {
  queue_->asyncBarrier([list = formatters_, formatter] { list->push_back(formatter); });
}

void LKMultiFormatter::removeFormatter(const std::shared_ptr<LKLogFormatter>& formatter) {
  queue_->asyncBarrier([list = formatters_, formatter] {
    // Only the first match goes: a formatter added twice still runs once after one removal. An
    // absent one changes nothing.
    auto it = std::find(list->begin(), list->end(), formatter);
    if (it != list->end()) list->erase(it);
  });
}

void LKMultiFormatter::removeAllFormatters() {
  queue_->asyncBarrier([list = formatters_] { list->clear(); });
}

std::vector<std::shared_ptr<LKLogFormatter>> LKMultiFormatter::formatters() {
  std::vector<std::shared_ptr<LKLogFormatter>> copy;
  queue_->sync([&] { copy = *formatters_; });
  return copy;
}

bool LKMultiFormatter::isFormattingWithFormatter(const std::shared_ptr<LKLogFormatter>& formatter) {
  bool found = false;
  queue_->sync([&] { found = std::find(formatters_->begin(), formatters_->end(), formatter) != formatters_->end(); });
  return found;
}

std::optional<std::string> LKMultiFormatter::formatLogMessage(const LKLogMessage& message) {
  // Starting from the record's own message means an empty list returns it unchanged.
  std::optional<std::string> line = message.message();
  queue_->sync([&] {
    for (auto& formatter : *formatters_) {
      line = formatter->formatLogMessage(logMessageForLine(*line, message));
      // Leaves the block, not the method; line stays empty and tells the caller that the record
      // was dropped.
      if (!line) return;
    }
  });
  return line;
}

const bool LKMultiFormatter::runtimeClass_ = rt::registerClassMembers<LKMultiFormatter>(
    {rt::objectMember("queue_", &LKMultiFormatter::queue_),
     rt::objectMember("formatters_", &LKMultiFormatter::formatters_)});
