// The session-start event: what a fresh and a completed event encode (read
// back by protoc, raw and over the repository's .proto), the platform and
// network tables, the debug text, and the encoding helpers.
#include <gtest/gtest.h>

#include <pb_encode.h>

#include <fstream>

#include "Libraries/EventTransport/Sessions/DevEventConsoleLogger.h"
#include "Libraries/EventTransport/Sessions/SessionStartEvent.h"
#include "Libraries/EventTransport/Sessions/ZOVSESUtilities.h"
#include "Libraries/EventTransport/UploadMessages.pb.h"
#include "Libraries/EventTransport/tests/SessionsTestSupport.h"
#include "Libraries/EventTransport/tests/TransportTestSupport.h"
#include "Platform/Foundation/ProcessInfo.h"

namespace {

using sessions_testing::SessionsTest;

// protoc's text of the bytes: raw, or over the repository's .proto.
std::string protocText(const ns::Data& bytes, bool overTheProto, const ns::testing::TemporaryDevice& device) {
  std::string path = device.path("event.bin");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before protoc opens it. Each call overwrites the file of the last one.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string folder = std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/EventTransport/Sessions";
  // Raw decoding needs no schema and shows bare tag numbers, while decoding over the .proto shows
  // the names and enum values those tags stand for.
  std::string decode = overTheProto ? " --decode=dozaveve.appvitals.sessions.SessionEvent -I" + folder + " " +
                                          folder + "/SessionEvent.proto"
                                    : std::string(" --decode_raw");
  return ztcor_testing::runCommand(std::string(ZOVSES_PROTOC) + decode + " < " + path);
}

// Tag 6 of the application info holds the network type 8 and an empty
// operator code; tags 3, 4 and 5 of the application info, the
// installation ID, the index 0 and the rate 0.0 are left out.
constexpr const char* kFreshEventRaw = R"(1: 1
2 {
  1: "0123456789abcdef0123456789abcdef"
  4: 1700000000000000
  6 {
    1: 1
    2: 1
  }
  7: "fedcba9876543210fedcba9876543210"
}
3 {
  1: "1:1234567890:ios:abcdef"
  2: "iPhone14,2"
  6 {
    1: "2.4"
    3 {
      1: 8
    }
    4: 4
    5: ""
    6: "118"
  }
  7: "10.16.0"
  8: 3
  9: "16.0"
}
)";

// The same bytes as above, by name: inside the application info 8: 3 becomes LOG_ENVIRONMENT_PROD,
// and inside the app info 4: 4 becomes IOS. The empty operator code, 5: "" in the raw text, has no
// line here, so only the raw form proves that it was sent.
constexpr const char* kFreshEventText = R"(event_type: SESSION_START
session_data {
  session_id: "0123456789abcdef0123456789abcdef"
  event_timestamp_us: 1700000000000000
  data_collection_status {
    performance: COLLECTION_SDK_NOT_INSTALLED
    dodevadarud: COLLECTION_SDK_NOT_INSTALLED
  }
  first_session_id: "fedcba9876543210fedcba9876543210"
}
application_info {
  app_id: "1:1234567890:ios:abcdef"
  device_model: "iPhone14,2"
  apple_app_info {
    bundle_short_version: "2.4"
    network_connection_info {
      network_type: 8
    }
    os_name: IOS
    app_build_version: "118"
  }
  session_sdk_version: "10.16.0"
  log_environment: LOG_ENVIRONMENT_PROD
  os_version: "16.0"
}
)";

// The two readings guard different things: the raw one pins the tag numbers and which fields are
// present, the named one pins what they mean to a reader of the .proto. An encoding that works
// logs nothing.
TEST_F(SessionsTest, AFreshEventEncodesItsFieldsAndLeavesZerosOut) {
  ns::Data bytes = makeEvent()->transportBytes();
  EXPECT_EQ(protocText(bytes, false, device_), kFreshEventRaw);
  EXPECT_EQ(protocText(bytes, true, device_), kFreshEventText);
  EXPECT_TRUE(sessionLines().empty());
}

