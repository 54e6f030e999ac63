// Return on a desktop's dialog: its one obvious answer. A view in front
// that is such a dialog (an alert of the app's own making with a single
// button) implements it, presses that button and answers true; anything
// else answers false and Return goes on to what lies behind. The window's
// Return asks it where no alert controller is in front.
#pragma once

namespace ui {

class ReturnKeyAnswer {
 public:
  virtual ~ReturnKeyAnswer() = default;
  virtual bool answerReturnKey() = 0;
};

}  // namespace ui
