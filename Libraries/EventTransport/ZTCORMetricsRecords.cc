/*
 * Builds, compares, hashes, prints and archives the three metrics records. A counting window's
 * start date and drop table sit in ZTCORMetricsMetadata; ZTCORMetrics takes both over and adds an
 * end date, the cache sizes and the bundle ID to make one report. Merging builds a new table, so a
 * table that several records share through its shared_ptr does not change under them. Each
 * initWithCoder reads the keys that the encodeWithCoder beside it writes, and returns null rather
 * than a partly filled record.
 */
#include "Libraries/EventTransport/ZTCORMetricsRecords.h"

#include <functional>

#include "Libraries/EventTransport/ZTCORStorageProtocol.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Hashes the seconds since 1970 as a double, so fractions of a second count too.
size_t hashDate(ns::Date date) { return std::hash<double>()(date.timeIntervalSince1970()); }

// Prints one line per source in the sorted order of std::map, so equal tables give the same text.
// Three drops for reason 1 under source 42 print as 42 = { 1 = 3; };
std::string countsDescription(const ZTCORDroppedEventCounts& counts) {
  std::string text = "{";
  for (const auto& [source, reasons] : counts) {
    text += ns::format("\n    %@ = {", source);
    // The casts match %ld, because int64_t is long on some platforms and long long on others.
    for (const auto& [reason, count] : reasons) text += ns::format(" %ld = %ld;", (long)reason, (long)count);
    text += " };";
  }
  return text + "\n}";
}

}  // namespace

// An empty table is still an object, not null, so metadata holding one keeps its table key when
// archived.
std::shared_ptr<ZTCORLogSourceMetrics> ZTCORLogSourceMetrics::metrics() {
  return std::make_shared<ZTCORLogSourceMetrics>(ZTCORDroppedEventCounts{});
}

std::shared_ptr<ZTCORLogSourceMetrics> ZTCORLogSourceMetrics::logSourceMetricsByMergingWithLogSourceMetrics(
    const ZTCORLogSourceMetrics& other) const {
  // Starts from a copy of this table and leaves both inputs as they were. A source or reason seen
  // for the first time starts at 0 through operator[], so plain addition covers it: {A: {1: 2}}
  // merged with {A: {1: 3, 5: 1}} gives {A: {1: 5, 5: 1}}.
  ZTCORDroppedEventCounts merged = counts_;
  for (const auto& [source, reasons] : other.counts_) {
    auto& into = merged[source];
    for (const auto& [reason, count] : reasons) into[reason] += count;
  }
  return std::make_shared<ZTCORLogSourceMetrics>(std::move(merged));
}

size_t ZTCORLogSourceMetrics::hash() const {
  // Has to agree with operator==: equal tables hash equal, though different ones may collide. Each
  // pair is folded into one number first, so reason 1 with count 2 enters as 1 * 31 + 2 = 33,
  // while reason 2 with count 1 enters as 63.
  size_t hash = 0;
  for (const auto& [source, reasons] : counts_) {
    hash ^= std::hash<std::string>()(source);
    for (const auto& [reason, count] : reasons) hash ^= std::hash<int64_t>()(reason * 31 + count);
  }
  return hash;
}

std::string ZTCORLogSourceMetrics::description() const {
  return ns::format("<ZTCORLogSourceMetrics: %p> %@", this, countsDescription(counts_));
}

void ZTCORLogSourceMetrics::encodeWithCoder(ns::KeyedArchiver& coder) const {
  ns::Dictionary bySource;
  for (const auto& [source, reasons] : counts_) {
    ns::Dictionary byReason;
    // Reasons become text because they serve as dictionary keys here; initWithCoder turns them
    // back into numbers. The count stays a number, which the reader checks for.
    for (const auto& [reason, count] : reasons) byReason.set(std::to_string(reason), ns::Value(count));
    bySource.set(source, ns::Value(std::move(byReason)));
  }
  coder.encodeObject(ns::Value(std::move(bySource)), kCountsKey);
}

std::shared_ptr<ns::Coding> ZTCORLogSourceMetrics::initWithCoder(ns::KeyedUnarchiver& coder) {
  // The list names the kinds of object encodeWithCoder produces: dictionaries, their text keys and
  // the numeric counts. Archiving another kind of value means extending it.
  auto object = coder.decodeObjectOfClasses({"NSDictionary", "NSString", "NSNumber"}, kCountsKey);
  const ns::Value* value = object.value();
  const ns::Dictionary* bySource = value ? value->asDictionary() : nullptr;
  // A missing or wrongly typed table gives null, while an empty dictionary is valid and gives an
  // empty table.
  if (!bySource) return nullptr;
  ZTCORDroppedEventCounts counts;
  for (const auto& [source, reasonsValue] : *bySource) {
    const ns::Dictionary* byReason = reasonsValue.asDictionary();
    if (!byReason) return nullptr;
    // Creates the source's entry before its reasons are read, so a source with no reasons survives
    // the round trip and the tables still compare equal.
    auto& into = counts[source];
    for (const auto& [reasonText, count] : *byReason) {
      // One bad count rejects the whole table, so a caller does not get totals with a part
      // silently left out.
      if (!count.isNumber()) return nullptr;
      into[ns::integerValueOfString(reasonText)] = count.integerValue();
    }
  }
  return std::make_shared<ZTCORLogSourceMetrics>(std::move(counts));
}

