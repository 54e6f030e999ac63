/*
 * Runs a controller's life from lazy view loading through appearance to containment and modal
 * presentation. Each appearance change is a pair of calls: beginAppearanceTransition sends the
 * "will" callback and passes the change down to the children on view, and endAppearanceTransition
 * sends the "did" callback to the same controllers. Presenting and dismissing link two
 * controllers, start these pairs, place or remove the view, and leave the ends to a callback run
 * after the transition. A parent owns its children and a presenter what it presents, while the
 * links back are plain pointers that have to be cleared by hand.
 */
#include "Platform/UIKit/ViewController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <utility>

#include "Platform/Foundation/Error.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/PopoverPresentationController.h"
#include "Platform/UIKit/Previewing.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/SplitViewController.h"
#include "Platform/UIKit/Storyboard.h"
#include "Platform/UIKit/View.h"
#include "Platform/UIKit/Window.h"
#include "Platform/UIKit/detail/Transition.h"

namespace ui {

namespace {

// Both entries just forward to the C++ virtual methods, so overrides work as usual. The runtime
// class exists so that these two callbacks can be replaced by selector; the "will" callbacks are
// called directly and have no such entry.
std::shared_ptr<rt::Class> makeViewControllerClass() {
  auto cls = std::make_shared<rt::Class>(kViewControllerClassName);
  cls->setMethod("viewDidAppear:",
                 rt::implementationWithBlock<ViewControllerAppearanceMethod>(
                     [](ViewController& controller, bool animated) { controller.viewDidAppear(animated); }),
                 rt::MethodKind::Instance);
  cls->setMethod("viewDidDisappear:",
                 rt::implementationWithBlock<ViewControllerAppearanceMethod>(
                     [](ViewController& controller, bool animated) { controller.viewDidDisappear(animated); }),
                 rt::MethodKind::Instance);
  rt::registerClass(cls);
  return cls;
}

// Registered before anyone looks for it; the controllers keep it.
const std::shared_ptr<rt::Class>& viewControllerClass() {
  // A function-local static is built on first use, so a static initializer in another source file
  // that asks for the class first still gets a registered one.
  static const std::shared_ptr<rt::Class> cls = makeViewControllerClass();
  return cls;
}
// Forces the registration during static initialization, even if no controller is ever made.
[[maybe_unused]] const bool registered = viewControllerClass() != nullptr;

// Calls the class's current method, so a replaced one runs instead.
void callAppearanceMethod(ViewController& controller, const char* selector, bool animated) {
  // The method is looked up on each call and never cached, so a replacement made at run time takes
  // effect from the next transition. An empty implementation is skipped.
  auto method = rt::functionOf<ViewControllerAppearanceMethod>(
      rt::methodImplementation(*viewControllerClass(), selector, rt::MethodKind::Instance));
  if (method) method(controller, animated);
}

}  // namespace

ViewController::ViewController() = default;

ViewController::~ViewController() {
  // The view may outlive its controller, so its plain pointer back must be cleared, but only if it
  // still names this controller: the view may have been handed to another one since.
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  for (auto& c : children_) c->parent_ = nullptr;
}

std::shared_ptr<View> ViewController::view() {
  // loadingView_ stops recursion: a loadView that calls view() before setting one gets null
  // instead of starting a second load. viewDidLoad runs once per load, after view_ is set, so it
  // can call view() freely. After setView(nullptr) the next call loads again and viewDidLoad runs
  // again.
  if (!view_ && !loadingView_) {
    loadingView_ = true;
    loadView();
    // For an override of loadView that sets no view.
    if (!view_) setView(View::make(Screen::main().bounds()));
    loadingView_ = false;
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewController(this);
}

void ViewController::loadView() {
  auto v = View::make(Screen::main().bounds());
  v->setBackgroundColor(Color::white());
  setView(v);
}

// Appearance.

std::string ViewController::className() const { return rt::classNameOf(*this); }

// Tells by namespace: a class whose demangled name starts with "ui::" belongs to the platform, and
// one declared elsewhere counts as the app's. The buffer from __cxa_demangle is allocated with
// malloc, hence the free, which also accepts null after a failure.
bool ViewController::isFromMainBundle() const {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(*this).name();
  std::free(demangled);
  return !name.starts_with("ui::");
}

// Picks the children that share this controller's appearance: view loaded, inside this view and
// not itself hidden. It reads view_ directly, since calling view() would load views merely by
// asking.
std::vector<ViewController*> ViewController::appearanceChildren() const {
  std::vector<ViewController*> out;
  if (!view_) return out;
  for (const auto& c : children_) {
    if (c->isViewLoaded() && c->view_->isDescendantOf(view_.get()) && !c->view_->isHidden())
      out.push_back(c.get());
  }
  return out;
}

// A repeated begin in the same direction does nothing, so callbacks aren't doubled. The opposite
// direction is accepted midway: Appearing can turn into Disappearing, and the end then reports
// only viewDidDisappear.
void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    if (appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing) return;
    appearance_ = AppearanceState::Appearing;
    view();
    // What was presented in this controller's context is shown and hidden along with it; only its
    // view's hidden flag changes, not its appearance state.
    if (presentedInContext_ && presented_ && presented_->isViewLoaded()) presented_->view_->setHidden(false);
    viewWillAppear(animated);
  } else {
    if (appearance_ == AppearanceState::Disappeared || appearance_ == AppearanceState::Disappearing)
      return;
    appearance_ = AppearanceState::Disappearing;
    if (presentedInContext_ && presented_ && presented_->isViewLoaded()) presented_->view_->setHidden(true);
    viewWillDisappear(animated);
  }
  // Remembers who got the begin, so that the end reaches the same children even if the hierarchy
  // changes in between. The list is taken after the "will" callback, so children it adds are
  // included.
  forwardedChildren_.clear();
  for (ViewController* c : appearanceChildren()) {
    forwardedChildren_.push_back(c->shared());
    c->beginAppearanceTransition(appearing, animated);
  }
  transitionAnimated_ = animated;
}

