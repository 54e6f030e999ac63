// The share sheet's Print, through the real program with stand-ins for the
// machine's print commands first on PATH (nothing is printed for real): a
// machine with a default printer gets the note as a PDF through lp; one
// without keeps the PDF in ~/Downloads and says where. The PDFs are read
// back by the test, as a second reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::readWholeFile;

// What a reader of the PDF finds: its pages, and the pictures on them.
struct PdfRead {
  bool wellFormed = false;  // a PDF header and end
  int pages = 0;
  int images = 0;
};

PdfRead readPdf(const std::string& path) {
  const std::string bytes = readWholeFile(path);
  PdfRead read;
  read.wellFormed = bytes.rfind("%PDF-1.", 0) == 0 && bytes.find("%%EOF", bytes.size() > 16 ? bytes.size() - 16 : 0) !=
                                                          std::string::npos;
  const std::regex page("/Type\\s*/Page\\b(?!s)"), image("/Subtype\\s*/Image\\b");
  read.pages = int(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), page), std::sregex_iterator()));
  read.images = int(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), image), std::sregex_iterator()));
  return read;
}

void writeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

class HostPrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "PATH"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    ::setenv("HOME", home_.path().c_str(), 1);
    fs::create_directories(tools_.path());
    ::setenv("PATH", (tools_.path() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // lpstat answers `lpstatSays` with `lpstatStatus`; lp keeps its words, one
  // a line, and a copy of the file it was given, then answers `lpSays`.
  void standIns(const std::string& lpstatSays, int lpstatStatus, const std::string& lpSays, int lpStatus) {
    writeScript(tools_.path("lpstat"), "printf '%s\\n' '" + lpstatSays + "'\nexit " + std::to_string(lpstatStatus) + "\n");
    writeScript(tools_.path("lp"), "for word in \"$@\"; do printf '%s\\n' \"$word\" >> '" + lpWords() +
                                       "'; last=\"$word\"; done\n/bin/cp \"$last\" '" + printed() +
                                       "'\nprintf '%s\\n' '" + lpSays + "'\nexit " + std::to_string(lpStatus) + "\n");
  }
  std::string lpWords() { return tools_.path("lp-words"); }
  std::string printed() { return tools_.path("printed.pdf"); }
  std::string downloads(const std::string& name) { return home_.path("Downloads/" + name); }

  DeviceDirectory device_, home_, tools_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

const char* const kShoppingNote = "tap +\ntype Shopping list\\nmilk\\nbread\ntap Done\n";

TEST_F(HostPrintingTest, ANoteGoesToTheDefaultPrinterThroughLp) {
  standIns("system default destination: Office", 0, "request id is Office-7 (1 file(s))", 0);
  auto run = testing::runProgram(device_.path(), std::string(kShoppingNote) + "tap Share\ntap Print\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("Sent \u201cShopping list\u201d to the printer Office: request id is Office-7 (1 file(s))."),
            std::string::npos)
      << run.output;
  // Words as lp takes them; the file is named after them.
  const std::string words = readWholeFile(lpWords());
  EXPECT_EQ(words.rfind("-d\nOffice\n-t\nShopping list\n--\n", 0), 0u) << words;
  PdfRead pdf = readPdf(printed());
  EXPECT_TRUE(pdf.wellFormed);
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_EQ(pdf.images, 1);
  // The copy handed to lp is gone, and nothing was kept in Downloads.
  const std::string handed = words.substr(words.rfind("--\n") + 3, words.size() - words.rfind("--\n") - 4);
  EXPECT_FALSE(fs::exists(handed)) << handed;
  EXPECT_FALSE(fs::exists(home_.path("Downloads")));
}

// Without a default printer, or with one that refuses the job, the PDF is
// kept under a free name in ~/Downloads, and the screen names it.
TEST_F(HostPrintingTest, WithoutAPrinterThatTakesItTheNoteIsKeptAsAPdf) {
  struct Case {
    const char* name;
    const char* lpstatSays;
    int lpstatStatus;
    const char* lpSays;
    int lpStatus;
    const char* said;  // before the path
    bool lpAsked;
  };
  const Case cases[] = {
      {"no default printer", "no system default destination", 0, "", 0, "No printer is set up here: saved \u201cShopping list\u201d as ", false},
      {"no printer at all", "lpstat: No destinations added.", 1, "", 0, "No printer is set up here: saved \u201cShopping list\u201d as ", false},
      {"the printer refuses", "system default destination: Office", 0, "lp: The printer or class does not exist.", 1,
       "The printer Office did not take \u201cShopping list\u201d (lp: The printer or class does not exist). Saved it as ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path("Downloads"));
    fs::remove(lpWords());
    standIns(c.lpstatSays, c.lpstatStatus, c.lpSays, c.lpStatus);
    DeviceDirectory device;
    // Twice: the second takes a free name beside the first.
    auto run = testing::runProgram(device.path(), std::string(kShoppingNote) + "tap Share\ntap Print\ntap OK\ntap Share\ntap Print\n");
    ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    EXPECT_EQ(fs::exists(lpWords()), c.lpAsked);
    for (const char* name : {"Shopping list.pdf", "Shopping list (1).pdf"}) {
      const std::string said = c.said + downloads(name) + ".";
      EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
      PdfRead pdf = readPdf(downloads(name));
      EXPECT_TRUE(pdf.wellFormed) << name;
      EXPECT_EQ(pdf.pages, 1) << name;
    }
  }
}

// A long note runs over pages, each a picture of its part.
TEST_F(HostPrintingTest, ALongNoteIsPrintedOnAsManyPagesAsItTakes) {
  standIns("no system default destination", 0, "", 0);
  std::string text = "Long list";
  for (int line = 1; line <= 120; ++line) text += "\\n" + std::to_string(line) + " loaves of bread";
  auto run = testing::runProgram(device_.path(), "tap +\ntype " + text + "\ntap Done\ntap Share\ntap Print\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  PdfRead pdf = readPdf(downloads("Long list.pdf"));
  EXPECT_TRUE(pdf.wellFormed);
  // 121 lines of 17-point text, about 20 points apart, on 757 points a page.
  EXPECT_GE(pdf.pages, 3);
  EXPECT_LE(pdf.pages, 5);
  EXPECT_EQ(pdf.images, pdf.pages);
}

}  // namespace
}  // namespace quillbox
