/*
 * Holds the tree of views and its geometry, and the state shared by animation blocks. A superview
 * owns its subviews, listed from back to front, and each subview points back with a raw pointer.
 * Insertions and reorderings go through attach, which with removeFromSuperview keeps both links in
 * step and calls the move hooks around the change. Position is stored as centre, bounds and
 * transform; the frame is worked out from them, and conversions between views go through window
 * coordinates. Size changes travel down through autoresizing and mark views for a later
 * layoutIfNeeded.
 */
#include "Platform/UIKit/View.h"

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch/RunLoop.h"
#include "Platform/UIKit/Appearance.h"
#include "Platform/UIKit/GestureRecognizer.h"
#include "Platform/UIKit/ViewAnimation.h"
#include "Platform/UIKit/ViewController.h"
#include "Platform/UIKit/Window.h"
#include "Platform/UIKit/detail/Transition.h"

namespace ui {

namespace {
bool& animationsEnabledFlag() {
  static bool enabled = true;
  return enabled;
}
// A count rather than a flag, so the end of a nested block doesn't make isAnimating false while
// the outer one still runs.
int& animationDepth() {
  static int depth = 0;
  return depth;
}

// Spreads `delta` over the flexible parts of one axis in proportion to
// their current lengths (evenly when they are all zero).
void resizeAxis(double& position, double& length, double oldSuper, double delta, bool flexibleBefore,
                bool flexibleLength, bool flexibleAfter) {
  int count = int(flexibleBefore) + int(flexibleLength) + int(flexibleAfter);
  if (count == 0 || delta == 0) return;
  double before = position, after = oldSuper - position - length;
  // Example: a superview of 100 grows by 40, with position 20, length 60 and 20 after. If the part
  // before and the length are flexible, total is 80: the position gains 40 * 20 / 80 = 10 and the
  // length 30, giving 30 and 90, and the part after stays 20.
  double total = (flexibleBefore ? before : 0) + (flexibleLength ? length : 0) +
                 (flexibleAfter ? after : 0);
  auto share = [&](bool flexible, double part) {
    if (!flexible) return 0.0;
    return total > 0 ? delta * part / total : delta / count;
  };
  double dBefore = share(flexibleBefore, before);
  double dLength = share(flexibleLength, length);
  position += dBefore;
  // Shrinking stops at zero, so a length never turns negative.
  length = std::max(0.0, length + dLength);
}

// A view moved in the tree is told its tint changed (tintColorDidChange)
// when the tint it inherits there differs from the one it showed; a view
// with its own tint, and so its subtree, shows the same one anywhere.
bool sameTint(const ColorPtr& a, const ColorPtr& b) { return a == b || (a && b && a->isEqual(*b)); }
}  // namespace

View::View() = default;

View::View(const Rect& frame) { setFrame(frame); }

// Subviews are shared and may outlive this view, so their raw back pointers are cleared.
View::~View() {
  for (auto& v : subviews_) v->superview_ = nullptr;
}

// A centre of (50, 50) and a size of 20 by 10 give the origin (40, 45). With a transform, the box
// is first placed around (0, 0) so that it is transformed about its centre, then shifted there.
Rect View::frame() const {
  double w = bounds_.size.width, h = bounds_.size.height;
  if (transform_.isIdentity()) return Rect(center_.x - w / 2, center_.y - h / 2, w, h);
  return transform_.apply(Rect(-w / 2, -h / 2, w, h)).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& f) {
  Rect r = f.standardized();
  Size old = bounds_.size;
  // Under a transform, only the centre is taken from the new frame and the bounds keep their size.
  if (transform_.isIdentity()) {
    bounds_.size = r.size;
  }
  center_ = r.center();
  if (old != bounds_.size) resizeSubviews(old);
}

// The centre stays, so a new size grows or shrinks the view on both sides. A change of origin
// alone, as when content scrolls, resizes no subviews.
void View::setBounds(const Rect& b) {
  Size old = bounds_.size;
  bounds_ = b.standardized();
  if (old != bounds_.size) resizeSubviews(old);
}

void View::setCenter(Point c) { center_ = c; }

void View::setTransform(const AffineTransform& t) { transform_ = t; }

// Called after bounds_ has its new size, with the old one passed in. Layout is requested even when
// autoresizing is off.
void View::resizeSubviews(Size oldSize) {
  setNeedsLayout();
  if (autoresizesSubviews_) {
    for (const auto& v : subviews_) v->autoresize(oldSize, bounds_.size);
  }
}

void View::autoresize(Size oldSuper, Size newSuper) {
  uint32_t m = autoresizingMask_;
  if (m == kAutoresizingNone) return;
  Rect f = frame();
  double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
  resizeAxis(x, w, oldSuper.width, newSuper.width - oldSuper.width, m & kAutoresizingFlexibleLeftMargin,
             m & kAutoresizingFlexibleWidth, m & kAutoresizingFlexibleRightMargin);
  resizeAxis(y, h, oldSuper.height, newSuper.height - oldSuper.height, m & kAutoresizingFlexibleTopMargin,
             m & kAutoresizingFlexibleHeight, m & kAutoresizingFlexibleBottomMargin);
  // setFrame resizes this view's own subviews in turn, which is how a change reaches the whole
  // subtree.
  setFrame(Rect(x, y, w, h));
}

std::shared_ptr<View> View::superviewShared() const {
  return superview_ ? std::static_pointer_cast<View>(superview_->shared_from_this()) : nullptr;
}

// Takes the view by value: this reference keeps it alive while it is erased from its old list, and
// lets callers pass an element of subviews_ itself.
void View::attach(std::shared_ptr<View> view, size_t index) {
  if (!view || view.get() == this) return;
  Window* oldWindow = view->window();
  if (view->superview_ == this) {
    // Moving within the same superview: reorder only.
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    size_t from = size_t(it - subviews_.begin());
    subviews_.erase(it);
    // Erasing shifted the later views down by one. With A, B, C, putting A above B asks for index
    // 2; once A is gone, index 1 is the place between B and C.
    if (index > from) --index;
    subviews_.insert(subviews_.begin() + std::ptrdiff_t(std::min(index, subviews_.size())), view);
    return;
  }
  // The tint it showed, to tell it when the new tree's differs.
  ColorPtr oldTint = view->tintColor();
  // The "will" hooks run while the view still hangs in its old place, the "did" hooks once both
  // links point to the new one.
  view->willMoveToSuperview(this);
  Window* newWindow = window();
  if (oldWindow != newWindow) view->willMoveToWindow(newWindow);
  if (View* old = view->superview_) {
    old->willRemoveSubview(view.get());
    auto& list = old->subviews_;
    list.erase(std::find(list.begin(), list.end(), view));
  }
  view->superview_ = this;
  // An index past the end is clamped and so appends.
  subviews_.insert(subviews_.begin() + std::ptrdiff_t(std::min(index, subviews_.size())), view);
  view->didMoveToSuperview();
  didAddSubview(view.get());
  view->notifyWindowChange(oldWindow, newWindow);
  if (!view->tintColor_ && !sameTint(view->tintColor(), oldTint)) view->propagateTintChange();
}

// Tells a whole subtree that its window changed. The top view got its willMoveToWindow from the
// caller before the move; the views below get theirs here, just before their own turn.
void View::notifyWindowChange(Window* oldWindow, Window* newWindow) {
  if (oldWindow == newWindow) return;
  // Appearance is applied once in a view's life, when it first enters a window, and before
  // didMoveToWindow so that the hook finds it in place.
  if (newWindow && !appearanceApplied_) {
    appearanceApplied_ = true;
    Appearance::shared().apply(*this);
  }
  didMoveToWindow();
  // Walks a copy, because the hooks may add or remove subviews; the copy also keeps the views
  // alive meanwhile.
  for (const auto& v : std::vector<std::shared_ptr<View>>(subviews_)) {
    v->willMoveToWindow(newWindow);
    v->notifyWindowChange(oldWindow, newWindow);
  }
}

void View::addSubview(std::shared_ptr<View> view) { attach(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, size_t index) { attach(std::move(view), index); }

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
  for (size_t i = 0; i < subviews_.size(); ++i) {
    if (subviews_[i].get() == sibling) return attach(std::move(view), i + 1);
  }
  // With no such sibling here, the view goes on top; insertSubviewBelow puts it at the very back
  // instead.
  addSubview(std::move(view));
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
  for (size_t i = 0; i < subviews_.size(); ++i) {
    if (subviews_[i].get() == sibling) return attach(std::move(view), i);
  }
  insertSubview(std::move(view), 0);
}

void View::bringSubviewToFront(const View* view) {
  for (const auto& v : subviews_) {
    // attach changes the list being walked, so the loop must be left at once.
    if (v.get() == view) return attach(v, subviews_.size());
  }
}

void View::sendSubviewToBack(const View* view) {
  for (const auto& v : subviews_) {
    if (v.get() == view) return attach(v, 0);
  }
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // The superview may hold the last reference; this one keeps the view alive until the method is
  // done.
  auto keep = std::static_pointer_cast<View>(shared_from_this());
  ColorPtr oldTint = tintColor();
  // Tint and window are read before the links are cut, since neither can be found through the old
  // superview afterwards.
  Window* oldWindow = window();
  willMoveToSuperview(nullptr);
  if (oldWindow) willMoveToWindow(nullptr);
  parent->willRemoveSubview(this);
  auto& list = parent->subviews_;
  list.erase(std::find(list.begin(), list.end(), keep));
  superview_ = nullptr;
  // First responder status is given up when it lies with this view or anywhere below it, so that
  // input doesn't stay with a view off the tree.
  if (isFirstResponder() || (currentFirstResponder() && dynamic_cast<View*>(currentFirstResponder()) &&
                             static_cast<View*>(currentFirstResponder())->isDescendantOf(this))) {
    currentFirstResponder()->resignFirstResponder();
  }
  didMoveToSuperview();
  notifyWindowChange(oldWindow, nullptr);
  if (!tintColor_ && !sameTint(tintColor(), oldTint)) propagateTintChange();
}

bool View::isDescendantOf(const View* view) const {
  for (const View* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

Window* View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  // A view without a superview has no window by this code. Otherwise the root is asked, and a
  // plain root view answers null the same way.
  return v == this ? nullptr : v->window();
}

// Looks at the view itself, then depth first from the back subview on; with duplicate tags the
// first one met wins.
View* View::viewWithTag(int64_t tag) {
  if (tag_ == tag) return this;
  for (const auto& v : subviews_) {
    if (View* found = v->viewWithTag(tag)) return found;
  }
  return nullptr;
}

// Climbs to the window, turning the point from each view's bounds into its superview's
// coordinates. Without a window, it ends in the space around the root view.
Point View::toWindow(Point p) const {
  const View* v = this;
  while (v && !dynamic_cast<const Window*>(v)) {
    // The transform works about the centre, so the point is first made relative to the middle of
    // the bounds. Example without a transform: bounds origin (0, 100), size 200 by 200, centre
    // (100, 100). The point (10, 150) becomes (-90, -50), then (10, 50): content scrolled by 100
    // shows 100 higher.
    Point q{p.x - v->bounds_.origin.x - v->bounds_.size.width / 2,
            p.y - v->bounds_.origin.y - v->bounds_.size.height / 2};
    q = v->transform_.apply(q);
    p = {q.x + v->center_.x, q.y + v->center_.y};
    v = v->superview_;
  }
  // For the window itself only the scroll offset of its bounds counts, not its centre or
  // transform.
  if (v) p = {p.x - v->bounds_.origin.x, p.y - v->bounds_.origin.y};
  return p;
}

Point View::fromWindow(Point p) const {
  std::vector<const View*> chain;
  const View* v = this;
  while (v && !dynamic_cast<const Window*>(v)) {
    chain.push_back(v);
    v = v->superview_;
  }
  if (v) p = {p.x + v->bounds_.origin.x, p.y + v->bounds_.origin.y};
  // The chain was gathered from the inside out, so it is walked backwards: each step undoes one
  // step of toWindow, the outermost first.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const View* c = *it;
    Point q = c->transform_.inverted().apply(Point{p.x - c->center_.x, p.y - c->center_.y});
    p = {q.x + c->bounds_.origin.x + c->bounds_.size.width / 2,
         q.y + c->bounds_.origin.y + c->bounds_.size.height / 2};
  }
  return p;
}

// A null view stands for window coordinates. Both views must be in the same tree for the result to
// mean anything.
Point View::convertPointTo(Point p, const View* view) const {
  Point w = toWindow(p);
  return view ? view->fromWindow(w) : w;
}

Point View::convertPointFrom(Point p, const View* view) const {
  Point w = view ? view->toWindow(p) : p;
  return fromWindow(w);
}

Rect View::convertRectTo(const Rect& r, const View* view) const {
  Point a = convertPointTo({r.minX(), r.minY()}, view);
  Point b = convertPointTo({r.maxX(), r.maxY()}, view);
  // A transform that flips an axis swaps the corners, so the smaller coordinate becomes the
  // origin: x from 10 to 30, mirrored to -10 and -30, gives origin -30 and width 20.
  return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

Rect View::convertRectFrom(const Rect& r, const View* view) const {
  Point a = convertPointFrom({r.minX(), r.minY()}, view);
  Point b = convertPointFrom({r.maxX(), r.maxY()}, view);
  return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

ColorPtr View::tintColor() const {
  for (const View* v = this; v; v = v->superview_) {
    if (v->tintColor_) return v->tintColor_;
  }
  // One shared object, so views that fall back to it compare equal by pointer in sameTint.
  static const ColorPtr systemTint = Color::withRGBA(0, 122 / 255.0, 1);
  return systemTint;
}

// A null colour removes the view's own tint, and it inherits again. The change is announced even
// if the colour is the same.
void View::setTintColor(ColorPtr color) {
  tintColor_ = std::move(color);
  propagateTintChange();
}

void View::propagateTintChange() {
  tintColorDidChange();
  for (const auto& v : subviews_) {
    if (!v->tintColor_) v->propagateTintChange();
  }
}

bool View::isVisibleOnScreen() const {
  const View* v = this;
  for (; v; v = v->superview_) {
    // Each view's alpha is tested on its own, not multiplied down the tree. One hidden ancestor is
    // enough to hide the view, and the root must be a window.
    if (v->hidden_ || v->alpha_ <= 0.01) return false;
    if (!v->superview_) return dynamic_cast<const Window*>(v) != nullptr;
  }
  return false;
}

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before the layout runs, so a setNeedsLayout made during it stays set for the next
    // pass.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Goes on even when this view needed no layout, because a subview may have been marked on its
  // own.
  for (const auto& v : std::vector<std::shared_ptr<View>>(subviews_)) v->layoutIfNeeded();
}

Size View::sizeThatFits(Size) const { return bounds_.size; }

void View::sizeToFit() {
  Size s = sizeThatFits(bounds_.size);
  Rect f = frame();
  // The origin stays and the size changes, so the centre moves.
  setFrame(Rect(f.origin, s));
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
  if (!recognizer) return;
  recognizer->setView(this);
  gestureRecognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
  auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                         [&](const auto& g) { return g.get() == recognizer; });
  // The recognizer's pointer to the view is cleared before the erase, since another owner may keep
  // the recognizer.
  if (it == gestureRecognizers_.end()) return;
  (*it)->setView(nullptr);
  gestureRecognizers_.erase(it);
}

bool View::pointInside(Point p) const { return bounds_.contains(p); }

// Takes the point in this view's own bounds. A view that fails the first test takes its whole
// subtree out of the search, including subviews that reach beyond its bounds.
View* View::hitTest(Point p) {
  if (hidden_ || !userInteractionEnabled_ || alpha_ <= 0.01 || !pointInside(p)) return nullptr;
  // Front to back, as the last subview lies on top; the view itself is the answer only when no
  // subview is hit.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    Point q = (*it)->convertPointFrom(p, this);
    if (View* hit = (*it)->hitTest(q)) return hit;
  }
  return this;
}