std::shared_ptr<ZTCORMetricsMetadata> ZTCORMetricsMetadata::metadataWithCollectionStartDate(
    ns::Date start, std::shared_ptr<ZTCORLogSourceMetrics> logSourceMetrics) {
  return std::make_shared<ZTCORMetricsMetadata>(start, std::move(logSourceMetrics));
}

bool ZTCORMetricsMetadata::operator==(const ZTCORMetricsMetadata& other) const {
  if (collectionStartDate_ != other.collectionStartDate_) return false;
  // With a null on either side the pointers are compared, which is true only when both are null.
  // Past this line both can be dereferenced, and tables are compared by content.
  if (!logSourceMetrics_ || !other.logSourceMetrics_) return logSourceMetrics_ == other.logSourceMetrics_;
  return *logSourceMetrics_ == *other.logSourceMetrics_;
}

size_t ZTCORMetricsMetadata::hash() const {
  // A null table adds 0, and so does an empty one. The two share a hash although operator== tells
  // them apart, which a hash may do.
  return hashDate(collectionStartDate_) ^ (logSourceMetrics_ ? logSourceMetrics_->hash() : 0);
}

std::string ZTCORMetricsMetadata::description() const {
  return ns::format("<ZTCORMetricsMetadata: %p> start: %@ %@", this, collectionStartDate_.description(),
                    logSourceMetrics_);
}

void ZTCORMetricsMetadata::encodeWithCoder(ns::KeyedArchiver& coder) const {
  coder.encodeDate(collectionStartDate_, kStartDateKey);
  // A null table leaves its key out of the archive, and initWithCoder answers null for an archive
  // without that key.
  if (logSourceMetrics_) coder.encodeObject(ns::KeyedArchiveObject(logSourceMetrics_), kLogSourceMetricsKey);
}

std::shared_ptr<ns::Coding> ZTCORMetricsMetadata::initWithCoder(ns::KeyedUnarchiver& coder) {
  auto start = coder.decodeDate(kStartDateKey);
  auto logSourceMetrics =
      coder.decodeObjectOfClass<ZTCORLogSourceMetrics>(ZTCORLogSourceMetrics::kClassName, kLogSourceMetricsKey);
  if (!start || !logSourceMetrics) return nullptr;
  return std::make_shared<ZTCORMetricsMetadata>(*start, std::move(logSourceMetrics));
}

std::shared_ptr<ZTCORMetrics> ZTCORMetrics::metricsWithMetricsMetadata(const ZTCORMetricsMetadata& metadata,
                                                                       const ZTCORStorageMetadata& storageMetadata) {
  // A process may have no main bundle, or a bundle without an identifier; both end as an empty
  // string.
  auto bundle = ns::Bundle::mainBundle();
  std::string bundleID = bundle ? bundle->bundleIdentifier().value_or("") : "";
  return std::make_shared<ZTCORMetrics>(metadata.collectionStartDate(), ns::Date::now(), metadata.logSourceMetrics(),
                                        storageMetadata.currentCacheSize(), storageMetadata.maxCacheSize(),
                                        std::move(bundleID));
}

bool ZTCORMetrics::operator==(const ZTCORMetrics& other) const {
  // Same null rule as in ZTCORMetricsMetadata: content decides when both tables exist, otherwise
  // only two nulls are equal.
  bool sameTable = logSourceMetrics_ && other.logSourceMetrics_ ? *logSourceMetrics_ == *other.logSourceMetrics_
                                                                : logSourceMetrics_ == other.logSourceMetrics_;
  return collectionStartDate_ == other.collectionStartDate_ && collectionEndDate_ == other.collectionEndDate_ &&
         sameTable && currentCacheSize_ == other.currentCacheSize_ && maxCacheSize_ == other.maxCacheSize_ &&
         bundleID_ == other.bundleID_;
}

size_t ZTCORMetrics::hash() const {
  // Draws on the same six fields as operator==. A field added to one must not enter the hash
  // alone, or equal reports would hash apart.
  return hashDate(collectionStartDate_) ^ hashDate(collectionEndDate_) ^
         (logSourceMetrics_ ? logSourceMetrics_->hash() : 0) ^ std::hash<std::string>()(bundleID_) ^
         std::hash<uint64_t>()(currentCacheSize_) ^ std::hash<uint64_t>()(maxCacheSize_);
}

std::string ZTCORMetrics::description() const {
  return ns::format(
      "%@ {\n\tcollectionStartDate: %@,\n\tcollectionEndDate: %@,\n\tcurrentCacheSize: %llu,\n\tmaxCacheSize: "
      "%llu,\n\tbundleID: %@,\n\tlogSourceMetrics: %@}\n",
      ns::format("<ZTCORMetrics: %p>", this), collectionStartDate_.description(), collectionEndDate_.description(),
      (unsigned long long)currentCacheSize_, (unsigned long long)maxCacheSize_, bundleID_, logSourceMetrics_);
}

// The initializer runs for its effect, during static initialization; the bool gives it a place to
// run. As a static member's initializer it may name the private field.
const bool ZTCORMetrics::runtimeClass_ = rt::registerClassMembers<ZTCORMetrics>(
    {rt::objectMember("logSourceMetrics_", &ZTCORMetrics::logSourceMetrics_)});

const bool ZTCORMetricsMetadata::runtimeClass_ = rt::registerClassMembers<ZTCORMetricsMetadata>(
    {rt::objectMember("logSourceMetrics_", &ZTCORMetricsMetadata::logSourceMetrics_)});
