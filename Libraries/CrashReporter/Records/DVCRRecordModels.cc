/*
 * Copies single values out of metadata sections into optional fields, with one helper doing the
 * lookup for the three constructors.
 */
#include "Libraries/CrashReporter/Records/DVCRRecordModels.h"

namespace {

DVCRRecordField fieldOf(const ns::Dictionary& dictionary, const char* key) {
  const ns::Value* value = dictionary.find(key);
  // The field holds its own ns::Value, so no pointer into the dictionary outlives the constructor.
  return value ? DVCRRecordField(*value) : std::nullopt;
}

}  // namespace

DVCRRecordIdentity::DVCRRecordIdentity(const ns::Dictionary& dictionary)
    : build_version(fieldOf(dictionary, "build_version")),
      app_vitals_session_id(fieldOf(dictionary, "app_vitals_session_id")) {}

DVCRRecordHost::DVCRRecordHost(const ns::Dictionary& dictionary) : platform(fieldOf(dictionary, "platform")) {}

DVCRRecordApplication::DVCRRecordApplication(const ns::Dictionary& dictionary)
    : display_version(fieldOf(dictionary, "display_version")), build_version(fieldOf(dictionary, "build_version")) {}
