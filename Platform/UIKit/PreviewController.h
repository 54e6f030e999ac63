// A firm press's preview on screen ("peek"): the previewed controller's
// view in a card over the dimmed screen, and below it the actions the
// controller offers (PreviewActionItems). A tap on the card opens the
// preview ("pop": the previewing delegate commits it), a tap on an action
// dismisses the preview and then runs the action, and a tap beside them
// (or going back) dismisses it. What the card shows takes no touches.
//
// The renderer shows it as
//   Presented PreviewController:
//     Preview
//       ...what the previewed controller's view shows...
//     [Share]
//     [Delete Note]
#pragma once

#include <memory>
#include <vector>

#include "Platform/UIKit/Previewing.h"
#include "Platform/UIKit/View.h"
#include "Platform/UIKit/ViewController.h"

namespace ui {

class PreviewController;

// The card holding the previewed view: a tap on it opens the preview.
class PreviewCard : public View {
 public:
  PreviewCard(const Rect& frame, PreviewController* owner) : View(frame), owner_(owner) {}
  std::string typeName() const override { return "PreviewCard"; }
  std::string screenText() const override;
  bool performTap(Point location) override;

 private:
  PreviewController* owner_;
};

class PreviewController : public ViewController {
 public:
  PreviewController(std::shared_ptr<ViewController> preview, std::shared_ptr<PreviewingDelegate> delegate,
                    std::shared_ptr<PreviewingContext> context);
  std::string typeName() const override { return "PreviewController"; }

  const std::shared_ptr<ViewController>& preview() const { return preview_; }
  const std::vector<PreviewAction>& actions() const { return actions_; }

  // The preview goes and the delegate opens it.
  void commit();
  // The preview goes, then the action runs.
  void runAction(size_t index);
  void cancel();

  void loadView() override;

 private:
  // Takes the previewed controller out of the card (it is to be shown
  // elsewhere, or is done with), telling it that it disappeared.
  void release();

  std::shared_ptr<ViewController> preview_;
  std::weak_ptr<PreviewingDelegate> delegate_;
  std::shared_ptr<PreviewingContext> context_;
  std::vector<PreviewAction> actions_;
  bool acting_ = false;
};

}  // namespace ui