bool View::becomeFirstResponder() {
  // A view outside a window is refused, unless it already is the first responder.
  if (!isFirstResponder() && !window()) return false;
  return Responder::becomeFirstResponder();
}

bool View::endEditing(bool force) {
  Responder* first = currentFirstResponder();
  auto* view = dynamic_cast<View*>(first);
  // With no first responder in this subtree there is nothing to end, which counts as success.
  if (!view || !view->isDescendantOf(this)) return true;
  if (force) {
    bool ok = first->resignFirstResponder();
    return ok;
  }
  return first->resignFirstResponder();
}

// A controller's view passes events to its controller before the superview.
Responder* View::nextResponder() const {
  if (viewController_) return viewController_;
  return superview_;
}

bool View::performTap(Point location) {
  bool handled = false;
  // Each single-tap recognizer gets the tap, even after one has handled it. The copy is walked
  // because an action may change the list.
  for (const auto& g : std::vector<std::shared_ptr<GestureRecognizer>>(gestureRecognizers_)) {
    auto* tap = dynamic_cast<TapGestureRecognizer*>(g.get());
    if (tap && tap->numberOfTapsRequired() == 1 && tap->simulateTap(location)) handled = true;
  }
  return handled;
}

Point View::touchPoint(const std::string&) const { return {bounds_.midX(), bounds_.midY()}; }

