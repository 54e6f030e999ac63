// The two buttons under the passcode keypad stand at its outer edges: the
// right one's title ends under the right column, the left one's begins
// under the left column, however short the titles are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Graphics/Image.h"

namespace {

using quillbox::testing::DeviceDirectory;
using quillbox::testing::runProgram;

// What the passcode screen draws in its tint, on its light background.
bool ink(const cg::Image& picture, int x, int y) {
  auto p = picture.pixel(x, y);
  return std::max({p.r, p.g, p.b}) < 150;
}

struct Extent {
  int left = 1 << 30, right = -1;
  void add(int x) { left = std::min(left, x), right = std::max(right, x); }
};

TEST(HostPasscodeButtonsTest, TheTitlesUnderTheKeypadAreAlignedWithItsOuterEdges) {
  DeviceDirectory device;
  const std::string shot = device.path() + "-passcode.png";
  auto run = runProgram(device.path(), "back\ntap Settings\ntoggle Passcode Lock\nexpect \"Set Passcode\"\n"
                                       "expect [6 Digits]\nexpect [Cancel]\nshot " + shot + "\nquit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  auto picture = cg::Image::fromFile(shot);
  ASSERT_TRUE(picture);
  const int width = picture->pixelWidth(), height = picture->pixelHeight();
  auto inkInRow = [&](int y) {
    for (int x = 0; x < width; ++x)
      if (ink(*picture, x, y)) return true;
    return false;
  };
  // The lowest line of ink is the buttons' titles; the keypad lies above it.
  int bottom = height - 1;
  while (bottom >= 0 && !inkInRow(bottom)) --bottom;
  ASSERT_GT(bottom, 0);
  int top = bottom;
  while (top > 0 && inkInRow(top - 1)) --top;
  Extent titles, keypad;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (ink(*picture, x, y)) (y >= top ? titles : keypad).add(x);
  // Within the side bearing of a letter: two points at three pixels a point.
  const int slack = 2 * 3;
  EXPECT_LE(std::abs(titles.right - keypad.right), slack) << "titles end at " << titles.right << ", keypad at "
                                                          << keypad.right;
  EXPECT_LE(std::abs(titles.left - keypad.left), slack) << "titles begin at " << titles.left << ", keypad at "
                                                        << keypad.left;
  std::remove(shot.c_str());
}

}  // namespace
