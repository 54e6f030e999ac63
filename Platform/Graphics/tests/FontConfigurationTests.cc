#include "Platform/Graphics/FontConfiguration.h"

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace cg {
namespace {

bool aThreadIsNamed(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return false;
  bool found = false;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  ::closedir(tasks);
  return found;
}

// Asked for again, the load ahead is the one started first; a wait ends
// it, leaving no thread behind, and the configuration is then there.
TEST(FontConfigurationTest, LoadingAheadTwiceLoadsOnceAndAWaitEndsIt) {
  loadFontConfigurationAhead();
  loadFontConfigurationAhead();
  awaitFontConfiguration();
  EXPECT_FALSE(aThreadIsNamed("fontconfig"));
  EXPECT_NE(FcConfigGetCurrent(), nullptr);
  awaitFontConfiguration();
}

}  // namespace
}  // namespace cg