// Without a begin in progress this does nothing. The new state is set before the callback, which
// therefore already sees the transition as finished.
void ViewController::endAppearanceTransition() {
  bool animated = transitionAnimated_;
  if (appearance_ == AppearanceState::Appearing) {
    appearance_ = AppearanceState::Appeared;
    callAppearanceMethod(*this, "viewDidAppear:", animated);
  } else if (appearance_ == AppearanceState::Disappearing) {
    appearance_ = AppearanceState::Disappeared;
    callAppearanceMethod(*this, "viewDidDisappear:", animated);
  } else {
    return;
  }
  // Moved out before the loop, because a child's callback may begin a new transition on this
  // controller and refill the member while it would be iterated.
  auto children = std::move(forwardedChildren_);
  forwardedChildren_.clear();
  for (auto& weak : children) {
    if (auto c = weak.lock()) c->endAppearanceTransition();
  }
}

// Containment.

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
  // Adding a child again to the same parent changes nothing, not even its position. A child of
  // another parent is removed there first, so it never sits in two lists. As on the platform,
  // didMoveToParentViewController for the new parent is left to the caller.
  if (!child || child->parent_ == this) return;
  if (child->parent_) child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
  ViewController* parent = parent_;
  if (!parent) return;
  // The parent's list may hold the last reference; without this one the erase would destroy the
  // controller while its own method is running.
  auto keep = shared();
  parent_ = nullptr;
  auto& list = parent->children_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  didMoveToParentViewController(nullptr);
}

// The search starts at the parent, so a navigation controller doesn't find itself;
// splitViewController below starts at the receiver and can return it.
NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  }
  return nullptr;
}

SplitViewController* ViewController::splitViewController() const {
  for (const ViewController* p = this; p; p = p->parent_) {
    if (auto* split = dynamic_cast<const SplitViewController*>(p))
      return const_cast<SplitViewController*>(split);
  }
  return nullptr;
}

// Follows containment only: a presented controller is the root of its own tree, even though
// another controller presents it.
ViewController* ViewController::rootAncestor() {
  ViewController* v = this;
  while (v->parent_) v = v->parent_;
  return v;
}

const ViewController* ViewController::rootAncestor() const {
  const ViewController* v = this;
  while (v->parent_) v = v->parent_;
  return v;
}

