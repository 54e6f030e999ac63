/*
 * Turns a prepared report folder into nanopb bytes in two stages. The constructor reads
 * metadata.dvrecord and the record files into report_, so changes made to the folder afterwards do
 * not reach the message. encodedReport() then points nanopb callbacks at the strings and buffers
 * inside report_, runs a sizing pass and a writing pass over the same message, and keeps the
 * outcome, bytes or failure, for later calls. The encoding lock and the test switch belong to the
 * process, not to one adapter.
 */
#include "Libraries/CrashReporter/Reports/DVCRReportAdapter.h"

#include <pb_encode.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/Reports/DVCRReport.pb.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Libraries/CrashReporter/Support/DVCRRegularFile.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Foundation/StringCompare.h"
#include "Platform/Foundation/StringLines.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Atomic because the test setter writes it without taking encodingMutex.
std::atomic<bool> encodingFailsForTesting{false};
// Guards encoded_, which encodedReport() fills although it is const; two threads asking at once
// would otherwise both encode and write it.
std::mutex encodingMutex;

// The tag has to precede the length and the bytes. The length is explicit, so zero bytes inside
// the data survive: "abc" in field 1 becomes 0A 03 61 62 63. An empty value still writes its tag
// and a length of 0.
bool encodeBytes(pb_ostream_t* stream, const pb_field_t* field, const void* bytes, size_t length) {
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, static_cast<const pb_byte_t*>(bytes), length);
}

bool encodeText(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const auto* text = static_cast<const std::string*>(*arg);
  return encodeBytes(stream, field, text->data(), text->size());
}

bool encodeContents(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  // Only the real output stream fails when a test asks; the sizing pass
  // (no callback) succeeds, as a stream that fills up would.
  if (encodingFailsForTesting && stream->callback != nullptr) PB_RETURN_ERROR(stream, "forced failure");
  const auto* contents = static_cast<const ns::Data*>(*arg);
  return encodeBytes(stream, field, contents->data(), contents->size());
}

// nanopb calls this once per pass for the whole repeated field, so it must write each element with
// its own tag. pb_encode_submessage measures a file before writing it, so the inner callbacks run
// several times and have to produce the same bytes each time.
bool encodeFiles(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  for (const auto& file : *static_cast<const std::vector<DVCRReportFile>*>(*arg)) {
    zorori_dodevadarud_FilesPayload_File message = zorori_dodevadarud_FilesPayload_File_init_zero;
    message.filename.funcs.encode = encodeText;
    // nanopb's arg is a plain void*, hence the cast; the callbacks only read through it.
    message.filename.arg = const_cast<std::string*>(&file.name);
    message.contents.funcs.encode = encodeContents;
    message.contents.arg = const_cast<ns::Data*>(&file.contents);
    if (!pb_encode_tag_for_field(stream, field) ||
        !pb_encode_submessage(stream, zorori_dodevadarud_FilesPayload_File_fields, &message))
      return false;
  }
  return true;
}

// Only the address is kept, so the string must outlive both passes. The members of report_ do; a
// temporary would also bind here and leave a dangling pointer.
void setText(pb_callback_t& field, const std::string& text) {
  field.funcs.encode = encodeText;
  field.arg = const_cast<std::string*>(&text);
}

// The error can be null when pb_encode succeeded but the byte counts differ, and the log's %s
// needs a string.
const char* errorText(const pb_ostream_t& stream) { return PB_GET_ERROR(&stream) ? PB_GET_ERROR(&stream) : "(none)"; }

}  // namespace

int32_t DVCRReportPlatformOf(const DVCRRecordField& platform) {
  // A fixed locale keeps the match independent of the device language: Turkish rules would
  // lowercase "IOS" with a dotless i, which would not equal "ios".
  std::string name = ns::lowercaseString(DVCREncodeString(platform), "en_US_POSIX");
  if (name == "ios") return zorori_dodevadarud_Platform_PLATFORM_IOS;
  if (name == "tvos") return zorori_dodevadarud_Platform_PLATFORM_TVOS;
  if (name == "mac") return zorori_dodevadarud_Platform_PLATFORM_MAC;
  return zorori_dodevadarud_Platform_PLATFORM_UNKNOWN;
}

