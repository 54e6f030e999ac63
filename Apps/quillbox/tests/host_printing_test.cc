// The share sheet's Print, through the real program with stand-ins for the
// machine's print commands first on PATH (nothing is printed for real): a
// machine with a default printer gets the note as a PDF on lp's standard
// input; one without keeps the PDF in ~/Downloads and says where. The PDFs
// are read back by the test, as a second reader: text is text (fonts and
// text operators, no page pictures), and a picture in the note is one.
// A printer command that never answers ends with the program, and what
// the program keeps appears whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "Apps/quillbox/tests/ChildWaits.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Network/testing/SilentServer.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::readWholeFile;

// What a reader of the PDF finds: its pages, the pictures and fonts on
// them, and what its (inflated) page streams draw.
struct PdfRead {
  bool wellFormed = false;  // a PDF header and end
  int pages = 0;
  int images = 0;
  std::string fonts;     // the /BaseFont names, one a line
  std::string contents;  // every stream, inflated where it was deflated
};

std::string inflated(const std::string& deflated) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = uInt(deflated.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

int count(const std::string& bytes, const std::regex& pattern) {
  return int(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), pattern), std::sregex_iterator()));
}

PdfRead readPdf(const std::string& path) {
  const std::string bytes = readWholeFile(path);
  PdfRead read;
  read.wellFormed = bytes.rfind("%PDF-1.", 0) == 0 && bytes.find("%%EOF", bytes.size() > 16 ? bytes.size() - 16 : 0) !=
                                                          std::string::npos;
  read.pages = count(bytes, std::regex("/Type\\s*/Page\\b(?!s)"));
  read.images = count(bytes, std::regex("/Subtype\\s*/Image\\b"));
  const std::regex font("/BaseFont\\s*/([^\\s/>]+)");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), font); it != std::sregex_iterator(); ++it)
    read.fonts += (*it)[1].str() + "\n";
  for (size_t at = bytes.find("stream"); at != std::string::npos; at = bytes.find("stream", at + 6)) {
    if (at >= 3 && bytes.compare(at - 3, 3, "end") == 0) continue;
    size_t start = at + 6;
    if (bytes.compare(start, 2, "\r\n") == 0) start += 2;
    else if (bytes[start] == '\n') start += 1;
    else continue;
    const size_t end = bytes.find("endstream", start);
    if (end == std::string::npos) break;
    const std::string raw = bytes.substr(start, end - start);
    const std::string opened = inflated(raw);
    read.contents += (opened.empty() ? raw : opened) + "\n";
    at = end;
  }
  return read;
}

// Text shown with a font: what a reader can search and copy.
int textShown(const PdfRead& pdf) { return count(pdf.contents, std::regex("\\bT[Jj]\\b")); }

void writeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// Whether the process is gone (or only a corpse nobody collected yet).
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Whether process `pid` is a stand-in of `tools` or the sleep one left: a
// pid read from a file may since name another process.
bool isStandIn(pid_t pid, const std::string& tools) {
  const std::string words = readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
  return words.find(tools + "/") != std::string::npos || words == std::string("/bin/sleep") + '\0' + "600" + '\0';
}

pid_t pidIn(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  in >> pid;
  return pid_t(pid);
}