// Presentation.

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
  // A child answers with what its nearest ancestor presents, since presentations are usually
  // recorded on the root and not on the controller that asked.
  for (const ViewController* v = this; v; v = v->parent_) {
    if (v->presented_) return v->presented_;
  }
  return nullptr;
}

ViewController* ViewController::presentingViewController() const {
  // Only a controller without a parent may be presented, so the link is found at the root of the
  // tree.
  return rootAncestor()->presenting_;
}

PopoverPresentationController* ViewController::popoverPresentationController() {
  if (!popover_) popover_ = std::make_unique<PopoverPresentationController>();
  return popover_.get();
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
  if (!controller) return;
  ModalPresentationStyle style = controller->presentationStyle_;
  // A context presentation belongs to the nearest controller that defines
  // the context: it is hidden while that controller is off screen.
  ViewController* presenter = rootAncestor();
  bool inContext = false;
  if (style == ModalPresentationStyle::OverCurrentContext || style == ModalPresentationStyle::CurrentContext) {
    for (ViewController* v = this; v; v = v->parent_) {
      if (v->definesContext_) {
        presenter = v;
        inContext = true;
        break;
      }
    }
  }
  // One presentation at a time per presenter: a second request is dropped with a warning and its
  // completion never runs.
  if (presenter->presented_) {
    std::fprintf(stderr, "Warning: Attempt to present %s on %s which is already presenting %s\n",
                 controller->typeName().c_str(), presenter->typeName().c_str(),
                 presenter->presented_->typeName().c_str());
    return;
  }
  if (controller->presenting_ || controller->parent_) {
    throw ns::Exception("NSInvalidArgumentException",
                        "Application tried to present a controller that is already presented or contained.");
  }
  if (style == ModalPresentationStyle::Popover && DeviceInfo::current().isPad() &&
      !controller->popoverPresentationController()->hasSource()) {
    throw ns::Exception("NSGenericException",
                        "A popover must have location information: a sourceView and sourceRect or a barButtonItem.");
  }
  bool hidesPresenter = style == ModalPresentationStyle::FullScreen ||
                        style == ModalPresentationStyle::CurrentContext;
  // The links are set before any callback, so viewWillAppear and viewWillDisappear can already ask
  // who presents whom.
  presenter->presented_ = controller;
  controller->presenting_ = presenter;
  controller->beingPresented_ = true;
  presenter->presentedHidesPresenter_ = hidesPresenter;
  presenter->presentedInContext_ = inContext;

  // Read before the presenter's state changes and captured below, so that the end is sent to the
  // presenter only if its begin was sent here. Styles that don't hide the presenter leave its
  // appearance alone.
  bool onScreen = presenter->isVisible();
  if (hidesPresenter && onScreen) presenter->beginAppearanceTransition(false, animated);
  Window* window = presenter->isViewLoaded() ? presenter->view_->window() : nullptr;
  // What is typed goes to what is in front: an input that the presented
  // controller comes over gives up the keyboard while it shows (nor is the
  // keyboard drawn over it), and takes it back once it goes. A context
  // presentation (search results) leaves its search field typing.
  if (auto* input = dynamic_cast<View*>(currentFirstResponder());
      input && window && input->window() == window && style != ModalPresentationStyle::OverCurrentContext) {
    // Held strongly while it resigns, and remembered only if it agreed to. Dismissal locks the
    // stored reference, so an input destroyed meanwhile is simply not restored.
    auto keep = input->shared_from_this();
    if (input->resignFirstResponder()) controller->inputBehind_ = keep;
  }
  if (window) {
    auto view = controller->view();
    Rect bounds = window->bounds();
    bool pad = DeviceInfo::current().isPad();
    if (pad && (style == ModalPresentationStyle::FormSheet || style == ModalPresentationStyle::PageSheet ||
                style == ModalPresentationStyle::Popover)) {
      Size size = controller->preferredContentSize_;
      // One missing dimension replaces both: a preferred 400 x 0 becomes 540 x 620. In a 1024 x
      // 768 window that is centred at x = 512 - 270 = 242, y = 384 - 310 = 74.
      if (size.width <= 0 || size.height <= 0) size = {540, 620};
      view->setFrame(Rect(bounds.midX() - size.width / 2, bounds.midY() - size.height / 2, size.width,
                          size.height));
    } else if (inContext && presenter->view_) {
      // Over the context's own view, not over the whole window.
      view->setFrame(presenter->view_->convertRectTo(presenter->view_->bounds(), nullptr));
      view->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    } else {
      view->setFrame(bounds);
      view->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    }
    // Comes before addSubview, so viewWillAppear sees the view loaded and with its final frame but
    // not yet in the window.
    controller->beginAppearanceTransition(true, animated);
    window->addSubview(view);
  }
  auto self = shared();
  // The callback holds both controllers strongly, so neither can vanish during the transition.
  // beingPresented_ is cleared before the caller's completion, which sees the presentation as
  // over.
  detail::afterTransition(animated, kTransitionDuration,
                          [presenter = presenter->shared(), controller, hidesPresenter, onScreen, completion] {
                            controller->endAppearanceTransition();
                            if (hidesPresenter && onScreen) presenter->endAppearanceTransition();
                            controller->beingPresented_ = false;
                            if (completion) completion();
                          });
}

