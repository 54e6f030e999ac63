#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/BinaryPropertyListReader.h"
#include "Platform/Foundation/BinaryPropertyListWidening.h"
#include "Platform/Foundation/PropertyListForm.h"
#include "Platform/Foundation/PropertyListLibplistReader.h"
#include "Platform/Foundation/PropertyListShape.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <random>

#include "Platform/Foundation/tests/PropertyListTestSupport.h"

namespace ns {
namespace {

using ns::testing::readBytes;
using ns::testing::runCommand;
using ns::testing::TempDir;
using ns::testing::writeBytes;
using ns::testing::writeText;

// Prints what python3's plistlib reads from a file as typed JSON, keeping
// dictionary order, so a test can compare it with what we meant to write.
const char* kPlistlibDump = R"PY(
import plistlib, sys, json, datetime
def c(v):
    if isinstance(v, bool): return ["bool", v]
    if isinstance(v, int): return ["int", v]
    if isinstance(v, float): return ["real", repr(v)]
    if isinstance(v, str): return ["str", v]
    if isinstance(v, bytes): return ["data", v.hex()]
    if isinstance(v, datetime.datetime): return ["date", v.isoformat()]
    if isinstance(v, plistlib.UID): return ["uid", v.data]
    if isinstance(v, list): return ["array", [c(x) for x in v]]
    if isinstance(v, dict): return ["dict", [[k, c(x)] for k, x in v.items()]]
    return ["?", repr(v)]
with open(sys.argv[1], "rb") as f:
    print(json.dumps(c(plistlib.load(f)), ensure_ascii=True, separators=(",", ":")))
)PY";

std::string plistlibDump(const TempDir& dir, const std::string& file) {
  std::string script = dir.file("dump.py");
  writeText(script, kPlistlibDump);
  int status = 0;
  std::string out = runCommand("python3 '" + script + "' '" + file + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// One entry per kind of value, in an order that is not sorted, so that a
// reader that sorts or hashes keys shows up.
struct Entry {
  const char* key;
  Value value;
  const char* plistlib;  // what plistlib reads, as kPlistlibDump prints it
};

std::vector<Entry> sampleEntries() {
  return {
      {"zebra", Value("stripes"), R"(["str","stripes"])"},
      {"yes", Value(true), R"(["bool",true])"},
      {"no", Value(false), R"(["bool",false])"},
      {"count", Value(42), R"(["int",42])"},
      {"negative", Value(-7), R"(["int",-7])"},
      {"big", Value(int64_t(1) << 40), R"(["int",1099511627776])"},
      {"huge unsigned", Value(uint64_t(18446744073709551615ull)), R"(["int",18446744073709551615])"},
      {"ratio", Value(0.25), R"(["real","0.25"])"},
      {"whole real", Value(3.0), R"(["real","3.0"])"},
      {"unicode", Value("h\xC3\xA9llo \xF0\x9F\x98\x80 <&>"), R"(["str","h\u00e9llo \ud83d\ude00 <&>"])"},
      {"empty", Value(""), R"(["str",""])"},
      {"bytes", Value(Data{0x00, 0xFF, 0x10}), R"(["data","00ff10"])"},
      {"when", Value(Date(600000000)), R"(["date","2020-01-06T10:40:00"])"},
      {"before 2001", Value(Date(-86400)), R"(["date","2000-12-31T00:00:00"])"},
      {"list", Value(Array{Value(1), Value("two"), Value(Array{})}),
       R"(["array",[["int",1],["str","two"],["array",[]]]])"},
      {"nested", Value(Dictionary{{"b", Value(1)}, {"a", Value(Dictionary{})}}),
       R"(["dict",[["b",["int",1]],["a",["dict",[]]]]])"},
  };
}

Value sampleDictionary() {
  Dictionary d;
  for (const auto& e : sampleEntries()) d.set(e.key, e.value);
  return Value(std::move(d));
}

std::string samplePlistlibDump() {
  std::string out = R"(["dict",[)";
  bool first = true;
  for (const auto& e : sampleEntries()) {
    out += first ? "" : ",";
    out += "[\"" + std::string(e.key) + "\"," + e.plistlib + "]";
    first = false;
  }
  return out + "]]\n";
}

// Equality that also insists on dictionary order and on the kind of each
// number (Value's own == treats 1 and 1.0 and true as equal).
void expectSame(const Value& expected, const Value& actual, const std::string& where = "root") {
  ASSERT_EQ(expected.type(), actual.type()) << where;
  switch (expected.type()) {
    case Value::Type::Array:
      ASSERT_EQ(expected.asArray()->size(), actual.asArray()->size()) << where;
      for (size_t i = 0; i < expected.asArray()->size(); ++i)
        expectSame((*expected.asArray())[i], (*actual.asArray())[i], where + "[" + std::to_string(i) + "]");
      break;
    case Value::Type::Dictionary:
      ASSERT_EQ(expected.asDictionary()->keys(), actual.asDictionary()->keys()) << where;
      for (const auto& [k, v] : *expected.asDictionary()) expectSame(v, *actual.asDictionary()->find(k), where + "." + k);
      break;
    case Value::Type::Integer:
      EXPECT_EQ(expected.unsignedValue(), actual.unsignedValue()) << where;
      break;
    default:
      EXPECT_EQ(expected, actual) << where;
  }
}

class PropertyListTest : public ::testing::TestWithParam<PropertyListFormat> {
 protected:
  TempDir dir_;
};

TEST_P(PropertyListTest, RoundTripKeepsOrderKindsAndValues) {
  Error error;
  auto data = dataFromPropertyList(sampleDictionary(), GetParam(), &error);
  ASSERT_TRUE(data) << error.description();
  PropertyListFormat found{};
  auto back = propertyListFromData(*data, &error, &found);
  ASSERT_TRUE(back) << error.description();
  EXPECT_EQ(found, GetParam());
  expectSame(sampleDictionary(), *back);
  // Numbers keep their kind: bools stay bools, reals stay reals.
  EXPECT_TRUE(back->find("yes")->isBool());
  EXPECT_TRUE(back->find("whole real")->isReal());
  EXPECT_TRUE(back->find("count")->isInteger());
}

TEST_P(PropertyListTest, PlistlibReadsWhatWeWrite) {
  std::string path = dir_.file("out.plist");
  Error error;
  ASSERT_TRUE(writePropertyListFile(sampleDictionary(), path, GetParam(), &error)) << error.description();
  EXPECT_EQ(plistlibDump(dir_, path), samplePlistlibDump());
}

TEST_P(PropertyListTest, WeReadWhatPlistlibWrites) {
  std::string path = dir_.file("python.plist");
  std::string fmt = GetParam() == PropertyListFormat::Binary ? "FMT_BINARY" : "FMT_XML";
  std::string script = dir_.file("write.py");
  writeText(script,
            "import plistlib, datetime, sys\n"
            "d = {'z': 1, 'a': [True, 2.5, 'x'], 'm': {'q': b'\\x01\\x02', 'p': -3},\n"
            "     't': datetime.datetime(2020, 1, 6, 10, 40, 0), 'u': 'caf\\u00e9'}\n"
            "with open(sys.argv[1], 'wb') as f: plistlib.dump(d, f, fmt=plistlib." + fmt +
                ", sort_keys=False)\n");
  int status = 0;
  std::string out = runCommand("python3 '" + script + "' '" + path + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  Error error;
  auto value = readPropertyListFile(path, &error);
  ASSERT_TRUE(value) << error.description();
  Value expected(Dictionary{
      {"z", Value(1)},
      {"a", Value(Array{Value(true), Value(2.5), Value("x")})},
      {"m", Value(Dictionary{{"q", Value(Data{1, 2})}, {"p", Value(-3)}})},
      {"t", Value(Date(600000000))},
      {"u", Value("caf\xC3\xA9")},
  });
  expectSame(expected, *value);
}

TEST_P(PropertyListTest, NullAndUnrepresentableValuesAreWriteErrors) {
  struct Case {
    const char* name;
    Value value;
  };
  std::vector<Case> cases = {
      {"null", Value()},
      {"null in array", Value(Array{Value(1), Value()})},
      {"null in dictionary", Value(Dictionary{{"k", Value()}})},
      {"NUL inside a key", Value(Dictionary{{std::string("k\0", 2), Value(1)}})},
  };
  // A binary list keeps a date as a double, of any year, and counts a
  // string's characters, NUL among them.
  if (GetParam() == PropertyListFormat::XML) {
    cases.push_back({"date past 32-bit seconds", Value(Date::distantFuture())});
    cases.push_back({"NUL inside a string", Value(std::string("a\0b", 3))});
  }
  for (const auto& c : cases) {
    Error error;
    EXPECT_FALSE(dataFromPropertyList(c.value, GetParam(), &error)) << c.name;
    EXPECT_EQ(error.domain(), kCocoaErrorDomain) << c.name;
    EXPECT_EQ(error.code(), kPropertyListWriteInvalidError) << c.name;
    // Nothing is written, and an existing file stays as it was.
    std::string path = dir_.file("keep.plist");
    writeText(path, "previous");
    EXPECT_FALSE(writePropertyListFile(c.value, path, GetParam(), nullptr)) << c.name;
    EXPECT_EQ(readBytes(path), (Data{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'})) << c.name;
  }
}

TEST_P(PropertyListTest, EveryTruncationIsAnErrorOrAValueNeverACrash) {
  auto data = dataFromPropertyList(sampleDictionary(), GetParam(), nullptr);
  ASSERT_TRUE(data);
  for (size_t n = 0; n < data->size(); ++n) {
    Data prefix(data->begin(), data->begin() + std::ptrdiff_t(n));
    Error error;
    auto value = propertyListFromData(prefix, &error);
    if (!value) {
      EXPECT_EQ(error.code(), kPropertyListReadCorruptError) << n;
    }
  }
  // Binary property lists keep their offsets at the end: any cut loses them.
  if (GetParam() == PropertyListFormat::Binary) {
    Data cut(data->begin(), data->end() - 1);
    EXPECT_FALSE(propertyListFromData(cut, nullptr));
  }
}

TEST_P(PropertyListTest, FlippedBytesNeverCrash) {
  auto data = dataFromPropertyList(sampleDictionary(), GetParam(), nullptr);
  ASSERT_TRUE(data);
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    Data mutated = *data;
    for (int flips = 0; flips < 3; ++flips) mutated[random() % mutated.size()] ^= uint8_t(1 + random() % 255);
    propertyListFromData(mutated, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListTest,
                         ::testing::Values(PropertyListFormat::XML, PropertyListFormat::Binary),
                         [](const auto& info) { return info.param == PropertyListFormat::XML ? "XML" : "Binary"; });

TEST(PropertyListFormatTest, PlistutilConvertsOurBinaryToOurXmlByteForByte) {
  TempDir dir;
  auto xml = dataFromPropertyList(sampleDictionary(), PropertyListFormat::XML, nullptr);
  auto binary = dataFromPropertyList(sampleDictionary(), PropertyListFormat::Binary, nullptr);
  ASSERT_TRUE(xml && binary);
  writeBytes(dir.file("in.bplist"), *binary);
  int status = 0;
  std::string out =
      runCommand("plistutil -i '" + dir.file("in.bplist") + "' -o '" + dir.file("out.xml") + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(readBytes(dir.file("out.xml")), *xml);
}

// Values at the edges of the binary format: integer and length widths,
// reals a float holds and ones it does not, text that is not ASCII,
// counts past the marker's nibble, leaves that repeat.
std::vector<std::pair<std::string, Value>> binaryEdgeValues() {
  auto items = [](size_t n, auto make) {
    Array out;
    for (size_t i = 0; i < n; ++i) out.push_back(make(i));
    return Value(std::move(out));
  };
  auto keys = [](size_t n) {
    Dictionary out;
    for (size_t i = 0; i < n; ++i) out.set("k" + std::to_string(i), Value(int(i)));
    return Value(std::move(out));
  };
  return {
      {"integers", Value(Array{Value(0), Value(1), Value(255), Value(256), Value(65535), Value(65536),
                               Value(int64_t(4294967295)), Value(int64_t(4294967296)),
                               Value(std::numeric_limits<int64_t>::max()), Value(-1),
                               Value(std::numeric_limits<int64_t>::min()), Value(uint64_t(1) << 63),
                               Value(std::numeric_limits<uint64_t>::max())})},
      {"reals", Value(Array{Value(0.0), Value(-0.0), Value(0.5), Value(0.1), Value(-2.5), Value(1e300),
                            Value(1.5f), Value(3.4028234663852886e38), Value(1e-310)})},
      {"strings", Value(Array{Value(""), Value("a"), Value(std::string(14, 'x')), Value(std::string(15, 'y')),
                              Value(std::string(16, 'z')), Value("caf\xC3\xA9"), Value("\xF0\x9F\x98\x80 \xE2\x80\xA8"),
                              Value(std::string(300, 'w')), Value(std::string(20, 'x') + "\xC3\xA9"),
                              // non-ASCII past one- and two-byte counts of units, a pair among them
                              Value(std::string(300, 'v') + "\xF0\x9F\x98\x80"),
                              Value("\xC3\xA9" + std::string(70000, 'u') + "\xE2\x80\x9C")})},
      {"data", Value(Array{Value(Data{}), Value(Data(14, 1)), Value(Data(15, 2)), Value(Data(16, 3)),
                           Value(Data(300, 4))})},
      {"dates", Value(Array{Value(Date(0)), Value(Date(600000000.25)), Value(Date(-99.75)),
                            Value(Date(2147483647.0)), Value(Date(-2147483648.0))})},
      {"bools", Value(Array{Value(true), Value(false)})},
      {"counts", Value(Array{items(14, [](size_t i) { return Value(int(i)); }),
                             items(15, [](size_t i) { return Value(int(i)); }),
                             items(16, [](size_t i) { return Value(int(i)); }), keys(14), keys(15), keys(16),
                             items(70000, [](size_t i) { return Value(int(i % 3)); })})},
      {"repeated leaves", items(1000, [](size_t i) { return Value(i % 2 ? "same" : "other"); })},
      {"deep", [] {
         Value v("bottom");
         for (int i = 0; i < 300; ++i) v = Value(Dictionary{{"in", v}});
         return v;
       }()},
      {"sample", sampleDictionary()},
  };
}

std::string plistutil(const std::string& in, const std::string& out, const std::string& format = "") {
  int status = 0;
  std::string output = runCommand("plistutil -i '" + in + "' -o '" + out + "'" +
                                      (format.empty() ? "" : " -f " + format) + " 2>&1",
                                  &status);
  EXPECT_EQ(status, 0) << output;
  return output;
}

// Our binary writer against libplist, both ways: plistutil (libplist)
// turns what we write into exactly the XML libplist writes for the same
// value, and what libplist writes as binary reads back as the value.
TEST(BinaryWriterTest, LibplistReadsWhatWeWriteAndWeReadWhatItWrites) {
  TempDir dir;
  for (const auto& [name, value] : binaryEdgeValues()) {
    SCOPED_TRACE(name);
    auto ours = dataFromPropertyList(value, PropertyListFormat::Binary, nullptr);
    auto xml = dataFromPropertyList(value, PropertyListFormat::XML, nullptr);
    ASSERT_TRUE(ours && xml);
    writeBytes(dir.file("ours.bplist"), *ours);
    plistutil(dir.file("ours.bplist"), dir.file("ours.xml"));
    EXPECT_EQ(readBytes(dir.file("ours.xml")), *xml);

    writeBytes(dir.file("theirs.xml"), *xml);
    plistutil(dir.file("theirs.xml"), dir.file("theirs.bplist"), "bin");
    auto theirs = readPropertyListFile(dir.file("theirs.bplist"), nullptr);
    auto fromXml = propertyListFromData(*xml, nullptr);
    ASSERT_TRUE(theirs && fromXml);
    expectSame(*fromXml, *theirs);  // XML keeps whole seconds of a date
    auto back = propertyListFromData(*ours, nullptr);
    ASSERT_TRUE(back);
    expectSame(value, *back);
  }
}

TEST(BinaryWriterTest, UidsAreWrittenAsLibplistWritesThem) {
  TempDir dir;
  Array refs;
  // libplist takes UIDs of up to four bytes; a larger one stays a dictionary.
  for (int64_t uid : {int64_t(0), int64_t(1), int64_t(255), int64_t(256), int64_t(65536), int64_t(4294967295),
                      int64_t(1) << 32})
    refs.push_back(Value(Dictionary{{kPropertyListUIDKey, Value(uid)}}));
  Value value(Dictionary{{"refs", Value(refs)}, {"again", Value(refs)}});
  auto ours = dataFromPropertyList(value, PropertyListFormat::Binary, nullptr, {.uidDictionaries = true});
  auto xml = dataFromPropertyList(value, PropertyListFormat::XML, nullptr, {.uidDictionaries = true});
  ASSERT_TRUE(ours && xml);
  writeBytes(dir.file("uids.bplist"), *ours);
  plistutil(dir.file("uids.bplist"), dir.file("uids.xml"));
  EXPECT_EQ(readBytes(dir.file("uids.xml")), *xml);
  EXPECT_EQ(plistlibDump(dir, dir.file("uids.bplist")),
            R"(["dict",[["refs",["array",[["uid",0],["uid",1],["uid",255],["uid",256],["uid",65536],)"
            R"(["uid",4294967295],["dict",[["CF$UID",["int",4294967296]]]]]]],["again",["array",[["uid",0],)"
            R"(["uid",1],["uid",255],["uid",256],["uid",65536],["uid",4294967295],)"
            R"(["dict",[["CF$UID",["int",4294967296]]]]]]]]])"
            "\n");

  // The keyed archiver's packed arrays of UIDs are written alike.
  std::vector<uint64_t> uids;
  for (const Value& ref : refs) uids.push_back(uint64_t(ref.asDictionary()->find(kPropertyListUIDKey)->integerValue()));
  Value packed(Dictionary{{"refs", property_list_form::uidArray(uids)}, {"again", property_list_form::uidArray(uids)}});
  EXPECT_EQ(dataFromPropertyList(packed, PropertyListFormat::Binary, nullptr, {.uidDictionaries = true}), ours);
  EXPECT_EQ(dataFromPropertyList(packed, PropertyListFormat::XML, nullptr, {.uidDictionaries = true}), xml);
}

// Hundreds of thousands of elements, as a long note's archive holds:
// written and read in one pass each (libplist's own binary writer took
// minutes for this), and plistutil reads all of it.
TEST(BinaryWriterTest, ManyElementsRoundTripThroughPlistutil) {
  TempDir dir;
  Array items;
  constexpr int kElements = 300000;
  items.reserve(kElements);
  for (int i = 0; i < kElements; ++i) {
    switch (i % 4) {
      case 0: items.push_back(Value(Dictionary{{kPropertyListUIDKey, Value(i % 1000)}})); break;
      case 1: items.push_back(Value(i)); break;
      case 2: items.push_back(Value("run " + std::to_string(i % 5000))); break;
      default: items.push_back(Value(Dictionary{{"length", Value(i)}, {"ratio", Value(i / 7.0)}}));
    }
  }
  Value value(std::move(items));
  auto ours = dataFromPropertyList(value, PropertyListFormat::Binary, nullptr);
  ASSERT_TRUE(ours);
  auto back = propertyListFromData(*ours, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
  writeBytes(dir.file("many.bplist"), *ours);
  plistutil(dir.file("many.bplist"), dir.file("many.xml"));
  auto viaPlistutil = readPropertyListFile(dir.file("many.xml"), nullptr);
  ASSERT_TRUE(viaPlistutil);
  EXPECT_EQ(*viaPlistutil, value);
}

// Long strings and data are written straight from the value, not copied
// first: the bytes are still those libplist reads, and equal values (a
// text not in UTF-8 and the text it reads as, too) are still one object.
TEST(BinaryWriterTest, LongStringsAndDataAreWrittenOnceAndReadByPlistutil) {
  TempDir dir;
  const size_t n = 100 * 1024;
  std::string ascii(n, 'a'), accented, invalid = "x", replaced = "x";
  for (size_t i = 0; accented.size() < n; ++i) accented += i % 50 ? "word " : "caf\xC3\xA9 \xF0\x9F\x98\x80 ";
  for (size_t i = 0; i < n; ++i) {
    invalid += i % 1000 ? "b" : "\xFF";
    replaced += i % 1000 ? "b" : "\xEF\xBF\xBD";
  }
  Data bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7);
  Value value(Array{Value(ascii), Value(accented), Value(std::string(ascii)), Value(invalid), Value(replaced),
                    Value(bytes), Value(Data(bytes)), Value("short"), Value(std::string(accented))});
  auto ours = dataFromPropertyList(value, PropertyListFormat::Binary, nullptr);
  ASSERT_TRUE(ours);
  // The trailer's object count: the array, three texts, the data, "short".
  uint64_t objects = 0;
  for (size_t i = ours->size() - 24; i < ours->size() - 16; ++i) objects = (objects << 8) | (*ours)[i];
  EXPECT_EQ(objects, 6u);
  auto back = propertyListFromData(*ours, nullptr);
  ASSERT_TRUE(back);
  const Array& items = *back->asArray();
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(*items[0].asString(), ascii);
  EXPECT_EQ(*items[1].asString(), accented);
  EXPECT_EQ(*items[3].asString(), replaced);
  EXPECT_EQ(*items[4].asString(), replaced);
  EXPECT_EQ(*items[5].asData(), bytes);
  writeBytes(dir.file("long.bplist"), *ours);
  plistutil(dir.file("long.bplist"), dir.file("long.xml"));
  auto viaPlistutil = readPropertyListFile(dir.file("long.xml"), nullptr);
  ASSERT_TRUE(viaPlistutil);
  EXPECT_EQ(*viaPlistutil, *back);
}

TEST(PropertyListFormatTest, BinaryKeepsFractionsOfSecondsInDates) {
  TempDir dir;
  Value value(Array{Value(Date(600000000.25)), Value(Date(-99.75))});
  auto data = dataFromPropertyList(value, PropertyListFormat::Binary, nullptr);
  ASSERT_TRUE(data);
  auto back = propertyListFromData(*data, nullptr);
  ASSERT_TRUE(back);
  expectSame(value, *back);
  writeBytes(dir.file("d.bplist"), *data);
  EXPECT_EQ(plistlibDump(dir, dir.file("d.bplist")),
            R"(["array",[["date","2020-01-06T10:40:00.250000"],["date","2000-12-31T23:58:20.250000"]]])"
            "\n");
}

// A binary list counts a string's characters: NULs in ASCII and in UTF-16
// strings, at any depth, read back here and in plistlib; a key holding one
// is refused.
TEST(PropertyListFormatTest, BinaryKeepsStringsHoldingNul) {
  TempDir dir;
  const Value value(Dictionary{{"ascii", Value(std::string("a\0b", 3))},
                               {"wide", Value(Array{Value(std::string("\xC3\xA9\0\xE2\x82\xAC", 6))})},
                               {"alone", Value(std::string("\0", 1))}});
  auto data = dataFromPropertyList(value, PropertyListFormat::Binary, nullptr);
  ASSERT_TRUE(data);
  auto back = propertyListFromData(*data, nullptr);
  ASSERT_TRUE(back);
  expectSame(value, *back);
  writeBytes(dir.file("n.bplist"), *data);
  EXPECT_EQ(plistlibDump(dir, dir.file("n.bplist")),
            R"(["dict",[["ascii",["str","a\u0000b"]],["wide",["array",[["str","\u00e9\u0000\u20ac"]]]],)"
            R"(["alone",["str","\u0000"]]]])"
            "\n");
  Error error;
  EXPECT_FALSE(dataFromPropertyList(Value(Dictionary{{std::string("k\0", 2), Value(1)}}), PropertyListFormat::Binary,
                                    &error));
  EXPECT_EQ(error.code(), kPropertyListWriteInvalidError);
}

TEST(PropertyListFormatTest, DatesFarFromTheReferenceDateReadBack) {
  // libplist hands out dates in 32-bit seconds (1933 to 2069); files of
  // other writers hold any date.
  TempDir dir;
  std::string script = dir.file("far.py");
  writeText(script,
            "import plistlib, datetime, sys\n"
            "d = [datetime.datetime(4001, 1, 1), datetime.datetime(1, 1, 1), datetime.datetime(1900, 6, 1, 12, 30, 15),\n"
            "     datetime.datetime(2020, 1, 6, 10, 40)]\n"
            "open(sys.argv[1], 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n"
            "open(sys.argv[2], 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_XML))\n");
  int status = 0;
  std::string out = runCommand(
      "python3 '" + script + "' '" + dir.file("far.bplist") + "' '" + dir.file("far.xml") + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* name : {"far.bplist", "far.xml"}) {
    Error error;
    auto value = readPropertyListFile(dir.file(name), &error);
    ASSERT_TRUE(value) << name << ": " << error.description();
    EXPECT_EQ(*value, Value(Array{Value(Date(63113904000.0)), Value(Date(-63113904000.0)),
                                  Value(Date(-3174204585.0)), Value(Date(600000000))}))
        << name;
  }
}

// An XML file may hold bytes that are no UTF-8; what is read from it can
// always be written and read back, in either format.
TEST(PropertyListFormatTest, TextThatIsNoUtf8ReadsWithReplacementCharacters) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
      "<key>k\xD5y</key><string>W\xD5rk \xC3\xBC</string></dict></plist>";
  auto value = propertyListFromData(Data(xml.begin(), xml.end()), nullptr);
  ASSERT_TRUE(value);
  const Value expected(Dictionary{{"k\xEF\xBF\xBDy", Value("W\xEF\xBF\xBDrk \xC3\xBC")}});
  EXPECT_EQ(*value, expected);
  for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    auto written = dataFromPropertyList(*value, format, nullptr);
    ASSERT_TRUE(written);
    auto back = propertyListFromData(*written, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, expected);
  }
}

TEST(PropertyListFormatTest, GarbageIsACorruptDataError) {
  std::vector<std::string> inputs = {
      "",
      "bplist00",
      "bplist00\xff\xff\xff\xff",
      "not a property list",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
      "<plist version=\"1.0\"><integer>12</plist>",
      std::string("\0\0\0\0", 4),
  };
  for (const auto& input : inputs) {
    Error error;
    EXPECT_FALSE(propertyListFromData(Data(input.begin(), input.end()), &error)) << input;
    EXPECT_EQ(error.domain(), kCocoaErrorDomain) << input;
    EXPECT_EQ(error.code(), kPropertyListReadCorruptError) << input;
  }
}

TEST(PropertyListFormatTest, UidDictionariesBecomeUidsOnlyWhenAsked) {
  TempDir dir;
  Value value(Dictionary{{"ref", Value(Dictionary{{kPropertyListUIDKey, Value(3)}})}});
  for (bool asUid : {false, true}) {
    auto data = dataFromPropertyList(value, PropertyListFormat::Binary, nullptr, {.uidDictionaries = asUid});
    ASSERT_TRUE(data);
    writeBytes(dir.file("u.bplist"), *data);
    EXPECT_EQ(plistlibDump(dir, dir.file("u.bplist")),
              asUid ? "[\"dict\",[[\"ref\",[\"uid\",3]]]]\n"
                    : "[\"dict\",[[\"ref\",[\"dict\",[[\"CF$UID\",[\"int\",3]]]]]]]\n");
    // Either way it reads back as the same dictionary.
    auto back = propertyListFromData(*data, nullptr);
    ASSERT_TRUE(back);
    expectSame(value, *back);
  }
}

// A binary property list from hand-encoded objects: 4-byte offsets,
// 4-byte references (or the sizes given), the given top object.
Data binaryPlist(const std::vector<std::string>& objects, uint32_t top = 0, int offsetSize = 4, int referenceSize = 4) {
  auto bigEndian = [](std::string& out, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
  };
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  uint64_t table = out.size();
  for (uint64_t o : offsets) bigEndian(out, o, offsetSize);
  out += std::string(6, '\0');
  out += char(offsetSize);
  out += char(referenceSize);
  bigEndian(out, objects.size(), 8);
  bigEndian(out, top, 8);
  bigEndian(out, table, 8);
  return Data(out.begin(), out.end());
}

// An array object (0xA) of the given references.
std::string arrayObject(const std::vector<uint32_t>& refs) {
  std::string out;
  if (refs.size() < 15) {
    out += char(0xA0 | refs.size());
  } else {
    out += char(0xAF);
    out += char(0x12);  // a 4-byte count follows
    for (int i = 3; i >= 0; --i) out += char((refs.size() >> (8 * i)) & 0xFF);
  }
  for (uint32_t r : refs)
    for (int i = 3; i >= 0; --i) out += char((r >> (8 * i)) & 0xFF);
  return out;
}

TEST(PropertyListFormatTest, HostileShapesAreRefusedNotFollowed) {
  constexpr int kDeep = 100000;
  std::string deepXml = "<plist version=\"1.0\">";
  for (int i = 0; i < kDeep; ++i) deepXml += "<array>";
  for (int i = 0; i < kDeep; ++i) deepXml += "</array>";
  deepXml += "</plist>";

  std::vector<std::string> chain;  // each array holds the next
  for (uint32_t i = 0; i + 1 < kDeep; ++i) chain.push_back(arrayObject({i + 1}));
  chain.push_back(arrayObject({}));

  std::vector<std::string> doubling;  // 2^60 nodes once shared arrays are copied
  for (uint32_t i = 0; i < 60; ++i) doubling.push_back(arrayObject({i + 1, i + 1}));
  doubling.push_back(arrayObject({}));

  // 88 KB referring 20,000 times to one string of 8 KiB: 164 MB once read.
  const std::vector<std::string> oneLongString = {arrayObject(std::vector<uint32_t>(20000, 1)),
                                                  std::string("\x5F\x11\x20\x00", 4) + std::string(8192, 'x')};
  // 4 MB referring a million times to one string of 190 bytes: 254 MB once
  // read, however large the list itself is.
  const std::vector<std::string> manyShortCopies = {arrayObject(std::vector<uint32_t>(1000000, 1)),
                                                    std::string("\x5F\x10\xBE", 3) + std::string(190, 'x')};
  // Two million empty elements: 14 MB of XML, a node each once read.
  std::string manyElements = "<plist version=\"1.0\"><array>";
  for (int i = 0; i < 2000000; ++i) manyElements += "<true/>";
  manyElements += "</array></plist>";

  struct Case {
    const char* name;
    Data data;
  };
  std::vector<Case> cases = {
      {"deep XML", Data(deepXml.begin(), deepXml.end())},
      {"deep binary", binaryPlist(chain)},
      {"exponential sharing", binaryPlist(doubling)},
      {"one long string referred to many times", binaryPlist(oneLongString)},
      {"a short string referred to from a large list", binaryPlist(manyShortCopies)},
      {"many elements in XML", Data(manyElements.begin(), manyElements.end())},
      {"array holding itself", binaryPlist({arrayObject({0})})},
      {"ASCII key with NUL", binaryPlist({std::string("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9),
                                          std::string("\x53" "a\0b", 4), std::string("\x10\x01", 2)})},
      {"UTF-16 key with NUL", binaryPlist({std::string("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9),
                                           std::string("\x62\x00\x41\x00\x00", 5), std::string("\x10\x01", 2)})},
  };
  for (const auto& c : cases) {
    Error error;
    EXPECT_FALSE(propertyListFromData(c.data, &error)) << c.name;
    EXPECT_EQ(error.code(), kPropertyListReadCorruptError) << c.name;
  }

  // Sharing within reason is ordinary (writers store equal strings once).
  auto shared = propertyListFromData(binaryPlist({arrayObject({1, 1, 1}), "\x51x"}), nullptr);
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, Value(Array{Value("x"), Value("x"), Value("x")}));
  // Nesting that is deep but allowed still reads, in both formats.
  Value nested("leaf");
  for (int i = 0; i < 200; ++i) nested = Value(Array{nested});
  for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
    auto data = dataFromPropertyList(nested, format, nullptr);
    ASSERT_TRUE(data);
    auto back = propertyListFromData(*data, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, nested);
  }
}

// The direct binary reader gives what libplist's way gives for every list
// it takes, packed arrays of UIDs included, and leaves the rest to it.
TEST(BinaryReaderTest, ReadsAsLibplistDoesOrDeclines) {
  auto agree = [](const Data& data, bool pack, const std::string& name) {
    auto direct = binary_property_list::read(data.data(), data.size(), pack);
    if (!direct) return false;
    EXPECT_TRUE(property_list_libplist::passesChecks(data, nullptr)) << name;
    auto slow = property_list_libplist::read(data, {.packUidArrays = pack}, nullptr, nullptr);
    EXPECT_TRUE(slow) << name;
    if (slow) expectSame(*slow, *direct, name);
    return true;
  };
  for (const auto& [name, value] : binaryEdgeValues()) {
    auto data = dataFromPropertyList(value, PropertyListFormat::Binary, nullptr);
    ASSERT_TRUE(data);
    // Dates and unsigned integers above INT64_MAX (sixteen bytes) are left
    // to libplist, whose reading of them the rest relies on.
    bool left = name == "dates" || name == "integers" || name == "sample";
    EXPECT_EQ(agree(*data, false, name), !left) << name;
  }

  const std::vector<uint64_t> uids = {0, 1, 255, 256, 65535, 65536, 4294967295};
  Value archive(Dictionary{{"refs", property_list_form::uidArray(uids)},
                           {"one", Value(Dictionary{{kPropertyListUIDKey, Value(7)}})},
                           {"mixed", Value(Array{Value(Dictionary{{kPropertyListUIDKey, Value(1)}}), Value(2)})}});
  auto archived = dataFromPropertyList(archive, PropertyListFormat::Binary, nullptr, {.uidDictionaries = true});
  ASSERT_TRUE(archived);
  for (bool pack : {false, true}) EXPECT_TRUE(agree(*archived, pack, pack ? "packed" : "listed"));
  auto packed = binary_property_list::read(archived->data(), archived->size(), true);
  auto items = property_list_form::uidArrayItems(*packed->asDictionary()->find("refs"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), uids.size());
  for (size_t i = 0; i < uids.size(); ++i) EXPECT_EQ((*items)[i], uids[i]);

  struct Case {
    const char* name;
    Data data;
    bool read;
  };
  const std::string one = "\x10\x01";
  std::vector<Case> cases = {
      {"surrogate pair", binaryPlist({std::string("\x62\xD8\x3D\xDE\x00", 5)}), true},
      {"shared objects", binaryPlist({arrayObject({1, 1, 2}), "\x51x", "\x23" + std::string("\x40\x09\x21\xFB\x54\x44\x2D\x18", 8)}), true},
      {"date", binaryPlist({"\x33" + std::string(8, '\0')}), false},
      {"set", binaryPlist({"\xC1" + std::string("\x00\x00\x00\x01", 4), one}), false},
      {"sixteen-byte integer", binaryPlist({"\x14" + std::string(15, '\0') + "\x01"}), false},
      {"null", binaryPlist({std::string(1, '\0')}), false},
      {"integer key", binaryPlist({"\xD1" + std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8), one}), false},
      {"unpaired surrogate", binaryPlist({"\x61\xD8\x00"}), false},
      {"eight-byte UID", binaryPlist({"\x87" + std::string(7, '\0') + "\x01"}), false},
      {"ASCII above 127", binaryPlist({"\x51\xE9"}), false},
      {"array holding itself", binaryPlist({arrayObject({0})}), false},
      {"reference past the objects", binaryPlist({arrayObject({5})}), false},
      {"length past the end", binaryPlist({"\x5F\x10\x7F" "ab"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(agree(c.data, false, c.name), c.read) << c.name;
}

// A string written with a NUL in it keeps every character, whichever
// reader reads it: libplist alone would end an ASCII one at the NUL.
TEST(BinaryReaderTest, AStringHoldingANulKeepsEveryCharacterInBothReaders) {
  // {"title": "Shop\0ping"} as another program's writer makes it.
  const Data written = {
      0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x55, 0x74, 0x69, 0x74, 0x6c, 0x65,
      0x59, 0x53, 0x68, 0x6f, 0x70, 0x00, 0x70, 0x69, 0x6e, 0x67, 0x08, 0x0b, 0x11, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1b};
  const char kLong[] = "a NUL\0 in a string of more than fifteen\0";
  const std::string longText(kLong, sizeof kLong - 1);
  std::string longer(300, 'n');
  longer[150] = '\0';
  struct Case {
    const char* name;
    Data data;
    Value expected;
  };
  std::vector<Case> cases = {
      {"dictionary", written, Value(Dictionary{{"title", Value(std::string("Shop\0ping", 9))}})},
      {"long string", binaryPlist({"\x5F\x10" + std::string(1, char(longText.size())) + longText}), Value(longText)},
      {"shared", binaryPlist({arrayObject({1, 2, 1}), std::string("\x51\0", 2), "\x51x"}),
       Value(Array{Value(std::string(1, '\0')), Value("x"), Value(std::string(1, '\0'))})},
      // Offsets of 2 bytes beside references of 1, and a string whose
      // widened copy lies past offset 255: the new offsets take 2 bytes.
      {"two-byte offsets", binaryPlist({"\x5F\x11\x01\x2C" + longer}, 0, 2, 1), Value(longer)},
  };
  for (const auto& c : cases) {
    auto direct = binary_property_list::read(c.data.data(), c.data.size(), false);
    auto slow = property_list_libplist::read(c.data, {}, nullptr, nullptr);
    auto read = propertyListFromData(c.data, nullptr);
    ASSERT_TRUE(direct && slow && read) << c.name;
    EXPECT_EQ(*direct, c.expected) << c.name;
    EXPECT_EQ(*slow, c.expected) << c.name;
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

// An offset just past the end of the bytes leads to no object: what lies
// there in memory (here an ASCII string holding a NUL, left in the spare
// room of the bytes' own storage) is never read as one.
TEST(BinaryReaderTest, AnOffsetPastTheEndIsNoStringToWiden) {
  Data bytes = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30};  // "bplist00"
  const uint8_t end = 8 + 1 + 32;                                   // header, offset table, trailer
  bytes.push_back(end);                                             // the one offset: the end
  const uint8_t trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8};
  bytes.insert(bytes.end(), trailer, trailer + 32);
  ASSERT_EQ(bytes.size(), end);
  for (uint8_t past : {0x52, 0x61, 0x00}) bytes.push_back(past);  // "a\0", past the end once cut
  bytes.resize(end);
  EXPECT_EQ(binary_property_list::withAsciiNulStringsWidened(bytes), std::nullopt);
}

// An ASCII string object of the given text: its count in the marker, or as
// an integer of one or two bytes after it.
std::string asciiObject(const std::string& text) {
  if (text.size() < 15) return char(0x50 | text.size()) + text;
  if (text.size() < 256) return std::string("\x5F\x10", 2) + char(text.size()) + text;
  return std::string("\x5F\x11", 2) + char(text.size() >> 8) + char(text.size() & 0xFF) + text;
}

// Bytes ended by a trailer of the given fields, its first six bytes (which
// the readers skip) as given: for shapes no writer makes, where objects or
// the table lie in the trailer itself.
Data withTrailer(std::string bytes, const std::string& unused, int offsetSize, uint64_t count, uint64_t top,
                 uint64_t table) {
  auto bigEndian = [&bytes](uint64_t v) {
    for (int i = 7; i >= 0; --i) bytes += char((v >> (8 * i)) & 0xFF);
  };
  bytes += unused;
  bytes += char(offsetSize);
  bytes += char(1);
  bigEndian(count);
  bigEndian(top);
  bigEndian(table);
  return Data(bytes.begin(), bytes.end());
}

// The widened list keeps every byte before the old trailer, adds the UTF-16
// copies, a table whose offsets take the fewest bytes that hold the largest
// (the last copy's), and a trailer right after it. libplist reads every
// character from it, as the direct reader does from the original where it
// takes it, and so the public reader gives them all.
TEST(BinaryReaderTest, AWidenedListTakesTheFewestOffsetBytesAndReadsTheSame) {
  const std::string nul("a\0", 2);
  // Fifteen characters and more take a count after the marker.
  const std::string fourteen("fourteen\0chars", 14), fifteen("fifteen\0 chars.", 15);
  std::string trailerRoot = "bplist00";  // false, 89 offsets, the last one into the trailer
  trailerRoot += '\x08';
  for (int i = 0; i < 88; ++i) trailerRoot += '\x08';
  trailerRoot += char(trailerRoot.size() + 1 + 32 - 9);
  std::string tableAtEnd = "bplist00" + std::string(8, '\0') + std::string("\x51\0", 2);
  tableAtEnd.resize(273 - 32, '\0');
  struct Case {
    const char* name;
    Data data;
    Value expected;
    bool direct;          // whether the direct reader takes the original
    size_t added;         // bytes of the UTF-16 copies
    size_t offsetSize;    // of the new table
  };
  auto nulAndFiller = [&](size_t filler) { return Value(Array{Value(nul), Value(std::string(filler, 'x'))}); };
  std::vector<Case> cases = {
      // The copy lands at offset 255, then 256, 65535 and 65536.
      {"copy at 255", binaryPlist({arrayObject({1, 2}), asciiObject(nul), asciiObject(std::string(229, 'x'))}, 0, 1),
       nulAndFiller(229), true, 5, 1},
      {"copy at 256", binaryPlist({arrayObject({1, 2}), asciiObject(nul), asciiObject(std::string(230, 'x'))}, 0, 1),
       nulAndFiller(230), true, 5, 2},
      {"copy at 65535",
       binaryPlist({arrayObject({1, 2}), asciiObject(nul), asciiObject(std::string(65505, 'x'))}, 0, 2),
       nulAndFiller(65505), true, 5, 2},
      {"copy at 65536",
       binaryPlist({arrayObject({1, 2}), asciiObject(nul), asciiObject(std::string(65506, 'x'))}, 0, 2),
       nulAndFiller(65506), true, 5, 3},
      {"offsets of eight bytes", binaryPlist({arrayObject({1}), asciiObject(nul)}, 0, 8), Value(Array{Value(nul)}),
       true, 5, 1},
      {"fourteen and fifteen characters",
       binaryPlist({arrayObject({1, 2, 1}), asciiObject(fourteen), asciiObject(fifteen)}),
       Value(Array{Value(fourteen), Value(fifteen), Value(fourteen)}), true, (1 + 28) + (10 + 30), 1},
      {"sixteen-byte count",
       binaryPlist({std::string("\x5F\x14", 2) + std::string(15, '\0') + "\x03" + std::string("a\0b", 3)}),
       Value(std::string("a\0b", 3)), false, 7, 1},
      // Header and trailer and nothing between: the string and the table
      // lie in the trailer's first bytes.
      {"forty bytes", withTrailer("bplist00", std::string("\x51\0\x08\0\0\0", 6), 1, 1, 0, 10),
       Value(std::string(1, '\0')), false, 3, 1},
      // The one offset is the trailer's last byte, the table offset's own.
      {"table ending at the end", withTrailer(tableAtEnd, std::string(6, '\0'), 1, 1, 0, 272),
       Value(std::string(1, '\0')), false, 3, 1},
      // Object 88, the top one, lies in the trailer: its marker is the top
      // field's last byte (88, 0x58: eight ASCII characters), its
      // characters the table offset's eight bytes.
      {"string ending at the end", withTrailer(trailerRoot, std::string(6, '\0'), 1, 89, 88, 9),
       Value(std::string("\0\0\0\0\0\0\0\x09", 8)), false, 1 + 16, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Data& in = c.data;
    const uint8_t* oldTrailer = in.data() + in.size() - 32;
    const uint64_t count = property_list_shape::readBigEndian(oldTrailer + 8, 8);
    auto widened = binary_property_list::withAsciiNulStringsWidened(in);
    ASSERT_TRUE(widened);
    const Data& out = *widened;
    ASSERT_EQ(out.size(), in.size() - 32 + c.added + count * c.offsetSize + 32);
    EXPECT_TRUE(std::equal(in.begin(), in.end() - 32, out.begin()));
    const uint8_t* trailer = out.data() + out.size() - 32;
    EXPECT_EQ(trailer[6], c.offsetSize);
    EXPECT_TRUE(std::equal(oldTrailer, oldTrailer + 6, trailer));
    EXPECT_TRUE(std::equal(oldTrailer + 7, oldTrailer + 24, trailer + 7));
    EXPECT_EQ(property_list_shape::readBigEndian(trailer + 24, 8), out.size() - 32 - count * c.offsetSize);

    auto direct = binary_property_list::read(in.data(), in.size(), false);
    EXPECT_EQ(bool(direct), c.direct);
    if (direct) {
      EXPECT_EQ(*direct, c.expected);
    }
    auto slow = property_list_libplist::read(out, {}, nullptr, nullptr);
    auto read = propertyListFromData(in, nullptr);
    ASSERT_TRUE(slow && read);
    EXPECT_EQ(*slow, c.expected);
    EXPECT_EQ(*read, c.expected);
  }
}

// What cannot be read whole is handed on untouched, and nothing past the
// end is read: each list is given once in storage of its own size (where a
// sanitizer sees any byte read past it) and once with bytes after its end
// in spare room that would make a string holding a NUL if they were read.
TEST(BinaryReaderTest, WideningLeavesAloneWhatItCannotReadWithinTheBytes) {
  const std::string pastEnd = std::string(7, '\0') + "\x03" + std::string("a\0b", 3) + std::string(200, 'j');
  std::string thirtyNine = "bplist00";  // the trailer's first byte the header's last
  thirtyNine += std::string("\x51\0\x08\0\0", 5);
  Data withNul = binaryPlist({asciiObject(std::string("a\0", 2))}, 0, 1);
  auto wide = [](int offsetSize) {  // offsets wider than eight bytes, the last byte leading to "a\0"
    std::string bytes = "bplist00" + asciiObject(std::string("a\0", 2));
    bytes += std::string(offsetSize - 1, '\0') + '\x08';
    return withTrailer(bytes, std::string(6, '\0'), offsetSize, 1, 0, 11);
  };
  // A marker as the last byte (the table offset's), its offset the one
  // entry: the table offset 0x5F, then 0x5F13 with an eight-byte count.
  std::string lastMarker = "bplist00";
  lastMarker.resize(0x5F, '\0');
  lastMarker += char(0x5F + 1 + 32 - 1);
  std::string lastCount = "bplist00";
  lastCount.resize(0x5F13, '\0');
  const size_t lastCountAt = 0x5F13 + 2 + 32 - 2;
  lastCount += char(lastCountAt >> 8);
  lastCount += char(lastCountAt & 0xFF);
  std::string tableAtEnd = "bplist00" + std::string(8, '\0') + std::string("\x51\0", 2);
  tableAtEnd.resize(273 - 32, '\0');
  struct Case {
    const char* name;
    Data data;
  };
  std::vector<Case> cases = {
      {"nothing", {}},
      {"shorter than a trailer", Data(withNul.end() - 31, withNul.end())},
      {"a trailer and no header", Data(withNul.end() - 32, withNul.end())},
      {"thirty-nine bytes", withTrailer(thirtyNine, "", 1, 1, 0, 10)},
      {"offsets of no bytes",
       withTrailer("bplist00" + asciiObject(std::string("a\0", 2)) + "\x08", std::string(6, '\0'), 0, 1, 0, 11)},
      {"offsets of nine bytes", wide(9)},
      {"offsets of sixteen bytes", wide(16)},
      {"offsets of 255 bytes", wide(255)},
      {"one more offset than the table holds", withTrailer(tableAtEnd, std::string(6, '\0'), 1, 2, 0, 272)},
      {"a count marker as the last byte", withTrailer(lastMarker, std::string(6, '\0'), 1, 1, 0, 0x5F)},
      {"a count running past the end", withTrailer(lastCount, std::string(6, '\0'), 2, 1, 0, 0x5F13)},
      {"characters running past the end", binaryPlist({"\x5F\x10\x7F" "ab"})},
      {"a count that is no integer", binaryPlist({std::string("\x5F\x00\x03" "a\0b", 6)})},
      {"a count of 32 bytes",
       binaryPlist({std::string("\x5F\x15", 2) + std::string(31, '\0') + "\x03" + std::string("a\0b", 3)})},
      {"a NUL beside a byte above 127", binaryPlist({asciiObject(std::string("\0\xE9", 2))})},
      {"a NUL beside the byte 128", binaryPlist({asciiObject(std::string("a\0\x80", 3))})},
      {"no NUL", binaryPlist({arrayObject({1, 2}), asciiObject("a"), std::string("\x62\0a\0\0", 5)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binary_property_list::withAsciiNulStringsWidened(Data(c.data)), std::nullopt);
    Data roomy = c.data;
    roomy.insert(roomy.end(), pastEnd.begin(), pastEnd.end());
    roomy.resize(c.data.size());
    EXPECT_EQ(binary_property_list::withAsciiNulStringsWidened(roomy), std::nullopt);
  }
}

// Packed UIDs take the fewest bytes that hold every one, widening as
// larger ones come, and give back what was added.
TEST(BinaryReaderTest, PackedUidsWidenAsTheyGrow) {
  std::vector<uint64_t> uids = {3, 200};
  for (uint64_t next : {uint64_t(300), uint64_t(70000), uint64_t(1) << 40}) {
    uids.push_back(next);
    Value packed = property_list_form::uidArray(uids);
    const Data& bytes = *packed.asDictionary()->find(kPropertyListUIDArrayKey)->asData();
    EXPECT_EQ(bytes.size(), 1 + bytes[0] * uids.size());
    EXPECT_EQ(bytes[0], next < 65536 ? 2 : next < (uint64_t(1) << 32) ? 4 : 8);
    auto items = property_list_form::uidArrayItems(packed);
    ASSERT_TRUE(items);
    std::vector<uint64_t> back;
    for (size_t i = 0; i < items->size(); ++i) back.push_back((*items)[i]);
    EXPECT_EQ(back, uids);
  }
  Value small = property_list_form::uidArray({1, 2, 255});
  EXPECT_EQ((*small.asDictionary()->find(kPropertyListUIDArrayKey)->asData())[0], 1);
}

TEST(PropertyListFileTest, AtomicWriteReplacesKeepsModeAndLeavesNoTemporaries) {
  TempDir dir;
  std::string path = dir.file("Preferences.plist");
  ASSERT_TRUE(writePropertyListFile(Value(Dictionary{{"a", Value(1)}}), path, PropertyListFormat::Binary, nullptr));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(writePropertyListFile(Value(Dictionary{{"b", Value(2)}}), path, PropertyListFormat::XML, nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto dict = readDictionaryFile(path);
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->keys(), std::vector<std::string>{"b"});
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(PropertyListFileTest, WriteIntoMissingDirectoryIsAFileError) {
  TempDir dir;
  Error error;
  EXPECT_FALSE(writePropertyListFile(Value(Array{}), dir.file("no/such/dir/x.plist"), PropertyListFormat::XML, &error));
  EXPECT_EQ(error.domain(), kCocoaErrorDomain);
  EXPECT_EQ(error.code(), kFileWriteUnknownError);
  EXPECT_EQ(*error.userInfo().find(kFilePathErrorKey), Value(dir.file("no/such/dir/x.plist")));
}

TEST(PropertyListFileTest, TypedReadersAreAbsentForAnythingButTheirType) {
  TempDir dir;
  writePropertyListFile(Value(Dictionary{{"k", Value("v")}}), dir.file("dict.plist"), PropertyListFormat::XML, nullptr);
  writePropertyListFile(Value(Array{Value(1)}), dir.file("array.plist"), PropertyListFormat::Binary, nullptr);
  writePropertyListFile(Value("just a string"), dir.file("string.plist"), PropertyListFormat::XML, nullptr);
  writeText(dir.file("broken.plist"), "<plist version=\"1.0\"><dict><key>k</key>");
  writeText(dir.file("empty.plist"), "");
  std::filesystem::create_directory(dir.file("folder.plist"));

  EXPECT_TRUE(readDictionaryFile(dir.file("dict.plist")));
  EXPECT_TRUE(readArrayFile(dir.file("array.plist")));
  for (const char* name : {"array.plist", "string.plist", "broken.plist", "empty.plist", "folder.plist", "missing.plist"})
    EXPECT_FALSE(readDictionaryFile(dir.file(name))) << name;
  for (const char* name : {"dict.plist", "string.plist", "broken.plist", "empty.plist", "folder.plist", "missing.plist"})
    EXPECT_FALSE(readArrayFile(dir.file(name))) << name;

  Error error;
  EXPECT_FALSE(readPropertyListFile(dir.file("missing.plist"), &error));
  EXPECT_EQ(error.code(), kFileReadNoSuchFileError);
}

}  // namespace
}  // namespace ns