// Until `holds`, checked a millisecond apart, up to a minute.
bool waitUntil(const std::function<bool()>& holds) {
  for (int check = 0; check < 60000; ++check) {
    if (holds()) return true;
    ::usleep(1000);
  }
  return holds();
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
  // a line, and what it reads on its standard input, then answers `lpSays`.
  void standIns(const std::string& lpstatSays, int lpstatStatus, const std::string& lpSays, int lpStatus) {
    writeScript(tools_.path("lpstat"), "printf '%s\\n' '" + lpstatSays + "'\nexit " + std::to_string(lpstatStatus) + "\n");
    writeScript(tools_.path("lp"), "for word in \"$@\"; do printf '%s\\n' \"$word\" >> '" + lpWords() +
                                       "'; done\n/bin/cat > '" + printed() + "'\nprintf '%s\\n' '" + lpSays +
                                       "'\nexit " + std::to_string(lpStatus) + "\n");
  }
  std::string lpWords() { return tools_.path("lp-words"); }
  std::string printed() { return tools_.path("printed.pdf"); }
  std::string downloads(const std::string& name) { return home_.path("Downloads/" + name); }

  DeviceDirectory device_, home_, tools_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

const char* const kShoppingNote = "tap +\ntype Shopping list\\nmilk\\nbread\ntap Done\n";

TEST_F(HostPrintingTest, ANoteGoesToTheDefaultPrinterOnLpsStandardInput) {
  standIns("system default destination: Office", 0, "request id is Office-7 (1 file(s))", 0);
  auto run = testing::runProgram(device_.path(), std::string(kShoppingNote) + "tap Share\ntap Print\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("Sent \u201cShopping list\u201d to the printer Office: request id is Office-7 (1 file(s))."),
            std::string::npos)
      << run.output;
  // Words as lp takes them, and no file name: it reads the open document.
  EXPECT_EQ(readWholeFile(lpWords()), "-d\nOffice\n-t\nShopping list\n");
  PdfRead pdf = readPdf(printed());
  EXPECT_TRUE(pdf.wellFormed);
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_EQ(pdf.images, 0);
  EXPECT_NE(pdf.fonts.find("DejaVuSans"), std::string::npos) << pdf.fonts;
  EXPECT_GT(textShown(pdf), 0);
  // Nothing of it was left in the device's App/tmp, nor kept in Downloads.
  for (const auto& entry : fs::directory_iterator(device_.path("App/tmp")))
    EXPECT_EQ(entry.path().string().find("pdf"), std::string::npos) << entry.path();
  EXPECT_FALSE(fs::exists(home_.path("Downloads")));
}

// A printer command that lets its output go before it ends (a daemon's
// way) is still heard ending, and its answer kept.
TEST_F(HostPrintingTest, ACommandThatClosesItsOutputFirstIsHeardEnding) {
  standIns("system default destination: Office", 0, "", 0);
  writeScript(tools_.path("lp"), "/bin/cat > '" + printed() + "'\nprintf 'request id is Office-8 (1 file(s))\\n'\n" +
                                     "exec >&- 2>&-\n/bin/sleep 0.3\nexit 0\n");
  auto run = testing::runProgram(device_.path(), std::string(kShoppingNote) + "tap Share\ntap Print\nwait\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("Sent \u201cShopping list\u201d to the printer Office: request id is Office-8 (1 file(s))."),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(readPdf(printed()).wellFormed);
}

// Without a default printer, or with one that refuses the job, the PDF is
// kept under a free name in ~/Downloads (made when missing), and the
// screen names it.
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

// The name kept is the first that names nothing at all: a link pointing
// nowhere is left as it is, and a "/" in the first line is no folder.
TEST_F(HostPrintingTest, TheKeptPdfTakesANameThatNamesNothing) {
  standIns("no system default destination", 0, "", 0);
  fs::create_directories(home_.path("Downloads"));
  fs::create_symlink(home_.path("nowhere/Plans 1 2.pdf"), downloads("Plans 1 2.pdf"));
  auto run = testing::runProgram(device_.path(), "tap +\ntype Plans 1/2\\nmore\ntap Done\ntap Share\ntap Print\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("saved \u201cPlans 1 2\u201d as " + downloads("Plans 1 2 (1).pdf") + "."), std::string::npos)
      << run.output;
  EXPECT_TRUE(readPdf(downloads("Plans 1 2 (1).pdf")).wellFormed);
  EXPECT_TRUE(fs::is_symlink(downloads("Plans 1 2.pdf")));
  EXPECT_FALSE(fs::exists(home_.path("nowhere")));
}

// A long note runs over pages, its text written as text.
TEST_F(HostPrintingTest, ALongNoteIsPrintedAsTextOnAsManyPagesAsItTakes) {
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
  EXPECT_EQ(pdf.images, 0);
  EXPECT_GE(textShown(pdf), 121);
}

// Bold, italic and underlined words keep their faces and line, and a
// picture in the note is printed as a picture.
TEST_F(HostPrintingTest, FormattingAndPicturesOfTheNoteArePrinted) {
  standIns("no system default destination", 0, "", 0);
  ASSERT_TRUE(testing::runProgram(device_.path(), "quit\n").exitedCleanly());
  fs::create_directories(device_.path("Photos"));
  ns::Data png = cg::Image::filled(600, 300, cg::Rgba{1, 0, 0, 1})->pngData();
  std::ofstream(device_.path("Photos/beach.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  auto run = testing::runProgram(device_.path(),
                                 "tap +\ntype Holiday\\n\ntap Bold\ntap Italic\ntap Underline\ntype Call now\n"
                                 "tap Photo\ntap beach.png\nwait\ntap Done\ntap Share\ntap Print\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  PdfRead pdf = readPdf(downloads("Holiday.pdf"));
  ASSERT_TRUE(pdf.wellFormed) << run.output;
  EXPECT_EQ(pdf.pages, 1);
  EXPECT_EQ(pdf.images, 1);
  EXPECT_NE(pdf.fonts.find("DejaVuSans-BoldOblique"), std::string::npos) << pdf.fonts;
  EXPECT_NE(pdf.fonts.find("DejaVuSans\n"), std::string::npos) << pdf.fonts;
  // The underline: a filled rectangle (text itself fills none).
  EXPECT_TRUE(std::regex_search(pdf.contents, std::regex("\\bre\\s+f\\b"))) << pdf.contents.substr(0, 2000);
}

// A print command that never answers (nor lets its output go: it keeps a
// child of its own) is ended, with that child, when the program is asked
// to end, by a signal or by `quit` (over a pipe, or typed at a terminal
// while the Print still waits for the command); the PDF made is kept as
// when no printer takes it, and the program ends as it always does.
TEST_F(HostPrintingTest, AHungPrinterCommandEndsWithTheProgram) {
  enum class Ending { Signal, QuitOverPipe, QuitAtTerminal };
  struct Case {
    const char* name;
    const char* hangs;  // the command that hangs
    Ending ending;
  };
  const Case cases[] = {
      {"lp hangs, SIGTERM", "lp", Ending::Signal},
      {"lp hangs, quit", "lp", Ending::QuitOverPipe},
      {"lp hangs, quit typed at a terminal", "lp", Ending::QuitAtTerminal},
      {"lpstat hangs, SIGTERM", "lpstat", Ending::Signal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ending == Ending::QuitAtTerminal && !testing::TypedProgram::terminalsCanBeOpened()) continue;
    fs::remove_all(home_.path("Downloads"));
    standIns("system default destination: Office", 0, "request id is Office-7 (1 file(s))", 0);
    const std::string started = tools_.path("started"), leftChild = tools_.path("child");
    fs::remove(started);
    fs::remove(leftChild);
    writeScript(tools_.path(c.hangs), "/bin/sleep 600 &\necho $! > '" + leftChild + "'\necho $$ > '" + started +
                                          "'\nwait\n");
    // However the case ends (a failed assertion returns at once), the
    // command and the child it left end with it.
    struct EndsTheStandIn {
      std::string tools, started, leftChild;
      ~EndsTheStandIn() {
        for (const std::string& file : {started, leftChild}) {
          const pid_t pid = pidIn(file);
          if (pid > 0 && !gone(pid) && isStandIn(pid, tools)) ::kill(pid, SIGKILL);
        }
      }
    } ending{tools_.path(), started, leftChild};
    DeviceDirectory device;
    std::optional<testing::RunningProgram> piped;
    std::optional<testing::TypedProgram> typed;
    const std::string script = std::string(kShoppingNote) + "tap Share\ntap Print\n";
    if (c.ending == Ending::QuitAtTerminal) {
      typed.emplace(device.path(), std::vector<std::string>{}, std::string{},
                    testing::TypedProgram::Connection::Terminal);
      typed->type(script);
    } else {
      piped.emplace(device.path());
      piped->type(script);
    }
    const pid_t program = typed ? typed->pid() : piped->pid();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(started) && pidIn(started) > 0; }));
    const pid_t command = pidIn(started), child = pidIn(leftChild);
    if (c.ending == Ending::Signal) ::kill(program, SIGTERM);
    else if (typed) typed->type("quit\r");
    else piped->type("quit\n");
    if (typed) {
      auto run = typed->waitWithin(60);
      ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    } else {
      auto status = testing::waitOrKill(program);
      ASSERT_TRUE(status.has_value()) << "the program did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
      piped->finish();
    }
    EXPECT_TRUE(waitUntil([&] { return gone(command) && gone(child); }));
    PdfRead pdf = readPdf(downloads("Shopping list.pdf"));
    EXPECT_TRUE(pdf.wellFormed);
    EXPECT_EQ(pdf.pages, 1);
  }
}

// `wait` goes on past servers that do not answer, never past work of the
// app's own: a print whose printer command never ends fails it, named,
// though a silent server holds the configuration's fetch meanwhile too.
TEST_F(HostPrintingTest, WaitFailsForAHungPrintBesideASilentServer) {
  standIns("system default destination: Office", 0, "", 0);
  const std::string started = tools_.path("started"), leftChild = tools_.path("child");
  writeScript(tools_.path("lp"), "/bin/sleep 600 &\necho $! > '" + leftChild + "'\necho $$ > '" + started + "'\nwait\n");
  net::testing::SilentServer server;
  ASSERT_NE(server.port(), 0);
  DeviceDirectory device;
  fs::create_directories(device.path("Network"));
  std::ofstream(device.path("Network/hosts")) << "config.tavrix.example " << server.port() << "\n";
  auto run = testing::runProgram(device.path(), std::string(kShoppingNote) + "tap Share\ntap Print\nwait 2\nexpect Never\n");
  EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
  EXPECT_NE(run.errors.find("background work still running: "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("Print"), std::string::npos) << run.errors;
  EXPECT_EQ(run.output.find("> expect Never"), std::string::npos) << run.output;
  // The script's end ended the print, with the command and its child.
  ASSERT_TRUE(fs::exists(started)) << run.output;
  EXPECT_TRUE(waitUntil([&] { return gone(pidIn(started)) && gone(pidIn(leftChild)); }));
}

// The device's App/tmp and a link to a folder elsewhere swap places over
// and over while notes are printed: the printer reads each from its open
// file, and nothing elsewhere is written, handed on or removed.
TEST_F(HostPrintingTest, ALinkSwappedInForTheDevicesTmpLeadsNothingElsewhere) {
  standIns("system default destination: Office", 0, "request id is Office-7 (1 file(s))", 0);
  ASSERT_TRUE(testing::runProgram(device_.path(), "quit\n").exitedCleanly());
  const std::string tmp = device_.path("App/tmp"), elsewhere = home_.path("elsewhere"),
                    swapped = device_.path("App/swapped");
  fs::create_directories(tmp);
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere + "/keep.pdf") << "a file of someone else's";
  fs::create_directory_symlink(elsewhere, swapped);
  testing::RunningProgram program(device_.path());
  ASSERT_TRUE(program.waitForOutput([](const std::string& out) { return out.find("(help lists") != std::string::npos; }));
  // Swapped while the program runs (it refuses to start on a device with a link in it).
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
  });
  std::string script = kShoppingNote;
  for (int i = 0; i < 10; ++i) script += "tap Share\ntap Print\ntap OK\n";
  program.type(script);
  const bool printed = program.waitForOutput([](const std::string& out) {
    int outcomes = 0;
    for (const char* said : {"Sent \u201cShopping list\u201d", "Printing is not available"})
      for (size_t at = out.find(said); at != std::string::npos; at = out.find(said, at + 1)) ++outcomes;
    return outcomes >= 10;
  });
  stop = true;
  swapper.join();
  if (fs::is_symlink(tmp)) ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
  program.type("quit\n");
  auto run = program.finish();
  ASSERT_TRUE(printed) << run.output;
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(elsewhere)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.pdf"});
  EXPECT_EQ(readWholeFile(elsewhere + "/keep.pdf"), "a file of someone else's");
  // lp never got a file's name, only the words.
  const std::string words = readWholeFile(lpWords());
  EXPECT_EQ(words.find('/'), std::string::npos) << words;
}