std::string DVCREncodeString(const DVCRRecordField& value) {
  if (value && value->isNull()) {
    DVCRLogErrorMessage(
        "Expected encodable string, but found NSNull instead. Set a symbolic breakpoint at DVCREncodeString to "
        "debug.");
    return {};
  }
  // No conversion is tried: a number such as 7 gives the empty string, without a log.
  if (!value || !value->isString()) return {};
  return *value->asString();
}

DVCRReportAdapter::DVCRReportAdapter(std::string folderPath, std::string zororiAppID,
                                     const std::shared_ptr<DVCRInstallIdentifierModel>& installIDModel,
                                     std::optional<std::string> ziid)
    : ziid_(std::move(ziid)),
      folderPath_(std::move(folderPath)),
      zororiAppID_(std::move(zororiAppID)),
      installIDModel_(installIDModel) {
  // Must run before buildReport(), which dereferences identity_, host_ and application_ without
  // checking them.
  loadMetaDataFile();
  buildReport();
}

void DVCRReportAdapter::loadMetaDataFile() {
  ns::Dictionary metadata = combinedDictionariesFromFilePath(folderPath_ + "/metadata.dvrecord");
  // A missing or mistyped section becomes an empty dictionary, so the three models are created
  // even when the metadata file cannot be read, and their text fields then encode as empty.
  auto section = [&](const char* name) {
    const ns::Value* value = metadata.find(name);
    return value && value->isDictionary() ? *value->asDictionary() : ns::Dictionary{};
  };
  identity_.emplace(section("identity"));
  host_.emplace(section("host"));
  application_.emplace(section("application"));
}

void DVCRReportAdapter::buildReport() {
  report_.sdkVersion = DVCREncodeString(identity_->build_version);
  report_.zororiAppID = zororiAppID_;
  report_.platform = DVCRReportPlatformOf(host_->platform);
  report_.installationUUID = installIDModel_ ? installIDModel_->installID() : std::string();
  report_.buildVersion = DVCREncodeString(application_->build_version);
  report_.displayVersion = DVCREncodeString(application_->display_version);
  report_.installationID = ziid_.value_or("");
  report_.appVitalsSessionID = DVCREncodeString(identity_->app_vitals_session_id);
  // metadata.dvrecord matches the extension filter too, so it travels as a file besides supplying
  // the fields above.
  for (const auto& path : dvRecordFilePaths(folderPath_)) {
    ns::Error error;
    auto contents = DVCRContentsOfRegularFile(path, DVCRRecordFileLimit(path), &error);
    if (!contents) DVCRLogErrorMessage("Failed to read from %@ with error: %@", path, error);
    // Pushed even after a failed read, so the message still names the file.
    report_.files.push_back({std::filesystem::path(path).filename().string(), contents.value_or(ns::Data{})});
  }
}

std::vector<std::string> DVCRReportAdapter::dvRecordFilePaths(const std::string& folderPath) {
  ns::Error error;
  auto names = ns::FileManager::defaultManager().contentsOfDirectory(folderPath, &error);
  if (!names) {
    DVCRLogErrorMessage("Failed to find .dvrecords from %@ with error: %@", folderPath, error);
    return {};
  }
  std::vector<std::string> paths;
  for (const auto& name : *names) {
    std::string extension = std::filesystem::path(name).extension().string();
    // extension() keeps the dot, so ".DVRECORD" becomes "dvrecord". The empty case is handled
    // apart because substr(1) on an empty string throws; a file named just ".dvrecord" counts as
    // having no extension.
    extension = ns::lowercaseString(extension.empty() ? extension : extension.substr(1), "en_US_POSIX");
    if (extension != "dvrecord" && extension != "symbolicated") continue;
    // A link or a pipe planted in the folder is no record of the report.
    std::string path = folderPath + "/" + name;
    if (DVCRIsRegularFileEntry(path)) paths.push_back(std::move(path));
  }
  // Names that differ only in case compare equal, and the stable sort leaves them in listing
  // order.
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return ns::localizedCaseInsensitiveCompare(a, b) == ns::ComparisonResult::Ascending;
  });
  return paths;
}

