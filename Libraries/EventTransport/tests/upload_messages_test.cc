// The upload request's bytes read back by protoc and Python, the response
// reader, the network-information record and the gzip body.
#include <fstream>

#include "Libraries/EventTransport/ZTCCTCompressionHelper.h"
#include "Libraries/EventTransport/ZTCCTNanopbHelpers.h"
#include "Libraries/EventTransport/tests/TransportTestSupport.h"
#include "Platform/Foundation/Device.h"

namespace {

using ztcor_testing::makeEvent;
using ztcor_testing::runCommand;

// Checks the encoder with independent decoders: a test builds events, has them encoded into one
// request, writes the bytes to a file in the test device's directory, and compares what protoc or
// Python prints for it. protoc's raw mode shows field numbers and wire values, while its schema
// mode shows the names in the .proto file found here. The response reader and the network record
// are tested the other way round, from bytes laid out by hand.
const std::string kProtoDirectory = std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/EventTransport";

// Builds the 16-byte record: byte 0 says whether the type is present and bytes 4 to 7 hold it,
// lowest byte first; byte 8 and bytes 12 to 15 do the same for the subtype. The rest stays zero.
// Another size cuts the record or adds zeros: with 15, the subtype loses its highest byte.
ns::Data networkRecord(uint8_t hasType, int32_t type, uint8_t hasSubtype, uint32_t subtype, size_t size = 16) {
  ns::Data data(size, 0);
  auto put = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4 && at + i < size; ++i) data[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  if (size > 0) data[0] = hasType;
  put(4, static_cast<uint32_t>(type));
  if (size > 8) data[8] = hasSubtype;
  put(12, subtype);
  return data;
}

class UploadMessagesTest : public ztcor_testing::TransportTest {
 protected:
  std::string write(const ns::Data& bytes, const std::string& name = "request.bin") {
    std::string path = device_.path(name);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // command opens it. A second write under the same name replaces the first.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string protoc(const ns::Data& bytes, const std::string& mode) {
    // Standard error joins the output, so a protoc failure shows in the text the assertions print.
    return runCommand("protoc " + mode + " < '" + write(bytes) + "' 2>&1");
  }
  std::string decodeAs(const ns::Data& bytes, const std::string& message) {
    return protoc(bytes, "-I'" + kProtoDirectory + "' --decode=" + message + " UploadMessages.proto");
  }
};

TEST_F(UploadMessagesTest, TwoMappingIDsMakeTwoSourceRequestsWithTheTagsAndValuesOfTheWireFormat) {
  auto crash = makeEvent("1974", 1001, ZTCOREventQosDefault, "first");
  // The last argument is divided by a million on its way to tag 17: 42000000000 becomes 42000.
  crash->setClockSnapshot(std::make_shared<ZTCORClock>(1767225600123, 3600, 1767000000000000000, 42000000000));
  crash->setEventCode(-7);
  crash->setNetworkConnectionInfoData(networkRecord(1, 1, 1, 13));
  auto metrics = makeEvent("1710", 1001, ZTCOREventQosDefault, "");
  metrics->setClockSnapshot(std::make_shared<ZTCORClock>(1767225601000, -18000, 1767000000000000000, 43000000000));

  // 1974 is handed over first, so the mapping-ID order checked below cannot simply be the order of
  // the input.
  ns::Data bytes = ZTCCTConstructRequestProtoWithEvents({crash, metrics});
  ASSERT_FALSE(bytes.empty());

  // Raw mode indents by two spaces a level, so the spaces after each line break in the expected
  // strings also fix how deep a field is nested.
  std::string raw = protoc(bytes, "--decode_raw");
  // Client type 15, the device's facts, no tag 9 (tier) and no tag 13.
  EXPECT_NE(raw.find("  1 {\n    1: 15\n    4 {\n      3: \"16\"\n      4: \"16.0\"\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("      7: \"iPhone14,2\"\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("      6: \"US\"\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("  9:"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("13 {"), std::string::npos) << raw;
  // +3600 s is zigzag 7200; -18000 s is 35999; the event code -7 is a 64-bit varint.
  EXPECT_NE(raw.find("  3 {\n    1: 1767225600123\n    6: \"first\"\n    11: 18446744073709551609\n"
                     "    15: 7200\n    17: 42000\n    23 {\n      1: 1\n      2: 13\n    }\n  }\n"),
            std::string::npos)
      << raw;
  // The metrics event has no custom bytes: neither tag 11 nor 23; its empty payload is still written.
  EXPECT_NE(raw.find("  3 {\n    1: 1767225601000\n    6: \"\"\n    15: 35999\n    17: 43000\n  }\n"),
            std::string::npos)
      << raw;

  std::string text = decodeAs(bytes, "LogBatchRequest");
  // Requests in mapping-ID order: 1710 then 1974.
  size_t first = text.find("log_source: 1710");
  size_t second = text.find("log_source: 1974");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_NE(text.find("client_type: MOBILE_CLIENT"), std::string::npos) << text;
  EXPECT_NE(text.find("timezone_offset_seconds: 3600"), std::string::npos) << text;
  EXPECT_NE(text.find("event_code: -7"), std::string::npos) << text;
  // protoc falls back to the bare number for what the schema gives it no name for, so the subtype
  // appears as "2: 13".
  EXPECT_NE(text.find("network_connection_info {\n      network_type: WIFI\n      2: 13\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("request_time_ms: 1767225600000"), std::string::npos) << text;
  EXPECT_EQ(text.find("qos_tier"), std::string::npos) << text;
}

TEST_F(UploadMessagesTest, AnEventWithoutPayloadStillCarriesAnEmptyExtensionItsCodeAndItsNetwork) {
  auto event = ZTCOREvent::initWithMappingID("1974", 1001);
  event->setClockSnapshot(std::make_shared<ZTCORClock>(1767225600123, 0, 1767000000000000000, 42000000000));
  event->setEventCode(12);
  event->setNetworkConnectionInfoData(networkRecord(1, 1, 1, 13));
  ASSERT_FALSE(event->serializedDataObjectBytes().has_value());
  std::string raw = protoc(ZTCCTConstructRequestProtoWithEvents({event}), "--decode_raw");
  // The zero offset is still written, as tag 15 with value 0, not left out as a default.
  EXPECT_NE(raw.find("  3 {\n    1: 1767225600123\n    6: \"\"\n    11: 12\n    15: 0\n    17: 42000\n"
                     "    23 {\n      1: 1\n      2: 13\n    }\n  }\n"),
            std::string::npos)
      << raw;
}

TEST_F(UploadMessagesTest, OnlyTheSixteenByteNetworkRecordWithWellFormedPresenceIsRead) {
  struct Case {
    const char* name;
    ns::Data data;
    std::optional<int32_t> type;
    std::optional<uint32_t> subtype;
    bool accepted;
  };
  // A present type of 0 is a value, not an absence, and a subtype whose presence byte is 0 is
  // ignored whatever it holds, such as 99. A record with nothing present is accepted with two
  // empty fields, unlike a refused one, which gives no result. 0x80000000 is 2147483648, one more
  // than an int32 can hold.
  const Case cases[] = {
      {"both fields", networkRecord(1, 0, 1, 13), 0, 13u, true},
      {"no network", networkRecord(1, -1, 0, 99), -1, std::nullopt, true},
      {"nothing present", networkRecord(0, 5, 0, 6), std::nullopt, std::nullopt, true},
      {"short", networkRecord(1, 1, 1, 13, 15), std::nullopt, std::nullopt, false},
      {"long", networkRecord(1, 1, 1, 13, 17), std::nullopt, std::nullopt, false},
      {"presence byte 2", networkRecord(2, 1, 1, 13), std::nullopt, std::nullopt, false},
      {"presence byte 0xFF", networkRecord(1, 1, 0xFF, 13), std::nullopt, std::nullopt, false},
      {"subtype beyond int32", networkRecord(1, 1, 1, 0x80000000u), std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto info = ZTCCTNetworkInfoFromData(c.data);
    ASSERT_EQ(info.has_value(), c.accepted) << c.name;
    if (!info) continue;
    EXPECT_EQ(info->networkType, c.type) << c.name;
    EXPECT_EQ(info->mobileSubtype, c.subtype) << c.name;
  }

  // A malformed record is left out of the request, not sent as guessed fields.
  auto event = makeEvent("1974", 1001);
  event->setClockSnapshot(ZTCORClock::snapshot());
  event->setNetworkConnectionInfoData(networkRecord(7, 1, 1, 13));
  std::string raw = protoc(ZTCCTConstructRequestProtoWithEvents({event}), "--decode_raw");
  EXPECT_EQ(raw.find("23 {"), std::string::npos) << raw;
}

TEST_F(UploadMessagesTest, APayloadBeyondTheLibrarysByteArrayLimitIsWrittenWhole) {
  // 204800 bytes, past the 65535 that a 16-bit length can hold. The repeating alphabet lets the
  // Python script work out each byte for itself.
  std::string payload(200 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  auto event = makeEvent("1206", 1002, ZTCOREventQosDefault, payload);
  event->setClockSnapshot(ZTCORClock::snapshot());
  ns::Data bytes = ZTCCTConstructRequestProtoWithEvents({event});
  ASSERT_GT(bytes.size(), payload.size());

  std::string modules = device_.path(".");
  std::string generate =
      runCommand("protoc -I'" + kProtoDirectory + "' --python_out='" + modules + "' UploadMessages.proto 2>&1");
  ASSERT_EQ(generate, "");
  // The shell receives this inside double quotes, so it may hold single quotes but no double
  // quote. argv[1] is the module directory and argv[2] the request; 97 is the letter a.
  std::string script =
      "import sys; sys.path.insert(0, sys.argv[1]); import UploadMessages_pb2 as m; "
      "r = m.LogBatchRequest(); r.ParseFromString(open(sys.argv[2], 'rb').read()); "
      "p = r.requests[0].events[0].source_extension; "
      "print(len(r.requests), r.requests[0].log_source, len(p), "
      "p == bytes((97 + i % 26) for i in range(len(p))))";
  // Debian's Python: its protobuf module comes with the nanopb package.
  std::string python = runCommand("/usr/bin/python3 -c \"" + script + "\" '" + modules + "' '" +
                                  write(bytes) + "' 2>&1");
  EXPECT_EQ(python, "1 1206 204800 True\n");
}

TEST_F(UploadMessagesTest, ARequestThatCannotBeEncodedWholeIsEmpty) {
  auto facts = ns::Device::current().facts();
  facts.systemVersion = std::string(70000, '1');  // beyond a 16-bit byte array
  ns::Device::current().setFacts(facts);
  auto event = makeEvent("1974", 1001);
  event->setClockSnapshot(ZTCORClock::snapshot());
  // Unlike the long payload above, this string cannot be written, and the result is no bytes at
  // all, not a truncated request. An empty event list gives the same result.
  EXPECT_TRUE(ZTCCTConstructRequestProtoWithEvents({event}).empty());
  EXPECT_TRUE(ZTCCTConstructRequestProtoWithEvents({}).empty());
}

TEST_F(UploadMessagesTest, TheResponseGivesItsWaitAndAnUnreadableBodyAnError) {
  // 08 88 27: wait 5000 ms; 1A 06 0A 02 10 03 10 09: a QoS override, read and dropped.
  ns::Error error;
  // The wait is a varint, low seven bits first: 0x88 gives 8 and a continuation bit, 0x27 gives 39
  // * 128 = 4992, together 5000.
  auto response = ZTCCTDecodeUploadResponse({0x08, 0x88, 0x27, 0x1A, 0x06, 0x0A, 0x02, 0x10, 0x03, 0x10, 0x09}, &error);
  EXPECT_EQ(response.nextRequestWaitMillis, 5000);
  EXPECT_TRUE(error.domain().empty());

  // No bytes are a valid message without fields, so there is no wait to report.
  EXPECT_FALSE(ZTCCTDecodeUploadResponse({}, &error).nextRequestWaitMillis);
  // 0x88 promises another byte but the body ends there, so decoding fails; the decoder's text
  // arrives in the error's user info.
  auto broken = ZTCCTDecodeUploadResponse({0x08, 0x88}, &error);
  EXPECT_FALSE(broken.nextRequestWaitMillis);
  EXPECT_EQ(error.domain(), "NSURLErrorDomain");
  EXPECT_EQ(error.code(), -1);
  EXPECT_NE(error.userInfo().find("nanopb error:"), nullptr);
}

TEST_F(UploadMessagesTest, GzipIsReadBackByPythonAndNothingIsMadeOfEmptyData) {
  ns::Data plain;
  for (int i = 0; i < 5000; ++i) plain.push_back(static_cast<uint8_t>(i % 7));
  auto gzipped = ZTCCTCompressionHelper::gzippedData(plain);
  ASSERT_TRUE(gzipped);
  EXPECT_TRUE(ZTCCTCompressionHelper::isGzipped(*gzipped));
  EXPECT_LT(gzipped->size(), plain.size());
  // gzip.decompress also checks the checksum and length in the trailer, so a wrong trailer would
  // fail here too.
  std::string check = runCommand("python3 -c \"import gzip,sys; d = gzip.decompress(open(sys.argv[1],'rb').read()); "
                                 "print(len(d), d == bytes(i % 7 for i in range(5000)))\" '" +
                                 write(*gzipped, "body.gz") + "' 2>&1");
  EXPECT_EQ(check, "5000 True\n");

  EXPECT_FALSE(ZTCCTCompressionHelper::gzippedData({}));
  // One byte is too short for the mark 1F 8B. The last case shows that the mark alone is enough,
  // with no full header behind it.
  EXPECT_FALSE(ZTCCTCompressionHelper::isGzipped({0x1F}));
  EXPECT_FALSE(ZTCCTCompressionHelper::isGzipped({0x1F, 0x8C}));
  EXPECT_TRUE(ZTCCTCompressionHelper::isGzipped({0x1F, 0x8B}));
}

}  // namespace