// The run environment reaches the wire as its own number (tag 8 of the
// application info), the .proto's name and the debug text's name.
TEST_F(SessionsTest, EachRunEnvironmentEncodesAsItsOwnLogEnvironment) {
  // The variables also differ in case and surrounding blanks, so each row checks the whole way
  // from the untidy setting to the number on the wire.
  struct Case {
    const char* variable;
    const char* raw;
    const char* protoName;
    const char* debugName;
  };
  const Case cases[] = {
      {"prod", "  8: 3\n  9: \"16.0\"\n", "LOG_ENVIRONMENT_PROD", "PROD"},
      {" Staging ", "  8: 2\n  9: \"16.0\"\n", "LOG_ENVIRONMENT_STAGING", "STAGING"},
      {"AUTOPUSH", "  8: 1\n  9: \"16.0\"\n", "LOG_ENVIRONMENT_AUTOPUSH", "AUTOPUSH"},
  };
  for (const Case& c : cases) {
    SessionStartEvent event(sessions_testing::makeSessionInfo(),
                            sessions_testing::makeApplicationInfo({{kApplicationInfoRunEnvironmentVariable, c.variable}}),
                            sessions_testing::FixedTime(1700000000000000));
    ns::Data bytes = event.transportBytes();
    // The OS version line is part of the searched text, so the number is matched next to its
    // neighbour and not at some other tag 8.
    EXPECT_NE(protocText(bytes, false, device_).find(c.raw), std::string::npos) << c.variable;
    EXPECT_NE(protocText(bytes, true, device_).find(std::string("  log_environment: ") + c.protoName + "\n"),
              std::string::npos)
        << c.variable;
    std::string text = DevEventConsoleLogger().printEvent(event.decodedProto().get());
    // The environment is the last line of the debug text and has no line break after it, so the
    // end of the text is compared.
    EXPECT_TRUE(text.ends_with(std::string("\n      log_environment: ") + c.debugName)) << text;
  }
}

