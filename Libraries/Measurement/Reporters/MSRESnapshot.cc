/*
 * Holds one SDK's experiments in a map by ID and converts them from and to their wire message.
 * Both factories end in initWithSDKName, which does the checks and stores copies, so a snapshot
 * does not share experiment objects with its maker. The mutex covers the map alone: readers take a
 * list of the experiments through experiments() and then work on them unlocked. The pointers in
 * that list are the snapshot's own experiments, so a flag added to one shows up in the snapshot.
 */
#include "Libraries/Measurement/Reporters/MSRESnapshot.h"

#include "Libraries/Measurement/Reporters/MSREManager.h"
#include "Libraries/WireMessages/MSRPBFlagRoutines.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Platform/Foundation/Clock.h"

namespace {

constexpr int32_t kSnapshotSDKName = 0;
constexpr int32_t kSnapshotExperiments = 1;
constexpr int32_t kFlagName = 0;

}  // namespace

MSRESnapshot::MSRESnapshot(std::string SDKName)
    : SDKName_(std::move(SDKName)), timestamp_(ns::Clock::now().timeIntervalSince1970()) {}

std::shared_ptr<MSRESnapshot> MSRESnapshot::initWithSDKName(
    const std::string& SDKName, const std::vector<std::shared_ptr<MSREExperiment>>& experiments) {
  if (SDKName.empty()) {
    MSREManager::monitor()->logWithLevel(2, 840000, "Cannot create snapshot with an invalid SDK name");
    return nullptr;
  }
  std::shared_ptr<MSRESnapshot> snapshot(new MSRESnapshot(SDKName));
  // One null experiment refuses the whole snapshot. Of two experiments with the same ID, the later
  // in the list stays.
  for (const auto& experiment : experiments) {
    if (!experiment) {
      MSREManager::monitor()->logWithLevel(2, 840002, "Cannot create snapshot with an invalid experiment");
      return nullptr;
    }
    snapshot->experimentsByExperimentID_.insert_or_assign(experiment->experimentID(), experiment->copy());
  }
  return snapshot;
}

std::shared_ptr<MSRESnapshot> MSRESnapshot::initWithProtobuf(const MSRPBSnapshot* proto) {
  if (!proto) {
    MSREManager::monitor()->logWithLevel(2, 840000, "Cannot create snapshot with an invalid SDK name");
    return nullptr;
  }
  std::vector<std::shared_ptr<MSREExperiment>> experiments;
  for (const auto& element :
       MSRPBMessageGetArray<MSRPBExperiment>(proto, kSnapshotExperiments).value_or(MSRPBArray{})) {
    auto message = MSRPBArrayElementMessage<MSRPBExperiment>(element);
    // Experiments that cannot be made are left out here, because a null in the list would make
    // initWithSDKName refuse the rest as well.
    if (auto experiment = MSREExperiment::initWithProtobuf(message.get())) experiments.push_back(experiment);
  }
  // A missing name becomes empty text, which initWithSDKName refuses and logs.
  return initWithSDKName(MSRPBMessageGetString(proto, kSnapshotSDKName).value_or(""), experiments);
}

std::shared_ptr<MSRPBFlag> MSRESnapshot::flagByName(const std::string& name) const {
  // The map is ordered by ID, so if experiments 3 and 7 both carry the flag, 3 answers.
  for (const auto& experiment : experiments()) {
    if (auto flag = experiment->flagWithName(name)) return flag;
  }
  return nullptr;
}

void MSRESnapshot::addFlag(const std::shared_ptr<MSRPBFlag>& flag, std::optional<int64_t> experimentID) {
  if (!experimentID) {
    MSREManager::monitor()->logWithLevel(2, 840003, "Cannot add flag into empty experiment ID");
    return;
  }
  if (!flag) {
    MSREManager::monitor()->logWithLevel(2, 840004, "Cannot add an invalid flag into a snapshot");
    return;
  }
  std::shared_ptr<MSREExperiment> experiment;
  {
    std::lock_guard lock(mutex_);
    // Finds or creates the experiment under the lock, so two threads adding to a new ID end up
    // with the same object. The flag itself is added after the lock is released, through the
    // shared pointer.
    auto& slot = experimentsByExperimentID_[*experimentID];
    if (!slot) slot = MSREExperiment::initWithExperimentID(*experimentID, {});
    experiment = slot;
  }
  experiment->addFlag(flag);
}

void MSRESnapshot::addFlags(const std::vector<std::shared_ptr<MSRPBFlag>>& flags,
                            std::optional<int64_t> experimentID) {
  // Each flag is checked on its own: a null one is logged and the others are still added. Without
  // an ID, every flag logs a refusal.
  for (const auto& flag : flags) addFlag(flag, experimentID);
}

std::vector<std::shared_ptr<MSREExperiment>> MSRESnapshot::experiments() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<MSREExperiment>> out;
  for (const auto& [id, experiment] : experimentsByExperimentID_) out.push_back(experiment);
  return out;
}

std::shared_ptr<MSRPBSnapshot> MSRESnapshot::proto() const {
  auto proto = MSRPBSnapshot::initWithBuffer(std::nullopt);
  MSRPBMessageSetString(proto.get(), kSnapshotSDKName, SDKName_);
  MSRPBArray array;
  for (const auto& experiment : experiments()) {
    array.emplace_back(std::static_pointer_cast<NANOMessageBase>(experiment->proto()));
  }
  MSRPBMessageSetArray(proto.get(), kSnapshotExperiments, array);
  return proto;
}

// Going through the factory copies each experiment, so flags added to the copy do not reach this
// snapshot.
std::shared_ptr<MSRESnapshot> MSRESnapshot::copy() const { return initWithSDKName(SDKName_, experiments()); }

ns::Value MSRESnapshot::description() const {
  ns::Dictionary experiments;
  // The local dictionary hides the method's name, hence the explicit this.
  for (const auto& experiment : this->experiments()) {
    ns::Dictionary flags;
    for (const auto& flag : experiment->flags()) {
      flags.set(MSRPBMessageGetString(flag.get(), kFlagName).value_or(""),
                MSRPBFlagValue(flag.get()).value_or(ns::Value()));
    }
    experiments.set(std::to_string(experiment->experimentID()), std::move(flags));
  }
  return ns::Dictionary{{"SDKName", SDKName_},
                        {"timestamp", timestamp()},
                        {"manuallyActivated", manuallyActivated()},
                        {"experiments", std::move(experiments)}};
}
