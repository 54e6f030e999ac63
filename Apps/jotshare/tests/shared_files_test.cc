// A file shared by name is handed over as its text, as the same text on
// standard input is, or refused with the reason when it is larger than a
// note can come from; never handed over as its path. However the share
// ends without handing over, that is said once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Extension/ActionItemText.h"

namespace jotshare {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::DeviceDirectory;
using quillbox::testing::readWholeFile;
using quillbox::testing::shellQuoted;
using quillbox::testing::TypedProgram;

const std::string kJotshare = QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare";

// The texts of the packages handed over on `device`, each as its RTF.
std::vector<std::string> handedOver(const std::string& device) {
  std::vector<std::string> packages;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(device, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() == "TXT.rtf") packages.push_back(readWholeFile(it->path().string()));
  }
  return packages;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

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
