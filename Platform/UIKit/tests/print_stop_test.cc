// A print stopped while its note is laid out ends there: the pieces of
// layout still to come are not laid out, and no page the stop came
// before is made.
#include "Platform/UIKit/PrintService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using PrintStopTest = testing::InterfaceTest;

TEST_F(PrintStopTest, AStopBeforeTheFirstPageIsDoneEndsTheLayoutThere) {
  // Some ten pages of lines: many pieces of layout before the first page
  // is full.
  std::string lines;
  for (int line = 1; line <= 500; ++line) lines += "Line " + std::to_string(line) + " of a long note\n";
  PrintControl control;
  std::vector<std::string> told;
  // The stop comes as the PDF is begun, before any piece is laid out.
  control.progress = [&](const std::string& doing) {
    told.push_back(doing);
    control.stop = true;
  };
  const PrintOutcome outcome = printText(ns::AttributedString(lines), &control);
  EXPECT_FALSE(outcome.done);
  EXPECT_EQ(outcome.sentence, "Printing \u201cLine 1 of a long note\u201d was stopped: the program ended.");
  EXPECT_EQ(told, std::vector<std::string>{"Making \u201cLine 1 of a long note\u201d a PDF\u2026"})
      << "a page laid out after the stop";
}

}  // namespace
}  // namespace ui