bool View::matchesText(const std::string& text) const {
  // Empty text matches nothing; otherwise it would find views whose identifier or label is empty.
  return !text.empty() && (accessibilityIdentifier_ == text || accessibilityLabel_ == text);
}

// Animations.

void View::animate(double duration, std::function<void()> animations,
                   std::function<void(bool)> completion) {
  animate(duration, 0, kAnimationOptionNone, std::move(animations), std::move(completion));
}

void View::animate(double duration, double delay, uint32_t options, std::function<void()> animations,
                   std::function<void(bool)> completion) {
  ui::animate(AnimationParameters{duration, delay, options, std::nullopt, std::nullopt}, std::move(animations),
              std::move(completion));
}

namespace {
// Gives a reference to the pointer itself so that animate can set and restore it. It points to the
// caller's parameters and is valid only while the block runs.
const AnimationParameters*& currentAnimationSlot() {
  static const AnimationParameters* current = nullptr;
  return current;
}
}  // namespace

const AnimationParameters* currentAnimation() { return currentAnimationSlot(); }

// Runs the block at once, with its parameters published through currentAnimation; only the
// completion waits.
void animate(const AnimationParameters& parameters, std::function<void()> animations,
             std::function<void(bool)> completion) {
  const double duration = parameters.duration, delay = parameters.delay;
  // Kept so that after a nested block the outer one's parameters apply again.
  const AnimationParameters* outer = currentAnimationSlot();
  currentAnimationSlot() = &parameters;
  ++animationDepth();
  if (animations) animations();
  --animationDepth();
  currentAnimationSlot() = outer;
  if (!completion) return;
  // A duration of 0.3 and a delay of 0.1 wait 0.4 seconds; negative values count as 0, and so does
  // everything while animations are disabled.
  double wait = animationsEnabledFlag() ? std::max(0.0, duration) + std::max(0.0, delay) : 0;
  if (wait <= 0) {
    // Even with no wait, the completion is handed to the main run loop rather than called directly
    // from here.
    dispatch::RunLoop::main().perform([completion = std::move(completion)] { completion(true); });
    return;
  }
  auto finish = [completion = std::move(completion)] { completion(true); };
  if (parameters.presents) detail::afterTransition(true, wait, std::move(finish));
  else detail::afterAnimation(wait, std::move(finish));
}

void View::transition(View*, double duration, uint32_t options, std::function<void()> animations,
                      std::function<void(bool)> completion) {
  // The view is not used: this acts as animate without a delay.
  animate(duration, 0, options, std::move(animations), std::move(completion));
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
  // Restores the earlier value rather than true, so nested calls and a global
  // setAnimationsEnabled(false) keep their effect.
  bool was = animationsEnabledFlag();
  animationsEnabledFlag() = false;
  if (changes) changes();
  animationsEnabledFlag() = was;
}

void View::setAnimationsEnabled(bool enabled) { animationsEnabledFlag() = enabled; }
bool View::areAnimationsEnabled() { return animationsEnabledFlag(); }
// True only while an animations block is being run, not during the time its completion waits.
bool View::isAnimating() { return animationDepth() > 0; }

}  // namespace ui
