// A file shared by name is handed over as its text, as the same text on
// standard input is, or refused with the reason when it is larger than a
// note can come from; never handed over as its path. However the share
// ends without handing over, that is said once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/jotshare/tests/SocketFile.h"
#include "Apps/jotshare/tests/HandedOver.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Extension/ActionItemText.h"

namespace jotshare {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::DeviceDirectory;
using testing::count;
using testing::handedOver;
using quillbox::testing::readWholeFile;
using quillbox::testing::runProgram;
using quillbox::testing::shellQuoted;
using quillbox::testing::TypedProgram;

const std::string kJotshare = QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare";

TEST(SharedFilesTest, AFileIsHandedOverAsItsTextOrRefusedWhenNoNoteCouldHoldIt) {
  DeviceDirectory scratch;
  const std::string text = scratch.path("long.txt"), huge = scratch.path("huge.txt");
  {
    std::ofstream out(text);
    for (int line = 0; line < 100000; ++line) out << "line " << line << " of a text longer than two megabytes\n";
    out << "the end of the shared file";
  }
  ASSERT_GT(fs::file_size(text), size_t(3) << 20);
  std::ofstream(huge).flush();
  fs::resize_file(huge, ActionItemText::kMaxSharedFileBytes + 1);  // its bytes never written
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"over two megabytes", text, 0, "Handed over to Quillbox."},
      {"larger than a note comes from", huge, 1,
       "! This text cannot be shared: The text is too large for a note, which holds up to 32 MB.\n"
       "Nothing was handed over.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceDirectory device;
    const std::string output = device.path() + ".output";
    std::string command = shellQuoted(kJotshare) + " --device " + shellQuoted(device.path()) + " --file " +
                          shellQuoted(c.file) + " --yes </dev/null >" + shellQuoted(output) + " 2>&1";
    int status = std::system(command.c_str());
    std::string said = readWholeFile(output);
    std::remove(output.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << "\n" << said.substr(0, 2000);
    EXPECT_NE(said.find(c.said), std::string::npos) << said.substr(said.size() - std::min<size_t>(said.size(), 2000));
    EXPECT_EQ(said.find("no bar button"), std::string::npos);
    auto packages = handedOver(device.path());
    ASSERT_EQ(packages.size(), c.status == 0 ? 1u : 0u);
    if (c.status != 0) continue;
    EXPECT_NE(packages[0].find("the end of the shared file"), std::string::npos);
    EXPECT_EQ(packages[0].find("file:"), std::string::npos);
  }
}

struct Shared {
  int status = -1;
  std::string said;
};

// Jotshare run on `device` with `arguments`, `input` on standard input.
Shared share(const std::string& device, const std::string& arguments, const std::string& input) {
  const std::string inputPath = device + ".input", output = device + ".output";
  std::ofstream(inputPath, std::ios::binary) << input;
  std::string command = shellQuoted(kJotshare) + " --device " + shellQuoted(device) + " " + arguments + " --yes <" +
                        shellQuoted(inputPath) + " >" + shellQuoted(output) + " 2>&1";
  int status = std::system(command.c_str());
  Shared shared{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readWholeFile(output)};
  std::remove(inputPath.c_str());
  std::remove(output.c_str());
  return shared;
}

// Whatever a file is named, and whatever way it comes, its text is told
// from what it holds: UTF-8, UTF-16 (marked or not), Latin-1 or RTF arrive
// in Quillbox as their text, never as the file's path nor garbled.
TEST(SharedFilesTest, FilesAndStandardInputAreSharedAsTheTextTheyHold) {
  DeviceDirectory device, files;
  auto utf16 = [](const std::string& ascii, bool bigEndian, bool marked) {
    std::string out = marked ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  // Unmarked little-endian UTF-16 of any characters.
  auto unmarked = [](const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += std::string{char(c & 0xFF), char(c >> 8)};
    return out;
  };
  struct Case {
    const char* file;  // shared with --file under this name; empty: on standard input
    std::string bytes;
    const char* text;  // the note's first line in Quillbox
  };
  const Case cases[] = {
      {"list.md", "Milk and bread\n- eggs\n", "Milk and bread"},
      {"no extension", "Call the plumber", "Call the plumber"},
      {"latin.txt", "Latin file caf\xE9 cr\xE8me", "Latin file caf\u00e9 cr\u00e8me"},
      {"", "Latin input caf\xE9 cr\xE8me\n", "Latin input caf\u00e9 cr\u00e8me"},
      {"marked", utf16("Marked little-endian", false, true), "Marked little-endian"},
      {"", utf16("Marked big-endian input", true, true), "Marked big-endian input"},
      {"unmarked.txt", utf16("Unmarked big-endian", true, false), "Unmarked big-endian"},
      // Mostly Latin is enough: one letter of another script does not make it binary.
      {"cyrillic.txt", unmarked(u"Unmarked with \u0416"), "Unmarked with \u0416"},
      {"utf8.txt", "UTF-8 file caf\xC3\xA9 \xD0\x96\xD1\x83\xD0\xBA \xE2\x82\xAC", "UTF-8 file caf\u00e9 \u0416\u0443\u043a \u20ac"},
      // An overlong sequence is no UTF-8 ("/" spelt in two bytes): its bytes are Latin letters.
      {"overlong.txt", "Overlong caf\xC0\xAF", "Overlong caf\u00c0\u00af"},
      {"", "{\\rtf1 Rich input {\\b bold}}", "Rich input bold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string arguments;
    if (*c.file) {
      std::ofstream(files.path(c.file), std::ios::binary) << c.bytes;
      arguments = "--file " + shellQuoted(files.path(c.file));
    }
    Shared shared = share(device.path(), arguments, *c.file ? "" : c.bytes);
    EXPECT_EQ(shared.status, 0) << shared.said;
    EXPECT_NE(shared.said.find("Handed over to Quillbox."), std::string::npos) << shared.said;
  }
  std::string script;
  for (const auto& c : cases) script += std::string("expect ") + c.text + "\n";
  script += "expect-not file:\nexpect-not \ufffd\nquit\n";
  auto run = runProgram(device.path(), script);
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// What is no text, by name or on standard input, is refused with the
// reason and status 1, and nothing is handed over.
TEST(SharedFilesTest, WhatIsNoTextIsRefusedWithTheReason) {
  DeviceDirectory files;
  static const char kPicture[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0";
  const std::string picture(kPicture, sizeof kPicture - 1);  // its NULs and all, nothing past it
  std::ofstream(files.path("photo.png"), std::ios::binary) << picture;
  std::ofstream(files.path("photo.txt"), std::ios::binary) << picture;
  std::filesystem::create_directory(files.path("folder"));
  ASSERT_EQ(::mkfifo(files.path("pipe.txt").c_str(), 0600), 0);
  ASSERT_TRUE(jotshare::testing::makeSocketFile(files.path("socket.txt"), files.path() + ".socket"));
  const std::string notText = " isn\u2019t text, so it can\u2019t be shared as a note.";
  const std::string notRegular = "\u201d couldn\u2019t be opened because it isn\u2019t a regular file.";
  struct Case {
    std::string arguments;
    std::string input;
    std::string reason;
  };
  const Case cases[] = {
      {"--file " + shellQuoted(files.path("photo.png")), "", "The file \u201cphoto.png\u201d" + notText},
      {"--file " + shellQuoted(files.path("photo.txt")), "", "The file \u201cphoto.txt\u201d" + notText},
      {"", picture, "Standard input" + notText},
      {"--file " + shellQuoted(files.path("folder")), "", "The folder \u201cfolder\u201d" + notText},
      {"--file " + shellQuoted(files.path("pipe.txt")), "", "The file \u201cpipe.txt" + notRegular},
      {"--file " + shellQuoted(files.path("socket.txt")), "", "The file \u201csocket.txt" + notRegular},
      {"--file /dev/null", "", "The file \u201cnull" + notRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    DeviceDirectory device;
    Shared shared = share(device.path(), c.arguments, c.input);
    EXPECT_EQ(shared.status, 1) << shared.said;
    EXPECT_NE(shared.said.find(c.reason), std::string::npos) << shared.said;
    EXPECT_NE(shared.said.find("Nothing was handed over."), std::string::npos) << shared.said;
    EXPECT_TRUE(handedOver(device.path()).empty());
  }
}

// At a terminal, Ctrl+D ends the share without handing anything over, and
// says so once.
TEST(SharedFilesTest, CtrlDEndsTheShareSayingOnceThatNothingWasHandedOver) {
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  DeviceDirectory device;
  const std::string file = device.path() + ".shared.txt";
  std::ofstream(file) << "Milk, eggs";
  TypedProgram program(device.path(), {"--file", file}, {}, TypedProgram::Connection::Terminal, kJotshare);
  ASSERT_TRUE(program.readUntil("(help lists the commands)")) << program.output() << program.errors();
  ASSERT_TRUE(program.readUntil("> "));
  program.type("\x04");
  auto run = program.wait();
  std::remove(file.c_str());
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_EQ(count(run.output, "othing was handed over"), 1u) << run.output;
  EXPECT_TRUE(handedOver(device.path()).empty());
}

}  // namespace
}  // namespace jotshare