// The nearest controller from here upwards that presents something dismisses that; only if there
// is none is this controller itself dismissed, by its presenter. So a presented controller that
// has an alert over it loses the alert first and needs a second call to go itself. With nothing to
// dismiss the completion runs at once.
void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  ViewController* presenter = nullptr;
  for (ViewController* v = this; v; v = v->parent_) {
    if (v->presented_) {
      presenter = v;
      break;
    }
  }
  if (!presenter) presenter = presentingViewController();
  if (!presenter || !presenter->presented_) {
    if (completion) completion();
    return;
  }
  presenter->dismissPresented(animated, std::move(completion));
}

// Requires presented_ to be set, which both callers check. A call during a running dismissal is
// dropped along with its completion.
void ViewController::dismissPresented(bool animated, std::function<void()> completion) {
  auto presented = presented_;
  if (presented->beingDismissed_) return;
  // Anything the presented controller presented goes first, without animation.
  if (presented->presented_) presented->dismissPresented(false, nullptr);
  presented->beingDismissed_ = true;
  bool hidesPresenter = presentedHidesPresenter_;
  bool onScreen = presented->isVisible();
  presented->beginAppearanceTransition(false, animated);
  if (hidesPresenter && onScreen) beginAppearanceTransition(true, animated);
  auto self = shared();
  detail::afterTransition(animated, kTransitionDuration, [self, presented, hidesPresenter, onScreen, completion] {
    // Removed before the end calls, so viewDidDisappear finds the view already out of the window.
    if (presented->isViewLoaded()) presented->view_->removeFromSuperview();
    if (hidesPresenter && onScreen) self->endAppearanceTransition();
    presented->endAppearanceTransition();
    presented->beingDismissed_ = false;
    presented->presenting_ = nullptr;
    // Only its own link is cleared: if the presenter holds another controller by now, that one
    // stays.
    if (self->presented_ == presented) {
      self->presented_.reset();
      self->presentedInContext_ = false;
    }
    if (completion) completion();
    // Unless what came after it (a picker an action presents) or another
    // input took the keyboard meanwhile.
    auto input = std::dynamic_pointer_cast<View>(std::exchange(presented->inputBehind_, {}).lock());
    if (input && !currentFirstResponder() && !self->presented_ && input->window() && input->wantsKeyboard())
      input->becomeFirstResponder();
  });
}

void ViewController::showViewController(std::shared_ptr<ViewController> controller, void* sender) {
  (void)sender;
  // navigationController() looks only at ancestors, so the next branch covers a receiver that is
  // itself a navigation controller. Without either, the controller is presented modally.
  if (NavigationController* nav = navigationController()) {
    nav->pushViewController(std::move(controller), true);
  } else if (auto* self = dynamic_cast<NavigationController*>(this)) {
    self->pushViewController(std::move(controller), true);
  } else {
    presentViewController(std::move(controller), true);
  }
}