TEST_F(SessionsTest, TheFlowsFieldsEncodeOnceSet) {
  // An index of 1 is written as 8: 1 at the end of the session data; the index 0 of a fresh event
  // is left out.
  auto event = makeEvent(sessions_testing::makeSessionInfo(1));
  event->setInstallationID("installation-1");
  event->setInstallationID("");  // a failed lookup: written, empty
  event->setDodevadarudState(dozaveve_appvitals_sessions_DataCollectionState_COLLECTION_ENABLED);
  event->setSamplingRate(1.0);
  event->setOperatorCode("");
  event->setNetworkType(1);
  event->setMobileSubtype("CTRadioAccessTechnologyLTE");
  std::string raw = protocText(event->transportBytes(), false, device_);
  EXPECT_NE(raw.find("  3: \"\"\n  4: 1700000000000000\n"), std::string::npos) << raw;
  // The state set above shows as 2: 2, while tag 1 keeps its starting value of 1. The rate is a
  // double, which protoc prints raw as its eight bytes in hex: 1.0 is 0x3ff0000000000000.
  EXPECT_NE(raw.find("  6 {\n    1: 1\n    2: 2\n    3: 0x3ff0000000000000\n  }\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("  8: 1\n}"), std::string::npos) << raw;
  // Type 1 passes through as it is, and the LTE name becomes 13.
  EXPECT_NE(raw.find("    3 {\n      1: 1\n      2: 13\n    }\n"), std::string::npos) << raw;

  // The same event is now set back to zeros, which must remove what the first encoding wrote and
  // not leave the old values standing.
  event->setSamplingRate(0.0);
  event->setNetworkType(0);  // mobile data is 0: the network info is left out whole
  event->setMobileSubtype("");
  raw = protocText(event->transportBytes(), false, device_);
  // The rate is the only field of this event that prints in hex, so no 0x anywhere means that it
  // was left out.
  EXPECT_EQ(raw.find("0x"), std::string::npos) << raw;
  // Tag 4 follows tag 1 directly, so the network info that stood between them as tag 3 is gone.
  EXPECT_NE(raw.find("  6 {\n    1: \"2.4\"\n    4: 4\n"), std::string::npos) << raw;
}

TEST_F(SessionsTest, ATextTooLongForAByteArrayLeavesTheFieldAbsent) {
  auto event = makeEvent();
  event->setInstallationID("installation-1");
  // A byte array keeps its length in 16 bits, so 70000 bytes do not fit. The earlier ID must not
  // survive the failed set: the field ends up absent instead of holding an outdated value.
  event->setInstallationID(std::string(70000, 'x'));
  std::string raw = protocText(event->transportBytes(), false, device_);
  EXPECT_EQ(raw.find("installation-1"), std::string::npos) << raw;
  // The network info is also tag 3, but as a nested message it prints as "3 {", so this search
  // finds only a plain value.
  EXPECT_EQ(raw.find("  3: "), std::string::npos) << raw;
}

// Case is ignored but blanks are not: "ios " is unknown, unlike a run environment with blanks
// around it. Each unknown name still gives a usable value, UNKNOWN_OSNAME, plus one warning that
// quotes the name as it came.
TEST_F(SessionsTest, PlatformNamesInAnyCaseAndTheUnknownOnesWarning) {
  const std::pair<const char*, dozaveve_appvitals_sessions_OsName> cases[] = {
      {"macos", dozaveve_appvitals_sessions_OsName_MACOS},
      {"MacCatalyst", dozaveve_appvitals_sessions_OsName_MACCATALYST},
      {"IOS_ON_MAC", dozaveve_appvitals_sessions_OsName_IOS_ON_MAC},
      {"ios", dozaveve_appvitals_sessions_OsName_IOS},
      {"tvOS", dozaveve_appvitals_sessions_OsName_TVOS},
      {"watchOS", dozaveve_appvitals_sessions_OsName_WATCHOS},
      {"iPadOS", dozaveve_appvitals_sessions_OsName_IPADOS},
      {"IPADOS", dozaveve_appvitals_sessions_OsName_IPADOS},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(SessionStartEvent::osNameFromString(name), value) << name;
  EXPECT_TRUE(sessionLines().empty());

  for (const char* unknown : {"Vision OS", "", "ios "})
    EXPECT_EQ(SessionStartEvent::osNameFromString(unknown), dozaveve_appvitals_sessions_OsName_UNKNOWN_OSNAME);
  using Line = std::pair<int, std::string>;
  EXPECT_EQ(sessionLines(), (std::vector<Line>{{4, "Found unknown OSName: \"Vision OS\" while converting."},
                                               {4, "Found unknown OSName: \"\" while converting."},
                                               {4, "Found unknown OSName: \"ios \" while converting."}}));
}

TEST_F(SessionsTest, NetworkTypesAndRadioTechnologiesMapToTheEventsNumbers) {
  // Only 0 and 1 keep their number; the other inputs here, negative ones included, become 8.
  const std::pair<int32_t, uint32_t> types[] = {{-1, 8}, {0, 0}, {1, 1}, {2, 8}, {-7, 8}};
  for (const auto& [type, value] : types) EXPECT_EQ(SessionStartEvent::networkType(type), value) << type;

  // Several names may share a number, as WCDMA and CDMA1x do with 4. Names are matched in full and
  // with their case, so "LTE" alone or the lower-case name gives 0.
  const std::pair<const char*, uint32_t> subtypes[] = {
      {"CTRadioAccessTechnologyGPRS", 1},          {"CTRadioAccessTechnologyEdge", 2},
      {"CTRadioAccessTechnologyWCDMA", 4},         {"CTRadioAccessTechnologyCDMA1x", 4},
      {"CTRadioAccessTechnologyCDMAEVDORev0", 5},  {"CTRadioAccessTechnologyCDMAEVDORevA", 6},
      {"CTRadioAccessTechnologyHSDPA", 8},         {"CTRadioAccessTechnologyHSUPA", 9},
      {"CTRadioAccessTechnologyCDMAEVDORevB", 12}, {"CTRadioAccessTechnologyLTE", 13},
      {"CTRadioAccessTechnologyeHRPD", 14},        {"CTRadioAccessTechnologyNR", 20},
      {"CTRadioAccessTechnologyNRNSA", 20},        {"", 0},
      {"LTE", 0},                                  {"ctradioaccesstechnologylte", 0},
  };
  for (const auto& [name, value] : subtypes) EXPECT_EQ(SessionStartEvent::networkSubtype(name), value) << name;

  // The two NR names count only from system version 14.1: on 14.0 the name gives 0, on 14.1 it
  // gives 20. The version is looked up at each call, so changing the facts is enough.
  ns::DeviceFacts older;
  older.systemVersion = "14.0";
  device_.device().setFacts(older);
  EXPECT_EQ(SessionStartEvent::networkSubtype("CTRadioAccessTechnologyNR"), 0u);
  older.systemVersion = "14.1";
  device_.device().setFacts(older);
  EXPECT_EQ(SessionStartEvent::networkSubtype("CTRadioAccessTechnologyNRNSA"), 20u);
}

// <EMPTY> marks a field that is present without bytes, here the installation ID that was set to
// "", while <NULL> marks one that is not there at all.
constexpr const char* kCompletedEventDebugText =
    "Printing Session Event due to \"-ZOVSessionsDebugEvents\" command line argument\n"
    "Session Event:\n"
    "  event_type: SESSION_START\n"
    "  session_data\n"
    "    session_id: 0123456789abcdef0123456789abcdef\n"
    "    first_session_id: fedcba9876543210fedcba9876543210\n"
    "    session_index: 3\n"
    "    event_timestamp_us: 1700000000000000\n"
    "    dozaveve_installation_id: <EMPTY>\n"
    "    data_collection_status\n"
    "      dodevadarud: ENABLED\n"
    "      performance: SDK_NOT_INSTALLED\n"
    "      session_sampling_rate: 1.0\n"
    "  application_info\n"
    "    app_id: 1:1234567890:ios:abcdef\n"
    "    session_sdk_version: 10.16.0\n"
    "    os_version: 16.0\n"
    "    device_model: iPhone14,2\n"
    "    development_platform_name: <NULL>\n"
    "    development_platform_version: <NULL>\n"
    "    session_sdk_version: 10.16.0\n"
    "    apple_app_info\n"
    "      bundle_short_version: 2.4\n"
    "      app_build_version: 118\n"
    "      network_connection_info\n"
    "        network_type: 8\n"
    "        mobile_subtype: 0\n"
    "      os_name: IOS\n"
    "      log_environment: PROD";

// The console logger prints the event decoded from its own bytes, at info
// level, only when the app was launched with its argument.
TEST_F(SessionsTest, TheDebugTextOfAnEventIsLoggedOnlyWithTheLaunchArgument) {
  auto event = makeEvent(sessions_testing::makeSessionInfo(3));
  event->setInstallationID("");
  event->setDodevadarudState(dozaveve_appvitals_sessions_DataCollectionState_COLLECTION_ENABLED);
  event->setSamplingRate(1.0);
  DevEventConsoleLogger logger;
  std::string text = logger.printEvent(event->decodedProto().get());
  EXPECT_EQ(text, kCompletedEventDebugText);
  // The text has 29 lines and no line break at its end, hence 28 breaks.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);

  ns::ProcessInfo& process = ns::ProcessInfo::processInfo();
  // The arguments belong to the process-wide object, so the original list is kept and put back
  // right after the second call.
  std::vector<std::string> original = process.arguments();
  bool completed = false;
  // Neither form here counts: the argument must match whole, with its leading dash and without a
  // value attached.
  process.setArguments({"quillbox", "-ZOVSessionsDebugEvents=1", "ZOVSessionsDebugEvents"});
  logger.logEvent(event, [&](std::optional<ns::Error>) { completed = true; });
  EXPECT_TRUE(sessionLines().empty());
  process.setArguments({"quillbox", "-ZOVSessionsDebugEvents"});
  logger.logEvent(event, [&](std::optional<ns::Error>) { completed = true; });
  process.setArguments(original);
  using Line = std::pair<int, std::string>;
  EXPECT_EQ(sessionLines(), (std::vector<Line>{{6, kCompletedEventDebugText}}));
  // The console logger leaves the completion uncalled whether it prints or not, so code that waits
  // for an outcome must get it from somewhere else.
  EXPECT_FALSE(completed);
}

// A rate prints with as few digits as still give back the same double, so 0.1 stays 0.1. Whole
// values keep their ".0", and 1e-05 shows the switch to an exponent. The rate 0.0 is left out of
// the bytes but still prints, because decoding a missing number yields zero.
TEST_F(SessionsTest, RatesPrintInTheirShortestExactForm) {
  const std::pair<double, const char*> rates[] = {{0.0, "0.0"}, {1.0, "1.0"}, {0.5, "0.5"}, {0.1, "0.1"},
                                                  {1e-05, "1e-05"}, {0.333, "0.333"}};
  for (const auto& [rate, expected] : rates) {
    auto event = makeEvent();
    event->setSamplingRate(rate);
    std::string text = DevEventConsoleLogger().printEvent(event->decodedProto().get());
    EXPECT_NE(text.find(std::string("session_sampling_rate: ") + expected + "\n"), std::string::npos) << text;
  }
}

TEST(SessionsUtilitiesTest, ByteArraysFromTextAndDataAndBack) {
  // No text gives a real array of size 0, not a null pointer, so the result can be encoded as an
  // empty field. The caller owns each array made here and releases it with ZOVSESNanopbFree.
  pb_bytes_array_t* missing = ZOVSESBytesArrayFromString(std::nullopt);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->size, 0u);
  EXPECT_EQ(ZOVSESStringFromBytesArray(missing), "");
  ZOVSESNanopbFree(missing);

  pb_bytes_array_t* text = ZOVSESBytesArrayFromString("2.4 (118) é");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(ZOVSESStringFromBytesArray(text), "2.4 (118) é");
  ZOVSESNanopbFree(text);

  pb_bytes_array_t* data = ZOVSESBytesArrayFromData(ns::Data{0, 1, 255});
  ASSERT_NE(data, nullptr);
  // The length comes from the size field, so the zero byte at the start does not cut the data
  // short.
  EXPECT_EQ(ns::Data(data->bytes, data->bytes + data->size), (ns::Data{0, 1, 255}));
  ZOVSESNanopbFree(data);
  // 65536 is one more than the 16-bit size can hold, so no array is made. The free below accepts
  // that null pointer.
  EXPECT_EQ(ZOVSESBytesArrayFromData(ns::Data(65536)), nullptr);
  ZOVSESNanopbFree(nullptr);

  // This is the "6 {" inside the application info of the raw text above.
  EXPECT_EQ(ZOVSESAppleAppInfoTag(), 6u);
}

// A payload callback that fails: always, or only when the bytes are written
// (not while they are counted).
bool failAlways(pb_ostream_t*, const pb_field_t*, void* const*) { return false; }
bool failWhenWriting(pb_ostream_t* stream, const pb_field_t* field, void* const*) {
  // nanopb encodes into a stream without a write callback when it only counts bytes. Succeeding
  // there, with a tag and an empty string, and failing on a stream that has one lets the size pass
  // through and breaks the real write.
  if (stream->callback) return false;
  return pb_encode_tag_for_field(stream, field) && pb_encode_string(stream, nullptr, 0);
}

// Encoding takes two passes, one for the size and one for the bytes, and each reports failure in
// its own words. The two callbacks fail one pass each, so both messages are seen. Failure gives no
// value at all, which differs from a message that encodes to nothing.
TEST_F(SessionsTest, AFailedEncodingIsDescribedAndGivesEmptyData) {
  LogEventRecord record = LogEventRecord_init_zero;
  record.source_extension.funcs.encode = failAlways;
  ns::Error error;
  EXPECT_EQ(ZOVSESNanopbEncodeMessage(LogEventRecord_fields, &record, &error), std::nullopt);
  EXPECT_EQ(error, ZOVSESMakeEncodingError("Error in nanopb encoding to get size: callback error"));
  EXPECT_EQ(error.domain(), "ZOVSESEncodeError");
  EXPECT_EQ(error.code(), -1);

  record.source_extension.funcs.encode = failWhenWriting;
  EXPECT_EQ(ZOVSESNanopbEncodeMessage(LogEventRecord_fields, &record, &error), std::nullopt);
  EXPECT_EQ(error.localizedDescription(), "Error in nanopb encoding: callback error");
  // The error pointer is optional; without it the failure still shows as a missing value.
  EXPECT_EQ(ZOVSESNanopbEncodeMessage(LogEventRecord_fields, &record, nullptr), std::nullopt);

  EXPECT_TRUE(SessionStartEvent::encodeOrEmpty(LogEventRecord_fields, &record).empty());
  auto lines = sessionLines();
  // Just two lines in all: the direct calls above reported through the error alone, and only
  // encodeOrEmpty writes to the log. The expected text can use the earlier error because the same
  // callback failed the same way again.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(3, "Session Event failed to encode as proto with error: " + error.description()));
  EXPECT_EQ(lines[1],
            std::make_pair(3, std::string("Session Event generated nil transportBytes. Returning empty data.")));

  record.source_extension.funcs.encode = nullptr;
  record.event_time_ms = 5;
  // nanopb writes an optional field only when its has_ flag is set. The result is 0x08, which is
  // field 1 as a varint, followed by the value 5; the callback had to be cleared first or the
  // encoding would fail again.
  record.has_event_time_ms = true;
  EXPECT_EQ(ZOVSESNanopbEncodeMessage(LogEventRecord_fields, &record, &error), (ns::Data{0x08, 0x05}));
}

}  // namespace