// On a full disk nothing cut is left under the PDF's name, and the alert
// says why nothing was kept.
TEST_F(HostPrintingTest, OnAFullDiskNoCutPdfIsLeft) {
  standIns("no system default destination", 0, "", 0);
  const std::string folder = home_.path("Downloads");
  fs::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  std::string text = "Long list";
  for (int line = 1; line <= 200; ++line) text += "\\n" + std::to_string(line) + " loaves of bread";
  auto run = testing::runProgram(device_.path(), "tap +\ntype " + text + "\ntap Done\ntap Share\ntap Print\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  ::umount2(folder.c_str(), MNT_DETACH);
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("no printer is set up here, and the PDF could not be saved in ~/Downloads (The file "
                            "\u201cLong list.pdf\u201d couldn\u2019t be saved because there isn\u2019t enough space)."),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(names.empty()) << names.front();
}

// A disk that cannot keep what was written (syncing the file fails) keeps
// no PDF under any name, and the alert says why nothing was kept.
TEST_F(HostPrintingTest, APdfTheDiskCannotKeepTakesNoName) {
  standIns("no system default destination", 0, "", 0);
  const std::string folder = home_.path("Downloads");
  fs::create_directories(folder);
  testing::ProgramRun run;
  {
    auto failing = testing::syncFailingIn(folder);
    run = testing::runProgram(device_.path(), std::string(kShoppingNote) + "tap Share\ntap Print\n");
  }
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("no printer is set up here, and the PDF could not be saved in ~/Downloads (The file "
                            "\u201cShopping list.pdf\u201d couldn\u2019t be saved"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace quillbox