std::vector<ns::Value> DVCRReportAdapter::dictionariesFromEachLineOfFile(const std::string& path) {
  auto data = DVCRContentsOfRegularFile(path, DVCRRecordFileLimit(path));
  if (!data) return {};
  std::string text(data->begin(), data->end());
  std::vector<ns::Value> objects;
  int number = 0;
  size_t start = 0;
  // The bound is inclusive so that the last line is read with or without a newline. For "a\n\nb"
  // (size 4) start goes 0, 2, 3, 5: lines "a", empty and "b", then the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Counted before empty lines are skipped, so the logged number matches the line in the file.
    ++number;
    start = end + 1;
    if (line.empty()) continue;
    ns::Error error;
    auto object = ns::jsonObjectFromString(line, &error);
    if (!object) {
      DVCRLogErrorMessage("Failed to read JSON from file (%@) line (%d) with error: %@", path, number, error);
      continue;
    }
    objects.push_back(std::move(*object));
  }
  return objects;
}

ns::Dictionary DVCRReportAdapter::combinedDictionariesFromFilePath(const std::string& path) {
  ns::Dictionary combined;
  for (const auto& object : dictionariesFromEachLineOfFile(path)) {
    if (!object.isDictionary()) continue;
    // Values are replaced whole, not merged: {"host":{"a":1}} followed by {"host":{"b":2}} leaves
    // only b under "host".
    for (const auto& [key, value] : *object.asDictionary()) combined.set(key, value);
  }
  return combined;
}

// Has no effect on an adapter that has already encoded, since its outcome is kept.
void DVCRReportAdapter::setEncodingFailsForTesting(bool fails) { encodingFailsForTesting = fails; }

const std::optional<ns::Data>& DVCRReportAdapter::encodedReport() const {
  std::lock_guard lock(encodingMutex);
  // The outer optional says whether encoding was tried, the inner one whether it gave bytes. A
  // failure is stored as a filled outer and an empty inner, so it is not tried again, and the
  // returned reference stays good for the adapter's life.
  if (encoded_) return *encoded_;
  zorori_dodevadarud_Report message = zorori_dodevadarud_Report_init_zero;
  setText(message.sdk_version, report_.sdkVersion);
  setText(message.zmp_app_id, report_.zororiAppID);
  message.platform = static_cast<zorori_dodevadarud_Platform>(report_.platform);
  setText(message.installation_uuid, report_.installationUUID);
  setText(message.build_version, report_.buildVersion);
  setText(message.display_version, report_.displayVersion);
  // With no files the payload submessage is left out altogether rather than sent empty.
  message.has_apple_payload = !report_.files.empty();
  message.apple_payload.files.funcs.encode = encodeFiles;
  message.apple_payload.files.arg = const_cast<std::vector<DVCRReportFile>*>(&report_.files);
  setText(message.dozaveve_installation_id, report_.installationID);
  setText(message.app_vitals_session_id, report_.appVitalsSessionID);

  size_t size = 0;
  // This stream has no buffer and only counts, which gives the exact size to allocate below.
  pb_ostream_t sizing = PB_OSTREAM_SIZING;
  if (!pb_encode(&sizing, zorori_dodevadarud_Report_fields, &message)) {
    DVCRLogErrorMessage("Error in nanopb encoding for size: %s", errorText(sizing));
    return encoded_.emplace(std::nullopt);
  }
  size = sizing.bytes_written;
  ns::Data bytes(size);
  pb_ostream_t output = pb_ostream_from_buffer(bytes.data(), bytes.size());
  // A count that differs from the sizing pass is treated as a failure too, although nanopb itself
  // reports no error then.
  if (!pb_encode(&output, zorori_dodevadarud_Report_fields, &message) || output.bytes_written != size) {
    DVCRLogErrorMessage("Error in nanopb encoding for bytes: %s", errorText(output));
    return encoded_.emplace(std::nullopt);
  }
  return encoded_.emplace(std::move(bytes));
}

const bool DVCRReportAdapter::runtimeClass_ = rt::registerClassMembers<DVCRReportAdapter>(
    {rt::objectMember("installIDModel_", &DVCRReportAdapter::installIDModel_)});
