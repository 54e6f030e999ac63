// A document nested deeper than its reader takes is refused by the program
// as a person runs it, saying so and handing nothing over (status 1),
// whether it is rich text or a page's markup.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace jotshare {
namespace {

using quillbox::testing::DeviceDirectory;
using quillbox::testing::readWholeFile;
using quillbox::testing::shellQuoted;

TEST(DeepDocumentsTest, ADocumentNestedTooDeepIsRefusedWithStatusOne) {
  struct Case {
    const char* option;
    std::string document;
    const char* said;
  };
  std::string html = "<html><body><p>";
  for (int i = 0; i < 300; ++i) html += "<b>";
  const Case cases[] = {
      {"--rtf", "{\\rtf1 " + std::string(600, '{') + "deep" + std::string(600, '}') + "}",
       "nested more than 512 levels deep"},
      {"--html", html + "lost", "nested more than 200 levels deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    DeviceDirectory scratch;
    const std::string document = scratch.path("deep document"), output = scratch.path("output");
    std::ofstream(document) << c.document;
    std::string command = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                          shellQuoted(scratch.path("device")) + " " + c.option + " " + shellQuoted(document) +
                          " --yes </dev/null >" + shellQuoted(output) + " 2>&1";
    int status = std::system(command.c_str());
    std::string said = readWholeFile(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("Nothing was handed over."), std::string::npos) << said;
    // Said in plain words, once: no control the screen lacks.
    EXPECT_EQ(said.find("no bar button"), std::string::npos) << said;
    EXPECT_EQ(said.find("Nothing was handed over."), said.rfind("Nothing was handed over.")) << said;
  }
}

}  // namespace
}  // namespace jotshare