void ViewController::showDetailViewController(std::shared_ptr<ViewController> controller, void* sender) {
  // splitViewController() can return the receiver; without the second test a split controller
  // arriving here would call itself endlessly.
  if (SplitViewController* split = splitViewController(); split && split != this) {
    split->showDetailViewController(std::move(controller), sender);
  } else {
    showViewController(std::move(controller), sender);
  }
}

void ViewController::setTitle(std::string title) {
  title_ = title;
  navigationItem_.setTitle(std::move(title));
}

void ViewController::setEditing(bool editing, bool animated) {
  (void)animated;
  editing_ = editing;
  if (editButton_) {
    editButton_->setTitle(editing ? "Done" : "Edit");
    editButton_->setStyle(editing ? BarButtonItemStyle::Done : BarButtonItemStyle::Plain);
  }
}

std::shared_ptr<BarButtonItem> ViewController::editButtonItem() {
  if (!editButton_) {
    // The controller owns the button and the button owns this handler, so a strong capture would
    // form a cycle and neither would be freed.
    std::weak_ptr<Responder> weak = weak_from_this();
    editButton_ = BarButtonItem::withTitle(editing_ ? "Done" : "Edit", BarButtonItemStyle::Plain,
                                           [weak](BarButtonItem&) {
                                             auto self = std::static_pointer_cast<ViewController>(weak.lock());
                                             if (self) self->setEditing(!self->isEditing(), true);
                                           });
  }
  return editButton_;
}

uint64_t ViewController::supportedInterfaceOrientations() const {
  return DeviceInfo::current().isPad() ? kInterfaceOrientationMaskAll : kInterfaceOrientationMaskAllButUpsideDown;
}

// Recursion covers the whole tree: children first, then the presented controller, which passes the
// size on to its own children and presentation.
void ViewController::viewWillTransitionToSize(Size size) {
  for (const auto& c : children_) c->viewWillTransitionToSize(size);
  if (presented_) presented_->viewWillTransitionToSize(size);
}

// Storyboards.

void ViewController::setStoryboard(std::shared_ptr<Storyboard> storyboard, std::string sceneIdentifier) {
  storyboard_ = storyboard;
  sceneIdentifier_ = std::move(sceneIdentifier);
}

void ViewController::performSegue(const std::string& identifier, void* sender) {
  auto board = storyboard();
  // Without a storyboard no segue can exist, so this is reported as an unknown identifier.
  if (!board) {
    throw ns::Exception("NSInvalidArgumentException",
                        "Receiver (" + typeName() + ") has no segue with identifier '" + identifier + "'");
  }
  board->performSegue(*this, identifier, sender);
}

// Asks shouldPerformSegue first and returns whether the segue was performed; calling performSegue
// directly skips that question.
bool ViewController::triggerSegue(const std::string& identifier, void* sender) {
  if (!shouldPerformSegue(identifier, sender)) return false;
  performSegue(identifier, sender);
  return true;
}

void ViewController::registerUnwindAction(std::string name, UnwindAction action) {
  unwindActions_.emplace_back(std::move(name), std::move(action));
}

// The first registration of a name wins; later duplicates are never found. The pointer leads into
// the vector, so don't keep it across another registerUnwindAction, which may move the elements.
const ViewController::UnwindAction* ViewController::unwindAction(const std::string& name) const {
  for (const auto& [n, a] : unwindActions_) {
    if (n == name) return &a;
  }
  return nullptr;
}

std::shared_ptr<PreviewingContext> ViewController::registerForPreviewing(std::weak_ptr<PreviewingDelegate> delegate,
                                                                        std::shared_ptr<View> sourceView) {
  auto context = std::make_shared<PreviewingContext>(sourceView);
  // The delegate is held weakly, so a registration doesn't keep it alive; the context is shared
  // with the caller.
  previews_.push_back({std::move(delegate), context});
  return context;
}

// Events pass to the view around this controller's view, then to the parent, and finally to the
// presenter, which is how a presented root hands on what it doesn't handle when its view has no
// superview.
Responder* ViewController::nextResponder() const {
  if (view_ && view_->superview()) return view_->superview();
  if (parent_) return parent_;
  return presenting_;
}

}  // namespace ui
