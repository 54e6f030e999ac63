// The two buttons under the passcode keypad: on a phone they stand at its
// outer edges (the right one's title ends under the right column, the left
// one's begins under the left column, however short the titles are); on a
// pad each title is centred under its column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

struct Shot {
  Extent titles, keypad, leftTitle, rightTitle;
};

// The passcode screen of the settings, as drawn on the device of `options`.
std::optional<Shot> passcodeScreen(const std::vector<std::string>& options) {
  DeviceDirectory device;
  const std::string shot = device.path() + "-passcode.png";
  auto run = runProgram(device.path(),
                        "back\ntap Settings\ntoggle Passcode Lock\nexpect \"Set Passcode\"\n"
                        "expect [6 Digits]\nexpect [Cancel]\nshot " + shot + "\nquit\n",
                        options);
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  auto picture = cg::Image::fromFile(shot);
  std::remove(shot.c_str());
  if (!picture) return std::nullopt;
  const int width = picture->pixelWidth(), height = picture->pixelHeight();
  auto inkInRow = [&](int y) {
    for (int x = 0; x < width; ++x)
      if (ink(*picture, x, y)) return true;
    return false;
  };
  // The lowest line of ink is the buttons' titles; the keypad lies above it.
  int bottom = height - 1;
  while (bottom >= 0 && !inkInRow(bottom)) --bottom;
  if (bottom <= 0) return std::nullopt;
  int top = bottom;
  while (top > 0 && inkInRow(top - 1)) --top;
  Shot found;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (ink(*picture, x, y)) (y >= top ? found.titles : found.keypad).add(x);
  // The titles under the outer columns, found where no key stands under
  // them: the lowest ink in the keypad's left third is the left title.
  Extent all = found.keypad;
  all.add(found.titles.left), all.add(found.titles.right);
  const int third = (all.right - all.left) / 3;
  auto inkInLeftThird = [&](int y) {
    for (int x = all.left; x < all.left + third; ++x)
      if (ink(*picture, x, y)) return true;
    return false;
  };
  int low = height - 1;
  while (low >= 0 && !inkInLeftThird(low)) --low;
  int high = low;
  while (high > 0 && inkInLeftThird(high - 1)) --high;
  for (int y = std::max(high, 0); y <= low; ++y)
    for (int x = 0; x < width; ++x)
      if (ink(*picture, x, y)) {
        if (x < all.left + third) found.leftTitle.add(x);
        if (x > all.right - third) found.rightTitle.add(x);
      }
  return found;
}

TEST(HostPasscodeButtonsTest, OnAPhoneTheTitlesUnderTheKeypadAreAlignedWithItsOuterEdges) {
  auto shot = passcodeScreen({});
  ASSERT_TRUE(shot);
  // Within the side bearing of a letter: two points at three pixels a point.
  const int slack = 2 * 3;
  EXPECT_LE(std::abs(shot->titles.right - shot->keypad.right), slack)
      << "titles end at " << shot->titles.right << ", keypad at " << shot->keypad.right;
  EXPECT_LE(std::abs(shot->titles.left - shot->keypad.left), slack)
      << "titles begin at " << shot->titles.left << ", keypad at " << shot->keypad.left;
}

TEST(HostPasscodeButtonsTest, OnAPadEachTitleIsCentredUnderItsColumn) {
  auto shot = passcodeScreen({"--pad"});
  ASSERT_TRUE(shot);
  // Three keys of 82 points with 24 between them: a column's middle lies
  // 41 points inside the keypad's edge.
  const double perPoint = (shot->keypad.right - shot->keypad.left) / (3 * 82.0 + 2 * 24.0);
  const double leftColumn = shot->keypad.left + 41 * perPoint, rightColumn = shot->keypad.right - 41 * perPoint;
  const double slack = 2 * perPoint;
  EXPECT_LE(std::abs((shot->leftTitle.left + shot->leftTitle.right) / 2.0 - leftColumn), slack);
  EXPECT_LE(std::abs((shot->rightTitle.left + shot->rightTitle.right) / 2.0 - rightColumn), slack);
}

}  // namespace
