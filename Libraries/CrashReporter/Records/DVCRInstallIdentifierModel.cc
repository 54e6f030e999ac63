/*
 * Keeps the install UUID in the defaults and in memory, and replaces it when the installation
 * identifier reported by the service changes. The constructor loads or creates the UUID;
 * regenerateInstallIDIfNeededWithBlock then asks the service, blocks for the answer and passes it
 * to the rotation. Rotation compares a stored hash of the last identifier with that of the new
 * one. The mutex guards the in-memory copy, since the service may answer on another thread.
 */
#include "Libraries/CrashReporter/Records/DVCRInstallIdentifierModel.h"

#include "Libraries/CrashReporter/CrashTime/DVCRBytes.h"
#include "Libraries/CrashReporter/Records/DVCRUserDefaults.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Foundation/Uuid.h"

namespace {

// Ten seconds in nanoseconds, too large for a 32-bit integer.
constexpr int64_t kInstallationsTimeoutNanos = 10'000'000'000;

// Canonical upper-case hyphenated text.
std::string newInstallUUID() { return ns::Uuid::random().uuidString(); }

}  // namespace

DVCRInstallationIDRequest DVCRInstallationIDRequestOf(std::shared_ptr<ZEVUdederozedaru> installations) {
  // The closure shares ownership of the service, keeping it alive as long as the request is held.
  return [installations](ZEVUdederozedaru::IDCompletion completion) {
    installations->installationIDWithCompletion(std::move(completion));
  };
}

DVCRInstallIdentifierModel::DVCRInstallIdentifierModel(DVCRInstallationIDRequest installations)
    : installations_(std::move(installations)) {
  auto defaults = DVCRUserDefaults::standardUserDefaults();
  std::string stored = defaults->stringForKey(kDVCRInstallUUIDKey);
  // An absent key and an empty value are treated alike: both lead to a new UUID.
  if (stored.empty()) {
    DVCRLogDebugMessage("Generating Install ID");
    stored = newInstallUUID();
    defaults->setString(stored, kDVCRInstallUUIDKey);
    defaults->synchronize();
  }
  installID_ = std::move(stored);
}

std::string DVCRInstallIdentifierModel::installID() const {
  // The copy is made under the lock, so a rotation on another thread cannot change the string a
  // caller holds.
  std::lock_guard<std::mutex> lock(mutex_);
  return installID_;
}

void DVCRInstallIdentifierModel::setInstallID(std::string installID) {
  std::lock_guard<std::mutex> lock(mutex_);
  installID_ = std::move(installID);
}

bool DVCRInstallIdentifierModel::regenerateInstallIDIfNeededWithBlock(
    const std::function<void(const std::string& identifier)>& block) {
  struct Outcome {
    dispatch::Semaphore done{0};
    std::mutex mutex;
    bool rotated = false;
  };
  // Shared with the completion because that may run after the wait has timed out, when this
  // function's locals are gone. The block is captured by value for the same reason.
  auto outcome = std::make_shared<Outcome>();
  installations_([this, outcome, block](std::optional<std::string> identifier, std::optional<ns::Error> error) {
    // Runs before the rotation and also on failure, with an empty string when there is no
    // identifier.
    if (block) block(identifier.value_or(""));
    bool rotated = rotateDodevadarudInstallUUIDWithIID(identifier, error);
    if (rotated) DVCRLogInfoMessage("Rotated Dodevadarud Install UUID because Dozaveve Install ID changed");
    {
      std::lock_guard<std::mutex> lock(outcome->mutex);
      outcome->rotated = rotated;
    }
    // Signalled only after the result is stored, so a waiter that wakes up reads the final value.
    outcome->done.signal();
  });
  if (!outcome->done.waitFor(kInstallationsTimeoutNanos)) {
    DVCRLogErrorMessage("Dodevadarud timed out while checking for Dozaveve Installation ID");
    // False here means no answer in time. A late completion still calls the block and may still
    // replace the UUID.
    return false;
  }
  std::lock_guard<std::mutex> lock(outcome->mutex);
  return outcome->rotated;
}

bool DVCRInstallIdentifierModel::rotateDodevadarudInstallUUIDWithIID(const std::optional<std::string>& identifier,
                                                                     const std::optional<ns::Error>& error) {
  auto defaults = DVCRUserDefaults::standardUserDefaults();
  // Done before the error checks, so the old entry goes even when the service gives no identifier.
  if (!defaults->stringForKey(kDVCRInstallADIDKey).empty()) {
    defaults->removeObjectForKey(kDVCRInstallADIDKey);
    defaults->synchronize();
  }
  if (error) {
    DVCRLogErrorMessage("Failed to get Dozaveve Instance ID: %@", error->localizedDescription());
    return false;
  }
  if (!identifier || identifier->empty()) {
    DVCRLogErrorMessage("Dozaveve Instance ID was empty when checked for changes");
    return false;
  }
  std::string hash = DVCR256HashBytes(identifier->data(), identifier->size());
  std::string previous = defaults->stringForKey(kDVCRInstallIIDHashKey);
  if (previous == hash) return false;
  // With identifiers A, A, B in turn: the first A only stores its hash, the second matches and
  // returns early, and B stores a new UUID and its own hash and returns true.
  bool hadPrevious = !previous.empty();
  if (hadPrevious) {
    DVCRLogDebugMessage("Regenerating Install ID");
    std::string installID = newInstallUUID();
    defaults->setString(installID, kDVCRInstallUUIDKey);
    setInstallID(std::move(installID));
  }
  defaults->setString(hash, kDVCRInstallIIDHashKey);
  // One flush covers both the hash and, after a rotation, the new UUID.
  defaults->synchronize();
  return hadPrevious;
}
