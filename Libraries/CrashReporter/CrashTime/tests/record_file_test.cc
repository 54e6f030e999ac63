/*
 * Exercises the crash reporter's record files from writer to reader, one JSON object per line.
 * Each writing test opens a DVCRFile on a path of its own, calls the section, hash and array
 * writers in nesting order, closes it, and only then judges the bytes on disk. The judges are
 * independent where possible: Python's json module, sha1sum and sha256sum, and the kernel's
 * inotify reports, next to DVCRFileReadSections itself. Later tests hold the reader to its limits
 * on size, bad lines and deletion, and check the hex and digest helpers against fixed answers.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "Libraries/CrashReporter/CrashTime/DVCRBytes.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Libraries/CrashReporter/Support/DVCRRegularFile.h"
#include "Libraries/CrashReporter/tests/CrashReporterTest.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Json.h"

namespace dvcr_testing {
namespace {

// Supplies a second opinion on what was written: a writer and a reader that shared the same
// mistake would agree with each other, but not with Python.
class RecordFileTest : public CrashReporterTest {
 protected:
  // Each line of the file as Python's json reads it (strict UTF-8), printed
  // back compactly with sorted keys and non-ASCII escaped; "BAD" for a line
  // Python refuses.
  std::vector<std::string> linesAsPythonReadsThem(const std::string& file) {
    // The script splits on the newline byte before it decodes, so ill-formed UTF-8 spoils only its
    // own line. Blank lines print nothing, so positions in the result count non-empty lines.
    std::string script = path("read.py");
    writeAll(script,
             "import json, sys\n"
             "for line in open(sys.argv[1], 'rb').read().split(b'\\n'):\n"
             "    if not line: continue\n"
             "    try: print(json.dumps(json.loads(line.decode('utf-8')), sort_keys=True, separators=(',', ':')))\n"
             "    except Exception: print('BAD')\n");
    std::string out = run("python3 '" + script + "' '" + file + "'");
    std::vector<std::string> lines;
    size_t start = 0;
    // Text after the last newline would be dropped, which loses nothing here because Python's
    // print ends each line with one. If Python fails to start, the list comes out empty and the
    // comparison in the caller fails.
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(out.substr(start, end - start));
    return lines;
  }
};

TEST_F(RecordFileTest, EveryWriterFormReadsBackAsJsonLineByLine) {
  std::string file = path("forms.dvrecord");
  // Both modes must give the same bytes, so one set of expectations serves both. The append
  // argument is false, so the second pass truncates what the first one left in the same file.
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    DVCRFile out;
    ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), false, buffered));
    DVCRFileWriteSectionStart(&out, "numbers");
    DVCRFileWriteHashStart(&out);
    // The extremes matter because a reader or writer going through double would lose digits:
    // UINT64_MAX needs all 64 bits, a double keeps 53.
    DVCRFileWriteHashEntryUint64(&out, "max", UINT64_MAX);
    DVCRFileWriteHashEntryUint64(&out, "zero", 0);
    DVCRFileWriteHashEntryInt64(&out, "neg", -5);
    DVCRFileWriteHashEntryInt64(&out, "min", INT64_MIN);
    DVCRFileWriteHashEntryBoolean(&out, "t", true);
    DVCRFileWriteHashEntryBoolean(&out, "f", false);
    DVCRFileWriteHashEnd(&out);
    DVCRFileWriteSectionEnd(&out);

    DVCRFileWriteSectionStart(&out, "strings");
    DVCRFileWriteHashStart(&out);
    DVCRFileWriteHashEntryString(&out, "plain", "/usr/lib/libz.so.1");
    // A null C string still writes its key, with the JSON value null, and so does the hex form
    // below.
    DVCRFileWriteHashEntryString(&out, "missing", nullptr);
    DVCRFileWriteHashEntryNSString(&out, "ns", "queue.label");
    // An empty NSString entry is left out altogether, key included: the expected line below has no
    // "empty" key. This differs from the null C string above, which keeps its key.
    DVCRFileWriteHashEntryNSString(&out, "empty", "");
    DVCRFileWriteHashEntryHexEncodedString(&out, "hex", "ab");
    DVCRFileWriteHashEntryHexEncodedString(&out, "nohex", nullptr);
    // Writes the key alone, so that the next value, here a whole array, becomes its value. The
    // array mixes numbers, nulls, a nested array and a nested hash to check that commas are placed
    // rightly at each depth.
    DVCRFileWriteHashKey(&out, "list");
    DVCRFileWriteArrayStart(&out);
    DVCRFileWriteArrayEntryUint64(&out, 7);
    DVCRFileWriteArrayEntryString(&out, "s");
    DVCRFileWriteArrayEntryString(&out, nullptr);
    DVCRFileWriteArrayEntryHexEncodedString(&out, "z");
    DVCRFileWriteArrayEntryHexEncodedString(&out, nullptr);
    DVCRFileWriteArrayStart(&out);
    DVCRFileWriteArrayEntryHexEncodedString(&out, "k");
    DVCRFileWriteArrayEntryHexEncodedString(&out, "v");
    DVCRFileWriteArrayEnd(&out);
    DVCRFileWriteHashStart(&out);
    DVCRFileWriteHashEntryUint64(&out, "n", 1);
    DVCRFileWriteHashEnd(&out);
    DVCRFileWriteArrayEnd(&out);
    // Comes after two nested containers have closed: the comma before "after" must be written even
    // though the last token was a closing bracket.
    DVCRFileWriteHashEntryUint64(&out, "after", 2);
    DVCRFileWriteHashEnd(&out);
    DVCRFileWriteSectionEnd(&out);

    DVCRFileWriteSectionStart(&out, "bare");
    // The hex form adds no quotes, so 255 makes the line {"bare":ff}. Code that wants a readable
    // record has to pass false here or use a quoted hex writer.
    DVCRFileWriteUInt64(&out, 255, true);
    DVCRFileWriteSectionEnd(&out);
    uint64_t length = 0;
    // The length reported must include what was still buffered when close was called, hence the
    // comparison with the size on disk. Closing also resets fd to -1, which marks the struct as
    // closed.
    ASSERT_TRUE(DVCRFileCloseWithOffset(&out, &length));
    EXPECT_EQ(length, sizeOf(file));
    EXPECT_EQ(out.fd, -1);

    EXPECT_EQ(linesAsPythonReadsThem(file),
              (std::vector<std::string>{
                  R"({"numbers":{"f":false,"max":18446744073709551615,"min":-9223372036854775808,"neg":-5,"t":true,"zero":0}})",
                  R"({"strings":{"after":2,"hex":"6162","list":[7,"s",null,"7a",null,["6b","76"],{"n":1}],"missing":null,"nohex":null,"ns":"queue.label","plain":"/usr/lib/libz.so.1"}})",
                  // A bare unsigned in hex is no JSON number: the reader skips that line.
                  "BAD",
              }));
    // Python sorts keys and reprints numbers, which hides how they were written, so the raw text
    // is searched too for the exact digits and the comma that follows them.
    std::string text = readAll(file);
    EXPECT_NE(text.find("\"neg\":-5,"), std::string::npos);
    EXPECT_NE(text.find("\"max\":18446744073709551615,"), std::string::npos);
    // Three lines were written, but the reader gives two sections: the one with the bare ff does
    // not parse and is left out without failing the whole read.
    auto sections = DVCRFileReadSections(file.c_str(), false);
    ASSERT_TRUE(sections);
    EXPECT_EQ(sections->size(), 2u);
  }
}

// The bytes cover each way to go wrong: quotes, a backslash and control characters need escapes;
// FF can start no character; C3 A9 is a valid é; E2 82 is a three-byte character cut short; ED A0
// 80 would be a surrogate, which UTF-8 forbids. The replacements come out as one for FF, one for
// E2 82 and three for ED A0 80, since A0 may not follow ED and each of those bytes then stands
// alone.
TEST_F(RecordFileTest, PlainStringsKeepEveryByteInValidJson) {
  // Image paths, thread names and demangled symbols hold any byte.
  const std::string tricky = std::string("a\"b\\c\nd\te") + '\x01' + '\xFF' + "f" + "operator\"\"_x" + "\xC3\xA9" +
                             "\xE2\x82" + "g" + "\xED\xA0\x80";
  std::string file = path("strings.dvrecord");
  DVCRFile out;
  ASSERT_TRUE(DVCRFileInitWithPath(&out, file.c_str(), false));
  DVCRFileWriteSectionStart(&out, "thread");
  DVCRFileWriteHashStart(&out);
  DVCRFileWriteHashEntryString(&out, "name", tricky.c_str());
  DVCRFileWriteHashEntryNSString(&out, "label", std::string("nul\0inside", 10));
  DVCRFileWriteHashEntryHexEncodedString(&out, "hex", tricky.c_str());
  DVCRFileWriteHashEnd(&out);
  DVCRFileWriteSectionEnd(&out);
  ASSERT_TRUE(DVCRFileClose(&out));

  // Invalid bytes read back as U+FFFD, one per ill-formed sequence.
  EXPECT_EQ(linesAsPythonReadsThem(file),
            (std::vector<std::string>{
                R"({"thread":{"hex":")" + DVCRNSDataToNSString(ns::Data(tricky.begin(), tricky.end())) +
                R"(","label":"nul\u0000inside","name":"a\"b\\c\nd\te\u0001\ufffdfoperator\"\"_x\u00e9\ufffdg\ufffd\ufffd\ufffd"}})"}));

  auto sections = DVCRFileReadSections(file.c_str(), false);
  ASSERT_TRUE(sections && sections->size() == 1);
  const ns::Value* hex = (*sections)[0].find("thread")->find("hex");
  ASSERT_TRUE(hex && hex->isString());
  // The hex form gives back the very bytes, read by a second tool.
  std::string bytesFile = path("hex.bin");
  // Only hex digits stand between the shell's quotes, so none of the awkward bytes can upset the
  // command.
  run("python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' '" + *hex->asString() + "' > '" +
      bytesFile + "'");
  EXPECT_EQ(readAll(bytesFile), tricky);
  EXPECT_EQ(DVCRFileHexDecodeString(hex->asString()->c_str()), tricky);
}

TEST_F(RecordFileTest, KeyValueRecordReadsBackAsItsObject) {
  std::string file = path("kv.dvrecord");
  DVCRFile out;
  ASSERT_TRUE(DVCRFileInitWithPath(&out, file.c_str(), true));
  DVCRFileWriteSectionStart(&out, "kv");
  DVCRFileWriteHashStart(&out);
  DVCRFileWriteHashEntryHexEncodedString(&out, "key", "a");
  DVCRFileWriteHashEntryHexEncodedString(&out, "value", "b");
  DVCRFileWriteHashEnd(&out);
  DVCRFileWriteSectionEnd(&out);
  ASSERT_TRUE(DVCRFileClose(&out));
  // Pins the exact layout: section start opens the outer object and its key, section end closes it
  // and adds the newline, and hash entries keep the order of the calls. "a" is byte 0x61, so its
  // hex form is "61".
  EXPECT_EQ(readAll(file), "{\"kv\":{\"key\":\"61\",\"value\":\"62\"}}\n");
  auto sections = DVCRFileReadSections(file.c_str(), false);
  ASSERT_TRUE(sections);
  EXPECT_EQ(*sections, std::vector<ns::Value>{*ns::jsonObjectFromString(R"({"kv":{"key":"61","value":"62"}})", nullptr)});
}

TEST_F(RecordFileTest, HexDigitsGoOutSixteenBytesAtATime) {
  // Each byte gives two digits, so a full chunk is 32 characters. 33 bytes go out as 16, 16 and 1,
  // that is 32, 32 and 2 characters; with no bytes the callback is not called at all.
  struct Case {
    size_t bytes;
    std::vector<size_t> chunks;
  } cases[] = {{0, {}}, {1, {2}}, {16, {32}}, {17, {32, 2}}, {33, {32, 32, 2}}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.bytes, 0xAB);
    std::vector<size_t> chunks;
    // The callback reaches the vector through the context pointer instead of a capture, and
    // records only the length of each chunk.
    DVCRHexEncodeInChunks(
        bytes.data(), bytes.size(),
        [](void* context, const char*, size_t length) { static_cast<std::vector<size_t>*>(context)->push_back(length); },
        &chunks);
    EXPECT_EQ(chunks, c.chunks) << c.bytes << " bytes";
  }
}

TEST_F(RecordFileTest, BufferedWritesReachTheFileIn999ByteRuns) {
  std::string file = path("buffered.dvrecord");
  // One byte at a time: the file grows only when a full run is flushed.
  DVCRFile out;
  ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), false, true));
  std::vector<uint64_t> sizesSeen;
  for (int i = 0; i < 2500; ++i) {
    DVCRFileWriteString(&out, "x", 1);
    // Records a size only when it differs from the last one seen, so the 2500 steps shrink to the
    // list of flush points. The leading 0 shows that the first byte stayed in the buffer.
    if (sizesSeen.empty() || sizesSeen.back() != sizeOf(file)) sizesSeen.push_back(sizeOf(file));
  }
  ASSERT_TRUE(DVCRFileClose(&out));
  sizesSeen.push_back(sizeOf(file));
  EXPECT_EQ(sizesSeen, (std::vector<uint64_t>{0, 999, 1998, 2500}));  // 999, 999, then 502 at close

  // One run of 2500 bytes: the same split.
  ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), false, true));
  std::string run(2500, 'y');
  DVCRFileWriteString(&out, run.data(), run.size());
  EXPECT_EQ(sizeOf(file), 1998u);
  // 2500 bytes less two full runs of 999 leaves 502 waiting in the buffer. They reach the file
  // only at close, so a caller that skips the close loses them.
  EXPECT_EQ(out.writeBufferLength, 502u);
  ASSERT_TRUE(DVCRFileClose(&out));
  EXPECT_EQ(readAll(file), run);
}

// A buffer lent by the caller (the binary-images record's, in the crash
// context): a record's tokens gather there and reach the file as one run
// when the caller flushes at the line's end; closing leaves it to its owner.
TEST_F(RecordFileTest, ALentBufferGathersARecordIntoOneRun) {
  std::string file = path("lent.dvrecord");
  // Both rounds lend the same array, so it must still be usable after the first close. It has to
  // outlive the open file, which keeps writing into it.
  static char buffer[kDVCRFileWriteBufferSize];
  // Round 0 starts the file afresh and round 1 appends. The line is 75 bytes long, so "before" is
  // 0 and then 75, and the file ends at 150.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    DVCRFile out;
    ASSERT_TRUE(DVCRFileInitWithPathModeBuffer(&out, file.c_str(), round > 0, buffer));
    const uint64_t before = sizeOf(file);
    DVCRFileWriteSectionStart(&out, "load");
    DVCRFileWriteHashStart(&out);
    DVCRFileWriteHashEntryString(&out, "path", "/usr/lib/libz.so.1");
    DVCRFileWriteHashEntryUint64(&out, "base", 140737488355328u);
    DVCRFileWriteHashEntryUint64(&out, "size", 94208);
    DVCRFileWriteHashEnd(&out);
    DVCRFileWriteSectionEnd(&out);
    // Holds only while the record fits in the lent buffer; a longer one could not be held back
    // whole.
    EXPECT_EQ(sizeOf(file), before) << "nothing written before the line is whole";
    ASSERT_TRUE(DVCRFileFlushWriteBuffer(&out));
    const std::string line = "{\"load\":{\"path\":\"/usr/lib/libz.so.1\",\"base\":140737488355328,\"size\":94208}}\n";
    EXPECT_EQ(readAll(file).substr(before), line);
    ASSERT_TRUE(DVCRFileClose(&out));
    // Closing after the flush must add nothing: a buffer not emptied by the flush would write the
    // line a second time.
    EXPECT_EQ(sizeOf(file), before + line.size());
  }
}

TEST_F(RecordFileTest, AppendingCountsTheBytesAlreadyThere) {
  std::string file = path("append.dvrecord");
  writeAll(file, "{\"a\":1}\n");
  DVCRFile out;
  ASSERT_TRUE(DVCRFileInitWithPath(&out, file.c_str(), true));
  // The count starts at the existing size, 8 bytes for {"a":1} and its newline. The new line adds
  // 8 more, so the length given at close is the whole file's 16, not just what this opening wrote.
  EXPECT_EQ(out.writtenLength, 8u);
  DVCRFileWriteSectionStart(&out, "b");
  DVCRFileWriteUInt64(&out, 2, false);
  DVCRFileWriteSectionEnd(&out);
  uint64_t length = 0;
  ASSERT_TRUE(DVCRFileCloseWithOffset(&out, &length));
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(readAll(file), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_FALSE(DVCRFileClose(&out)) << "closed already";

  // Truncating starts afresh.
  ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), false, false));
  EXPECT_EQ(out.writtenLength, 0u);
  ASSERT_TRUE(DVCRFileClose(&out));
  EXPECT_EQ(sizeOf(file), 0u);
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  const mode_t mask = ::umask(0);  // read by setting it, then set back
  ::umask(mask);
  // The file is created with mode 0644 and the process's mask takes bits away: a mask of 022
  // leaves 0644, one of 077 leaves 0600. Comparing with the mask keeps the test independent of the
  // machine's setting.
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~static_cast<unsigned>(mask));
}

// A record carries no protection class however it is opened, written
// afresh or appended to, and one marked otherwise before loses that mark:
// the next launch may read it before the device is first unlocked.
TEST_F(RecordFileTest, ARecordCarriesNoProtectionClassHoweverItIsOpened) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "appended to" : "written afresh");
    // Each mode has its own file, so the first opening creates it in both cases and the second
    // finds it there already, with the other mark set in between. Setting the mark only on
    // creation would fail the second check.
    const std::string file = path(append ? "appended.dvrecord" : "afresh.dvrecord");
    DVCRFile out;
    ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), append, false));
    ASSERT_TRUE(DVCRFileClose(&out));
    EXPECT_EQ(protectionMark(file), "NSFileProtectionNone") << "a new file";
    ASSERT_TRUE(ns::setFileProtectionAt(file, ns::kFileProtectionComplete));
    ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), append, false));
    ASSERT_TRUE(DVCRFileClose(&out));
    EXPECT_EQ(protectionMark(file), "NSFileProtectionNone") << "a file marked otherwise";
  }
}

TEST_F(RecordFileTest, OpeningRefusesWhatItCannotUse) {
  DVCRFile out;
  EXPECT_FALSE(DVCRFileInitWithPathMode(nullptr, "x", true, false));
  EXPECT_FALSE(DVCRFileInitWithPathMode(&out, nullptr, true, false));
  // The parent folder does not exist, so opening fails even though append mode would create the
  // file itself.
  EXPECT_FALSE(DVCRFileInitWithPathMode(&out, path("missing/dir/file").c_str(), true, true));
  EXPECT_FALSE(DVCRFileIsOpen(&out));
  // A failed opening in buffered mode must leave no buffer attached, and a write to the unopened
  // struct returns false instead of going to some descriptor.
  EXPECT_EQ(out.writeBuffer, nullptr);
  EXPECT_FALSE(DVCRFileWriteString(&out, "x", 1));
}

TEST_F(RecordFileTest, NumbersAreWrittenByHand) {
  // INT64_MIN is the case to watch: its magnitude does not fit in an int64_t, so code that negates
  // the value before printing digits would overflow.
  struct Case {
    int64_t value;
    const char* text;
  } signedCases[] = {{-5, "-5"}, {0, "0"}, {42, "42"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
  // Hex output is lowercase, with no 0x in front and no leading zeros; zero itself still gives one
  // digit.
  struct UCase {
    uint64_t value;
    bool hex;
    const char* text;
  } unsignedCases[] = {{UINT64_MAX, false, "18446744073709551615"}, {UINT64_MAX, true, "ffffffffffffffff"},
                       {0, true, "0"}, {0x7fa0, true, "7fa0"}, {10, false, "10"}};
  std::string file = path("numbers.txt");
  for (const auto& c : signedCases) {
    DVCRFile out;
    ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), false, false));
    DVCRFileWriteInt64(&out, c.value);
    ASSERT_TRUE(DVCRFileClose(&out));
    EXPECT_EQ(readAll(file), c.text);
    // Opens without O_CREAT, relying on the file written just above, and empties it, so that the
    // second comparison sees only what the descriptor form wrote.
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_TRUE(DVCRFileFDWriteInt64(fd, c.value));
    ::close(fd);
    EXPECT_EQ(readAll(file), c.text);
  }
  for (const auto& c : unsignedCases) {
    DVCRFile out;
    ASSERT_TRUE(DVCRFileInitWithPathMode(&out, file.c_str(), false, true));
    DVCRFileWriteUInt64(&out, c.value, c.hex);
    ASSERT_TRUE(DVCRFileClose(&out));
    EXPECT_EQ(readAll(file), c.text);
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_TRUE(DVCRFileFDWriteUInt64(fd, c.value, c.hex));
    ::close(fd);
    EXPECT_EQ(readAll(file), c.text);
  }
}

TEST_F(RecordFileTest, WriteLoopContinuesAfterShortWritesAndStopsOnFailure) {
  struct Writer {
    std::vector<long> answers;  // per call; the bytes asked when the list is used up
    size_t calls = 0;
    std::string received;
  };
  auto write = [](void* context, const void* bytes, size_t length) -> long {
    auto* w = static_cast<Writer*>(context);
    // Plays back the scripted answers, then accepts everything asked. With {3, 3} and ten bytes
    // the calls take 3, 3 and the remaining 4, hence three calls.
    long answer = w->calls < w->answers.size() ? w->answers[w->calls] : static_cast<long>(length);
    ++w->calls;
    // Copies only when the answer is possible: the scripted 11 for ten bytes would otherwise read
    // past the end of the text.
    if (answer > 0 && static_cast<size_t>(answer) <= length) w->received.append(static_cast<const char*>(bytes), answer);
    return answer;
  };
  struct Case {
    std::vector<long> answers;
    bool ok;
    size_t calls;
  } cases[] = {
      {{}, true, 1},
      {{3, 3}, true, 3},   // short writes continue with the rest
      {{0}, false, 1},     // nothing written
      {{-1}, false, 1},    // failed
      {{11}, false, 1},    // more than asked
      {std::vector<long>(60, 0 + 1), false, 50},  // never done within 50 calls
  };
  for (const auto& c : cases) {
    Writer writer;
    writer.answers = c.answers;
    // The case of 60 one-byte answers needs a longer text. Ten letters would be done after 10
    // calls, while 100 are still half unwritten when the loop gives up at 50.
    std::string text = c.answers.size() == 60 ? std::string(100, 'q') : "abcdefghij";
    EXPECT_EQ(DVCRFileLoopWithWriteBlock(text.data(), text.size(), write, &writer), c.ok);
    EXPECT_EQ(writer.calls, c.calls);
    if (c.ok) {
      EXPECT_EQ(writer.received, text);
    }
  }
}

TEST_F(RecordFileTest, ReaderSkipsOnlyTheBadLines) {
  std::string file = path("cut.dvrecord");
  // A line cut mid-character by a crash, an odd byte in a middle line, a
  // line that is JSON but no object: each costs only itself.
  writeAll(file, std::string("{\"a\":1}\n") + "{\"b\":\"\xFF\"}\n" + "[1,2]\n" + "{\"c\":\"caf\xC3\xA9\"}\n" +
                     "\n{\"d\":\"caf\xC3");
  auto sections = DVCRFileReadSections(file.c_str(), true);
  ASSERT_TRUE(sections);
  // Only the "a" and "c" lines survive. The last line has no newline and ends inside a character,
  // and the blank line before it counts as nothing.
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ((*sections)[0], *ns::jsonObjectFromString(R"({"a":1})", nullptr));
  EXPECT_EQ((*sections)[1], *ns::jsonObjectFromString("{\"c\":\"caf\xC3\xA9\"}", nullptr));
  EXPECT_TRUE(ns::FileManager::defaultManager().fileExists(file)) << "a readable file is never deleted";

  // The transform replaces each section, or drops it.
  sections = DVCRFileReadSections(file.c_str(), false, [](const ns::Value& section) -> std::optional<ns::Value> {
    // The "a" section is dropped and "c" becomes a plain string, so one element remains. The
    // result need not be an object: that demand is made of the line read, not of what the
    // transform returns.
    if (section.find("a")) return std::nullopt;
    return ns::Value("kept");
  });
  ASSERT_TRUE(sections);
  EXPECT_EQ(*sections, std::vector<ns::Value>{ns::Value("kept")});
}

TEST_F(RecordFileTest, UnreadableFilesGiveNothingAndAreDeletedWhenAsked) {
  auto& files = ns::FileManager::defaultManager();
  EXPECT_FALSE(DVCRFileReadSections(nullptr, true));
  EXPECT_FALSE(DVCRFileReadSections(path("none.dvrecord").c_str(), true));
  // A directory serves as a path that exists but cannot be read as a file. Taking away permissions
  // would not do, since root reads such files anyway.
  std::string unreadable = path("dir.dvrecord");
  ASSERT_TRUE(files.createDirectory(unreadable, true));
  EXPECT_FALSE(DVCRFileReadSections(unreadable.c_str(), false));
  EXPECT_TRUE(files.fileExists(unreadable));
  EXPECT_FALSE(DVCRFileReadSections(unreadable.c_str(), true));
  EXPECT_FALSE(files.fileExists(unreadable));
  // An empty file reads as no sections.
  writeAll(path("empty.dvrecord"), "");
  auto sections = DVCRFileReadSections(path("empty.dvrecord").c_str(), false);
  // An empty file gives a result holding an empty list, unlike the unreadable paths above, which
  // give no result. Callers can tell "no records" from "could not read".
  ASSERT_TRUE(sections);
  EXPECT_TRUE(sections->empty());
}

// A record larger than its kind is ever written is removed unread, at the
// reader of its lines and at the upload's reader of its bytes; one at its
// bound is read.
TEST_F(RecordFileTest, ARecordLargerThanItsKindIsRemovedUnread) {
  auto& files = ns::FileManager::defaultManager();
  const std::string line = "{\"identity\":{\"session_id\":\"s\"}}\n";
  struct Case {
    const char* name;
    uint64_t bound;
  } cases[] = {{"metadata.dvrecord", uint64_t(64) << 10}, {"signal.dvrecord", uint64_t(16) << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DVCRRecordFileLimit(path(c.name)), c.bound);
    // Padding brings the text to exactly the bound. The first line is 32 bytes, so for the
    // 65,536-byte bound 65,503 spaces and a newline follow; that second line is blank and adds no
    // section.
    std::string text = line + std::string(c.bound - line.size() - 1, ' ') + "\n";
    writeAll(path(c.name), text);
    auto sections = DVCRFileReadSections(path(c.name).c_str(), false);
    ASSERT_TRUE(sections);
    EXPECT_EQ(sections->size(), 1u);
    ns::Error error;
    EXPECT_EQ(DVCRContentsOfRegularFile(path(c.name), c.bound, &error).value_or(ns::Data{}).size(), c.bound);
    text += " ";
    writeAll(path(c.name), text);
    const int descriptors = openDescriptorCount();
    // Has to come before the section reader: this function refuses the file but leaves it in
    // place, while DVCRFileReadSections removes it, even with its delete argument false.
    EXPECT_FALSE(DVCRContentsOfRegularFile(path(c.name), c.bound, &error));
    EXPECT_EQ(error.code(), EFBIG);
    EXPECT_EQ(openDescriptorCount(), descriptors) << "the file refused is closed";
    EXPECT_TRUE(files.fileExists(path(c.name)));
    EXPECT_FALSE(DVCRFileReadSections(path(c.name).c_str(), false));
    EXPECT_FALSE(files.fileExists(path(c.name)));
  }
}

// The metadata bound goes by the file's name alone: a bare name, and not a
// name that merely contains it or a folder of that name.
TEST_F(RecordFileTest, OnlyTheMetadataRecordsOwnNameTakesItsBound) {
  // The near misses each catch a different shortcut: "xmetadata" would pass a plain ends-with
  // test, "etadata" is one letter short, and the folder case would pass a search through the whole
  // path.
  const struct {
    std::string path;
    uint64_t bound;
  } cases[] = {
      {"metadata.dvrecord", kDVCRMetadataRecordLimit},
      {"/reports/r1/metadata.dvrecord", kDVCRMetadataRecordLimit},
      {"/reports/r1/xmetadata.dvrecord", kDVCRRecordFileLimit},
      {"/reports/r1/etadata.dvrecord", kDVCRRecordFileLimit},
      {"/reports/metadata.dvrecord/signal.dvrecord", kDVCRRecordFileLimit},
      {"signal.dvrecord", kDVCRRecordFileLimit},
  };
  for (const auto& c : cases) EXPECT_EQ(DVCRRecordFileLimit(c.path), c.bound) << c.path;
}

// A file larger than the bound is refused without one byte of it read (the
// kernel reports every read of a watched file), and one that holds more
// than its size said when it was opened, as a file still being written
// does, is held to the bound as it is read: /proc's files say size 0.
TEST_F(RecordFileTest, AFileOverTheBoundIsRefusedUnreadAndOneGrownWhileReadIsRefusedToo) {
  const std::string file = path("large.dvrecord");
  writeAll(file, std::string(100, 'x'));
  // Non-blocking, so that reading the watch when nothing was reported returns at once with EAGAIN
  // instead of hanging the test.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_ACCESS), 0);
  ns::Error error;
  EXPECT_FALSE(DVCRContentsOfRegularFile(file, 99, &error));
  EXPECT_EQ(error.code(), EFBIG);
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the file was read";
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(DVCRContentsOfRegularFile(file, 100, &error).value_or(ns::Data{}).size(), 100u);
  // Shows that the watch does report reads, without which the silence after the refusal would
  // prove nothing. It also fixes the bound as inclusive: 100 bytes pass at 100 and fail at 99.
  EXPECT_GT(::read(watch, events, sizeof events), 0) << "a read is seen";
  ::close(watch);

  const std::string status = "/proc/self/status";
  ASSERT_GT(readAll(status).size(), 64u);
  const int descriptors = openDescriptorCount();
  // Clears the EFBIG left by the first refusal, so the check below can pass only on a code set by
  // this call.
  error = ns::Error();
  EXPECT_FALSE(DVCRContentsOfRegularFile(status, 64, &error));
  EXPECT_EQ(error.code(), EFBIG);
  EXPECT_EQ(openDescriptorCount(), descriptors) << "the file refused is closed";
}

class RecordFileReaderLogTest : public CrashContextTest {};

// What the reader refuses is said in the crash reporter's own log.
TEST_F(RecordFileReaderLogTest, RefusalsAreSaidInTheInternalLog) {
  buildContext();
  const std::string missing = path("none.dvrecord");
  EXPECT_FALSE(DVCRFileReadSections(nullptr, false));
  EXPECT_FALSE(DVCRFileReadSections(missing.c_str(), false));
  // Source positions in the log are replaced by N, so edits to the reader do not break the test.
  // The whole log is compared: a null path is an error, a missing file only a warning, and nothing
  // else may be logged.
  EXPECT_EQ(std::regex_replace(sdkLog(), std::regex(":[0-9]+\\]"), ":N]"),
            "ERROR [DVCRFileReadSections:N] Error: input path is invalid\n"
            "WARN  [DVCRFileReadSections:N] Unable to read file " +
                missing + "\n");
}

TEST_F(RecordFileTest, HexDecodingStopsAtTheFirstBadPair) {
  // "6a7k" gives "j" for 6a and stops at 7k; "616" gives "a" and drops the odd digit; "zz61" stops
  // at once, so its valid second pair is not used. The last case states its length because its
  // first byte is NUL.
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {{"6a7k", "j"}, {"", ""}, {"6A6b", "jk"}, {"6", ""}, {"616", "a"}, {"zz61", ""}, {"00ff", std::string("\0\xFF", 2)}};
  for (const auto& c : cases) EXPECT_EQ(DVCRFileHexDecodeString(c.text), c.bytes) << c.text;
  // Null gives no value at all, whereas empty or wholly bad text gives an empty string.
  EXPECT_FALSE(DVCRFileHexDecodeString(nullptr));
}

TEST_F(RecordFileTest, DigestsMatchTheSystemTools) {
  // The inputs cover no data, a short text, bytes with a NUL inside, and a length of many 64-byte
  // hash blocks that ends partway through one.
  std::vector<std::string> inputs = {"", "abc", std::string("\0\xFF\n binary", 10), std::string(100000, 'z')};
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string file = path("digest" + std::to_string(i));
    writeAll(file, inputs[i]);
    ns::Data data(inputs[i].begin(), inputs[i].end());
    EXPECT_EQ(DVCRHashNSData(data) + "\n", run("sha1sum < '" + file + "' | cut -d' ' -f1"));
    EXPECT_EQ(DVCR256HashNSData(data) + "\n", run("sha256sum < '" + file + "' | cut -d' ' -f1"));
    EXPECT_EQ(DVCRHashBytes(inputs[i].data(), inputs[i].size()), DVCRHashNSData(data));
    EXPECT_EQ(DVCR256HashBytes(inputs[i].data(), inputs[i].size()), DVCR256HashNSData(data));
  }
}

TEST_F(RecordFileTest, HexOfBytes) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  char out[2 * sizeof bytes + 1];
  // Filling the buffer first makes a missing terminator show up, since the ninth byte would
  // otherwise happen to be anything.
  memset(out, 'x', sizeof out);
  DVCRSafeHexToString(bytes, sizeof bytes, out);
  EXPECT_STREQ(out, "000fa5ff");
  EXPECT_EQ(DVCRNSDataToNSString(ns::Data(bytes, bytes + sizeof bytes)), "000fa5ff");
  char pair[2];
  DVCRHexFromByte(0xc3, pair);
  EXPECT_EQ(std::string(pair, 2), "c3");

  size_t calls = 0;
  DVCREnumerateByteRangesOfNSDataUsingBlock(ns::Data(bytes, bytes + 4), [&](const uint8_t* at, size_t offset,
                                                                             size_t length, bool*) {
    ++calls;
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(at[2], 0xa5);
  });
  // The checks inside the callback prove nothing if it is not run, so the count is what shows that
  // the four bytes came as one range.
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace dvcr_testing
