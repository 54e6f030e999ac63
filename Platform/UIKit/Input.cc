#include "Platform/UIKit/Input.h"

#include <cmath>
#include <functional>
#include <vector>
#include <utility>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/DatePicker.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/GestureRecognizer.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/KeyboardKeys.h"
#include "Platform/UIKit/NavigationBar.h"
#include "Platform/UIKit/NavigationItem.h"
#include "Platform/UIKit/AccessibilityEscape.h"
#include "Platform/UIKit/ReturnKeyAnswer.h"
#include "Platform/UIKit/PreviewController.h"
#include "Platform/UIKit/Previewing.h"
#include "Platform/UIKit/Responder.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/SearchBar.h"
#include "Platform/UIKit/Switch.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/TextInput.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/ViewController.h"
#include "Platform/UIKit/Window.h"
#include "Platform/UIKit/detail/Transition.h"

namespace ui {

namespace {

double& settleSeconds() {
  static double seconds = 0.5;
  return seconds;
}

std::function<void(double)>& settlePace() {
  static std::function<void(double)> pace;
  return pace;
}
std::function<bool()>& settleStop() {
  static std::function<bool()> stop;
  return stop;
}

std::string& failure() {
  static std::string text;
  return text;
}

bool fail(std::string why) {
  failure() = std::move(why);
  return false;
}

bool shown(const View& v) { return !v.isHidden() && v.alpha() > 0.01; }

// How far a visit went: the visitor stopped it, or it goes on; or else it
// goes on past a view over all of which lies something that swallows every
// touch, so that nothing below it where it lies can be reached.
enum class Reach { On, Stopped, Covered };

// For the answer to an action that found nothing it could reach: a visit
// may note the first cover it meets (`record`), or look on under covers
// (`under`) for what lies there out of reach.
struct CoverLook {
  bool record = false;
  bool under = false;
  std::shared_ptr<View> cover;
};
CoverLook& coverLook() {
  static CoverLook look;
  return look;
}

// Visits visible views front to back (topmost window first, later subviews
// first, a view before... after its subviews, as touches reach them). The
// visitor returns true to stop.
Reach visit(View& v, const std::function<bool(View&)>& visitor) {
  if (!shown(v)) return Reach::On;
  const auto subs = v.subviews();
  for (size_t i = subs.size(); i-- > 0;) {
    // Nothing a clipping view leaves wholly outside itself can be touched.
    if (v.clipsToBounds() && !subs[i]->frame().intersects(v.bounds())) continue;
    const Reach inner = visit(*subs[i], visitor);
    if (inner == Reach::Stopped) return Reach::Stopped;
    if (!shown(*subs[i])) continue;
    ViewController* vc = subs[i]->viewController();
    // A presented controller is modal: nothing below it takes a touch until
    // it goes, even where it leaves the screen visible around it (an alert,
    // a sheet on a pad). Only a context presentation (search) lets the
    // content it lies over be touched.
    if (vc && vc->presentingViewController() && !vc->parentViewController() &&
        vc->modalPresentationStyle() != ModalPresentationStyle::OverCurrentContext)
      return Reach::On;
    if (!subs[i]->frame().contains(v.bounds())) continue;
    // Nor below a plain view that covers it all and takes touches (a cover
    // that swallows them), or a control that does (a progress HUD's mask,
    // whose panel lies inside it).
    if (!vc && subs[i]->isUserInteractionEnabled() &&
        (subs[i]->subviews().empty() || dynamic_cast<const Control*>(subs[i].get()))) {
      CoverLook& look = coverLook();
      if (look.record && !look.cover) look.cover = subs[i];
      if (!look.under) return Reach::Covered;
      continue;
    }
    // Nor below a plain view holding such a cover over all of itself (a
    // popup's overlay, whose dimming swallows the touches around the
    // popup); the view itself is still seen (its controller may put away
    // what it shows).
    if (!vc && subs[i]->isUserInteractionEnabled() && inner == Reach::Covered)
      return visitor(v) ? Reach::Stopped : Reach::Covered;
  }
  return visitor(v) ? Reach::Stopped : Reach::On;
}

bool visitScreen(const std::function<bool(View&)>& visitor) {
  // The keyboard's accessory bar lies above every window.
  if (Keyboard::shared().isVisible()) {
    Responder* responder = currentFirstResponder();
    if (auto accessory = responder ? responder->inputAccessoryView() : nullptr) {
      accessory->layoutIfNeeded();
      if (visit(*accessory, visitor) == Reach::Stopped) return true;
    }
  }
  auto windows = Application::shared().windows();
  const Rect screen = Screen::main().bounds();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    // What a person touches is what the screen shows once laid out (rows
    // of a table reloaded since the last layout, for instance).
    (*it)->layoutIfNeeded();
    if (visit(**it, visitor) == Reach::Stopped) return true;
    // A window over the whole screen that takes touches is where every
    // touch lands (an alert in a window of its own): nothing in the
    // windows below it, their bars included, can be reached.
    if (shown(**it) && (*it)->isUserInteractionEnabled() && (*it)->frame().contains(screen)) return false;
  }
  return false;
}

// A view shows `text` when it matches it, or the same text followed by a
// line break: a label shows only its first line, so a title that keeps its
// line terminator reads (and is tapped) as that line.
bool shows(const View& v, const std::string& text) {
  return v.matchesText(text) || (!text.empty() && text.back() != '\n' && v.matchesText(text + "\n"));
}

// The same, white space around the texts ignored: a label or button title
// that ends in a space still answers to the text a person reads.
bool showsLoosely(const View& v, const std::string& text) {
  std::string wanted = ns::trimmingWhitespaceAndNewlines(text);
  if (wanted.empty()) return false;
  if (auto* label = dynamic_cast<const Label*>(&v)) return ns::trimmingWhitespaceAndNewlines(label->text()) == wanted;
  if (auto* button = dynamic_cast<const Button*>(&v))
    return ns::trimmingWhitespaceAndNewlines(button->currentTitle()) == wanted;
  return false;
}

bool interactive(const View& v) {
  for (const View* p = &v; p; p = p->superview()) {
    if (!p->isUserInteractionEnabled() && p != &v) return false;
  }
  return true;
}

// A touch is seen first by the recognizers of the views above the one it
// lands on (from `from` up to the window; each asks its delegate whether to
// take it), before that view acts: a recognizer over a whole screen hears
// of every touch without keeping it from the control underneath.
void offerTouchToRecognizers(View* from, const View& touched, Point location) {
  for (View* v = from; v; v = v->superview()) {
    Point inView = touched.convertPointTo(location, v);
    for (const auto& g : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers())) g->receiveTouch(inView);
  }
}

// A finger on a bar button touches the bar.
void touchBar(View& bar) {
  offerTouchToRecognizers(&bar, bar, {bar.bounds().midX(), bar.bounds().midY()});
}

// A finger on `touched` for a gesture other than a tap (a swipe, a drag, a
// press): the recognizers above it hear of the touch all the same.
void touchDown(View& touched) {
  offerTouchToRecognizers(touched.superview(), touched, {touched.bounds().midX(), touched.bounds().midY()});
}

// The bar item titled `title` and the bar showing it.
std::shared_ptr<BarButtonItem> findBarItem(const std::string& title, bool backToo,
                                           std::shared_ptr<View>* barView = nullptr) {
  std::shared_ptr<BarButtonItem> found;
  visitScreen([&](View& v) {
    auto* bar = dynamic_cast<NavigationBar*>(&v);
    if (!bar) return false;
    // A bar in a window or view that takes no touch is seen, not pressed.
    if (!interactive(*bar) || !bar->isUserInteractionEnabled()) return false;
    auto back = bar->backItem();
    auto matches = [&](const std::shared_ptr<BarButtonItem>& item) {
      if (!item) return false;
      if (item == back) return backToo && (title == "Back" || title == item->displayTitle() ||
                                           title == "< " + item->displayTitle());
      if (item->matchesText(title)) return true;
      return item->customView() && item->customView()->matchesText(title);
    };
    for (const auto& item : bar->leftItems()) {
      if (matches(item)) found = item;
    }
    for (const auto& item : bar->rightItems()) {
      if (!found && matches(item)) found = item;
    }
    if (found && barView) *barView = std::static_pointer_cast<View>(bar->shared_from_this());
    return found != nullptr;
  });
  return found;
}

// A row of the numbered list that shows `text` off screen, scrolled on
// screen as a person looks for it; the list stays where it was when no row
// shows it. Defined with the scrolling below.
bool revealRowShowing(const std::string& text);
TableViewCell* revealRow(int number, TableView** tableOut, IndexPath* pathOut);

// What holds the screen, covering everything under it, in the words it
// gives for itself ("the HUD "Enabling iCloud" holds the screen until its
// work ends (wait lets it go)"); empty when nothing does, or what does
// goes unnamed.
std::string coverWords() {
  CoverLook& look = coverLook();
  look.record = true;
  look.cover.reset();
  visitScreen([](View&) { return false; });
  look.record = false;
  std::shared_ptr<View> cover = std::move(look.cover);
  look.cover.reset();
  // The cover met first may be a part of what holds the screen (a HUD's
  // darkening, inside its mask), which speaks for it.
  for (View* v = cover.get(); v; v = v->superview())
    if (std::string words = v->coverText(); !words.empty()) return words;
  return {};
}

// Whether `text` shows under what covers the screen: a bar button or a
// view a person sees there and cannot reach.
bool showsUnderCover(const std::string& text) {
  coverLook().under = true;
  bool found = findBarItem(text, true) != nullptr;
  if (!found) {
    visitScreen([&](View& v) {
      found = shows(v, text) || showsLoosely(v, text);
      return found;
    });
  }
  coverLook().under = false;
  return found;
}

// `why` an action found nothing, and what holds the screen when something
// does.
std::string withCover(std::string why) {
  std::string cover = coverWords();
  return cover.empty() ? why : why + "; " + cover;
}

std::string tappableSummary();

// Nothing a touch reaches shows `text`: said so, with what a person could
// tap instead (`summary`); or, while something holds the screen, that
// `text` lies out of reach under it, or is nowhere, and what holds it.
std::string notShown(const std::string& text, bool summary) {
  std::string cover = coverWords();
  if (!cover.empty()) {
    if (showsUnderCover(text)) return "\"" + text + "\" is out of reach: " + cover;
    return "nothing on screen shows \"" + text + "\"; " + cover;
  }
  std::string why = "nothing on screen shows \"" + text + "\"";
  return summary ? why + "; " + tappableSummary() : why;
}

// What a person could tap instead, for the answer to a tap that found
// nothing: the numbered rows, the bar buttons and the buttons on screen;
// what holds the screen, when nothing can be tapped for it.
std::string tappableSummary() {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  if (TableView* table = Input::numberedTable(); table && table->numberOfAllRows() > 0)
    add(table->numberOfAllRows() == 1 ? "row 1" : "rows 1-" + std::to_string(table->numberOfAllRows()));
  visitScreen([&](View& v) {
    if (auto* bar = dynamic_cast<NavigationBar*>(&v)) {
      if (!interactive(*bar) || !bar->isUserInteractionEnabled()) return false;
      if (bar->backItem()) add("Back");
      auto items = bar->leftItems();
      for (const auto& item : bar->rightItems()) items.push_back(item);
      for (const auto& item : items) {
        if (item && item != bar->backItem() && item->isEnabled()) add(item->screenName());
      }
    } else if (auto* button = dynamic_cast<Button*>(&v); button && button->isEnabled() && interactive(*button)) {
      add(button->screenName());
    } else if (dynamic_cast<PreviewCard*>(&v)) {
      add("Preview");
    } else if (auto* field = dynamic_cast<TextField*>(&v); field && field->isEnabled()) {
      add(field->placeholder());
    } else if (auto* text = dynamic_cast<TextView*>(&v); text && interactive(*text) && text->isUserInteractionEnabled()) {
      add(text->typeName());
    }
    return false;
  });
  if (names.empty()) {
    std::string cover = coverWords();
    return cover.empty() ? "nothing on screen takes a tap" : "nothing on screen takes a tap: " + cover;
  }
  std::string out = "on screen: ";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

}  // namespace

double Input::settleTime() { return settleSeconds(); }
void Input::setSettleTime(double seconds) { settleSeconds() = seconds; }
void Input::setSettlePace(std::function<void(double)> pace) { settlePace() = std::move(pace); }
void Input::setSettleStop(std::function<bool()> stop) { settleStop() = std::move(stop); }
const std::string& Input::lastFailure() { return failure(); }

namespace {
// The longest an action waits (real time) for work it started on other
// queues.
constexpr double kOtherQueuesWait = 3;

// What an action started on another queue (an answer the app waits for
// before it presents a view) comes back to the main queue: it runs before
// the action counts as done, whatever the speed of the machine.
void awaitOtherQueues() {
  auto& loop = dispatch::RunLoop::main();
  loop.drain();
  loop.runUntil(
      [&loop] {
        return (!dispatch::otherQueuesBusy() && !loop.hasPendingWork()) || (settleStop() && settleStop()());
      },
      kOtherQueuesWait);
  loop.drain();
}

// How far beyond settleTime() what an action set off may still take to
// end: a transition may start another (the lock dismissed, then an alert
// presented), an animation may run longer (a button's turn after a backup).
// Ends due later, or one that keeps starting the next beyond a few rounds,
// are not waited for.
constexpr double kLongestAnimations = 3;
constexpr int kChainedEnds = 8;

// Lets `seconds` pass for what runs on the main run loop.
void letTimePass(double seconds) {
  auto& loop = dispatch::RunLoop::main();
  if (!ns::Clock::isVirtual()) {
    loop.runUntil([] { return false; }, seconds);
  } else if (settlePace()) {
    settlePace()(seconds);
  } else {
    loop.advanceClock(seconds);
  }
}

// Moves on to the end of the last one of `kind` under way, and again to
// the end of any that end started, or that work back from other queues
// started meanwhile (an alert shown once the answer the app waited for
// came, after a preview went): a bounded number of times, and never past
// kLongestAnimations in all. What the other queues hand back is run
// before it returns.
void letTimePassUntilEnded(detail::Ends kind) {
  double passed = 0;
  for (int round = 0; round < kChainedEnds; ++round) {
    auto left = detail::secondsToLastEnd(kind, kLongestAnimations - passed);
    if (!left) {
      awaitOtherQueues();
      left = detail::secondsToLastEnd(kind, kLongestAnimations - passed);
      if (!left) return;
    }
    letTimePass(*left);
    passed += *left;
  }
  awaitOtherQueues();
}

}  // namespace

void Input::settle() {
  awaitOtherQueues();
  if (settleSeconds() <= 0) return;
  letTimePass(settleSeconds());
  letTimePassUntilEnded(detail::Ends::Transitions);
}

void Input::settleAnimations() {
  settle();
  if (settleSeconds() <= 0) return;
  letTimePassUntilEnded(detail::Ends::Animations);
}

void Input::advance(double seconds) { dispatch::RunLoop::main().advanceClock(seconds); }

View* Input::find(const std::string& text) {
  View* found = nullptr;
  visitScreen([&](View& v) {
    if (!shows(v, text)) return false;
    found = &v;
    return true;
  });
  return found;
}

std::vector<TextField*> Input::textFieldsOnScreen() {
  std::vector<TextField*> fields;
  visitScreen([&](View& v) {
    auto* field = dynamic_cast<TextField*>(&v);
    if (field && field->isEnabled() && interactive(*field) && field->isUserInteractionEnabled()) fields.push_back(field);
    return false;
  });
  return fields;
}

bool Input::tapView(View& view) { return tapView(view, Point{view.bounds().midX(), view.bounds().midY()}); }

bool Input::tapView(View& view, Point center) {
  auto keep = std::static_pointer_cast<View>(view.shared_from_this());
  // Whether the touch lands on the view is settled before anyone sees it
  // (a view that takes no touches leaves them to the views under it).
  bool landsOnView = shown(view) && interactive(view) && view.isUserInteractionEnabled();
  offerTouchToRecognizers(view.superview(), view, center);
  if (landsOnView && view.touchesBegan(center)) {
    settle();
    return true;
  }
  for (View* v = &view; v; v = v->superview()) {
    if (!shown(*v)) break;
    if (!interactive(*v) || !v->isUserInteractionEnabled()) continue;
    Point location = view.convertPointTo(center, v);
    if (v->performTap(location)) {
      settle();
      return true;
    }
  }
  return fail("nothing handled a tap on " + view.typeName());
}

bool Input::tap(const std::string& text) {
  // Bar buttons of the topmost bars come before content below them.
  std::shared_ptr<View> bar;
  if (auto item = findBarItem(text, true, &bar)) {
    touchBar(*bar);
    if (!item->isEnabled()) return fail("the bar button \"" + text + "\" is disabled");
    bool pressed = item->press();
    settle();
    return pressed || fail("the bar button \"" + text + "\" has no action");
  }
  // The action buttons of a row swiped open lie over its content.
  TableViewCell* opened = nullptr;
  visitScreen([&](View& v) {
    auto* cell = dynamic_cast<TableViewCell*>(&v);
    if (!cell || !interactive(*cell)) return false;
    for (const auto& action : cell->revealedActions())
      if (action.title == text) opened = cell;
    return opened != nullptr;
  });
  if (opened) {
    TableView* table = opened->tableView();
    auto path = table ? table->indexPathForCell(opened) : std::nullopt;
    if (!path) return fail("the row swiped open is in no table");
    auto keep = std::static_pointer_cast<View>(table->shared_from_this());
    touchDown(*opened);
    std::string why;
    if (!table->performRowAction(*path, text, &why)) return fail(why);
    settle();
    return true;
  }
  std::vector<std::shared_ptr<View>> candidates;
  auto look = [&] {
    for (auto match : {shows, showsLoosely}) {
      visitScreen([&](View& v) {
        if (match(v, text)) candidates.push_back(std::static_pointer_cast<View>(v.shared_from_this()));
        return false;
      });
      if (!candidates.empty()) break;
    }
  };
  look();
  if (candidates.empty() && revealRowShowing(text)) look();
  if (candidates.empty()) return fail(notShown(text, true));
  for (const auto& v : candidates) {
    if (tapView(*v, v->touchPoint(text))) return true;
  }
  return fail("\"" + text + "\" is on screen but nothing takes a tap there");
}

bool Input::pressBarButton(const std::string& title) {
  std::shared_ptr<View> bar;
  auto item = findBarItem(title, true, &bar);
  if (!item) return fail("no bar button \"" + title + "\"");
  touchBar(*bar);
  bool pressed = item->press();
  settle();
  return pressed || fail("the bar button \"" + title + "\" is disabled or has no action");
}

bool Input::goBack() {
  // What lies in front and can put itself away goes first.
  bool escaped = false;
  visitScreen([&](View& v) {
    auto* escape = dynamic_cast<AccessibilityEscape*>(&v);
    if (!escape) escape = dynamic_cast<AccessibilityEscape*>(v.viewController());
    escaped = escape && escape->accessibilityPerformEscape();
    return escaped;
  });
  if (escaped) {
    settle();
    return true;
  }
  // A preview lies over the screen: going back puts it away.
  if (PreviewController* preview = frontPreview()) {
    auto keep = preview->shared();
    preview->cancel();
    settle();
    return true;
  }
  // A search in progress lies over the screen the back button would leave:
  // going back ends the search first, as its Cancel button does.
  View* cancel = nullptr;
  visitScreen([&](View& v) {
    auto* bar = dynamic_cast<SearchBar*>(v.superview());
    if (bar && bar->showsCancelButton() && dynamic_cast<Button*>(&v) && interactive(v)) cancel = &v;
    return cancel != nullptr;
  });
  if (cancel) return tapView(*cancel);
  std::shared_ptr<BarButtonItem> back;
  std::shared_ptr<View> barView;
  visitScreen([&](View& v) {
    auto* bar = dynamic_cast<NavigationBar*>(&v);
    if (bar && interactive(*bar) && bar->isUserInteractionEnabled()) back = bar->backItem();
    if (back) barView = std::static_pointer_cast<View>(bar->shared_from_this());
    return back != nullptr;
  });
  if (!back) return fail("there is no screen to go back to from here; " + tappableSummary());
  touchBar(*barView);
  back->press();
  settle();
  return true;
}

namespace {
TextInput* focusedInput() { return dynamic_cast<TextInput*>(currentFirstResponder()); }

// Typing, a key or Return with nothing to type in: what to tap instead.
bool failNothingTakesTyping() {
  return fail("nothing on the screen takes typing: tap a text or a field to type in first; " + tappableSummary());
}

// The presented controller of kind T in front of everything on screen, or
// null: the first presented controller a touch would reach decides.
template <class T>
T* frontPresented() {
  T* found = nullptr;
  visitScreen([&](View& v) {
    for (View* p = &v; p; p = p->superview()) {
      ViewController* vc = p->viewController();
      if (!vc || !vc->presentingViewController()) continue;
      // A child's view (the list a folder's preview shows) answers for the
      // controller that was presented: the one at the top of its parents.
      while (vc->parentViewController()) vc = vc->parentViewController();
      found = dynamic_cast<T*>(vc);
      return true;
    }
    return false;
  });
  return found;
}

// The alert or action sheet in front of everything on screen, or null.
AlertController* frontAlert() { return frontPresented<AlertController>(); }

bool pressAlertAction(AlertController& alert, const std::shared_ptr<AlertAction>& action) {
  if (!action || !action->isEnabled()) return fail("the alert has no such action");
  auto keep = std::static_pointer_cast<AlertController>(alert.shared());
  alert.tapAction(action);
  Input::settle();
  return true;
}
}  // namespace

bool Input::pressDefaultAction() {
  AlertController* alert = frontAlert();
  if (!alert) {
    bool answered = false;
    visitScreen([&](View& v) {
      auto* answer = dynamic_cast<ReturnKeyAnswer*>(&v);
      answered = answer && answer->answerReturnKey();
      return answered;
    });
    if (answered) {
      settle();
      return true;
    }
    return fail("no alert on screen");
  }
  std::shared_ptr<AlertAction> action = alert->preferredAction();
  if (!action && alert->preferredStyle() == AlertControllerStyle::Alert) {
    // Without a preferred action only an alert's one plain action is the
    // obvious answer; a destructive one is never taken by a key alone.
    for (const auto& a : alert->actions()) {
      if (a->style() != AlertActionStyle::Default) continue;
      if (action) return fail("the alert has no default action");
      action = a;
    }
  }
  return pressAlertAction(*alert, action);
}

bool Input::pressCancelAction() {
  AlertController* alert = frontAlert();
  if (!alert) return fail("no alert on screen");
  for (const auto& a : alert->actions()) {
    if (a->style() == AlertActionStyle::Cancel) return pressAlertAction(*alert, a);
  }
  return fail("the alert has no cancel action");
}

bool Input::type(const std::string& text) {
  TextInput* input = focusedInput();
  if (!input) return failNothingTakesTyping();
  input->insertText(text);
  settle();
  return true;
}

bool Input::deleteBackward() {
  TextInput* input = focusedInput();
  if (!input) return failNothingTakesTyping();
  input->deleteBackward();
  settle();
  return true;
}

bool Input::pressReturn() {
  TextInput* input = focusedInput();
  if (!input) return failNothingTakesTyping();
  input->pressReturn();
  settle();
  return true;
}

namespace {
// The cell of the frontmost row showing `text` (white space around it
// ignored when nothing shows it exactly).
TableViewCell* rowShowing(const std::string& text) {
  View* found = nullptr;
  for (auto match : {shows, showsLoosely}) {
    visitScreen([&](View& v) {
      if (!match(v, text)) return false;
      for (View* p = &v; p; p = p->superview()) {
        if (dynamic_cast<TableViewCell*>(p)) {
          found = p;
          return true;
        }
      }
      return false;
    });
    if (found) break;
  }
  return dynamic_cast<TableViewCell*>(found);
}
}  // namespace

bool Input::swipeRow(const std::string& rowText, const std::string& action) {
  auto* cell = rowShowing(rowText);
  if (!cell && revealRowShowing(rowText)) cell = rowShowing(rowText);
  if (!cell) return fail(withCover("no table row shows \"" + rowText + "\""));
  TableView* table = cell->tableView();
  if (!table) return fail("the row \"" + rowText + "\" is in no table");
  auto path = table->indexPathForCell(cell);
  if (!path) return fail("the row \"" + rowText + "\" is not in the table");
  touchDown(*cell);
  std::string why;
  if (!table->performRowAction(*path, action, &why)) return fail(why);
  settle();
  return true;
}

bool Input::dragRow(const std::string& rowText, const std::string& targetText) {
  auto* cell = rowShowing(rowText);
  if (!cell) return fail(withCover("no table row shows \"" + rowText + "\""));
  auto* target = rowShowing(targetText);
  if (!target) return fail(withCover("no table row shows \"" + targetText + "\""));
  TableView* table = cell->tableView();
  if (!table || target->tableView() != table) return fail("the rows are not in one table");
  auto from = table->indexPathForCell(cell);
  auto to = table->indexPathForCell(target);
  if (!from || !to) return fail("the rows are not in the table");
  if (!table->isEditing()) return fail("the table is not editing: rows move only while editing");
  auto keep = std::static_pointer_cast<View>(table->shared_from_this());
  touchDown(*cell);
  if (!table->userMoveRow(*from, *to)) return fail("the row \"" + rowText + "\" cannot move");
  settle();
  return true;
}

bool Input::longPress(const std::string& text, double seconds) {
  View* view = find(text);
  if (!view) return fail(notShown(text, false));
  touchDown(*view);
  for (View* v = view; v; v = v->superview()) {
    for (const auto& g : v->gestureRecognizers()) {
      auto* press = dynamic_cast<LongPressGestureRecognizer*>(g.get());
      if (!press) continue;
      Point location = view->convertPointTo({view->bounds().midX(), view->bounds().midY()}, v);
      if (!press->pressBegan(location)) continue;
      advance(seconds);
      bool began = press->pressEnded();
      settle();
      return began || fail("the press was shorter than the recognizer's minimum");
    }
  }
  return fail("no long-press recognizer at \"" + text + "\"");
}

namespace {
struct Peeked {
  std::shared_ptr<ViewController> preview;
  std::shared_ptr<PreviewingDelegate> delegate;
  std::shared_ptr<PreviewingContext> context;
  ViewController* owner = nullptr;
};

// A firm press at `location` (the view's coordinates): the preview the
// delegate of the registered source view around it makes, if any.
Peeked peekAtView(View& view, Point location) {
  for (View* v = &view; v; v = v->superview()) {
    for (View* owner = v; owner; owner = owner->superview()) {
      ViewController* vc = owner->viewController();
      if (!vc) continue;
      for (const auto& r : vc->previewRegistrations()) {
        auto source = r.context->sourceView();
        auto delegate = r.delegate.lock();
        if (!delegate || source.get() != v) continue;
        if (auto preview = delegate->previewingViewController(*r.context, view.convertPointTo(location, v)))
          return {preview, delegate, r.context, vc};
        return {};
      }
    }
  }
  return {};
}

Peeked peekAt(const std::string& text) {
  View* view = Input::find(text);
  if (!view) return {};
  return peekAtView(*view, {view->bounds().midX(), view->bounds().midY()});
}

bool showPreview(View& pressed, const Peeked& p, bool settles) {
  if (!p.preview) return false;
  touchDown(pressed);
  auto shown = std::make_shared<PreviewController>(p.preview, p.delegate, p.context);
  // At once, as the press deepens: what the preview does when it comes on
  // screen after a transition (a list's tips) is for when it is opened.
  p.owner->presentViewController(shown, false);
  if (settles) Input::settle();
  return true;
}
}  // namespace

std::shared_ptr<ViewController> Input::peek(const std::string& text) {
  Peeked p = peekAt(text);
  if (!p.preview) fail("no preview at \"" + text + "\"");
  return p.preview;
}

bool Input::pop(const std::string& text) {
  Peeked p = peekAt(text);
  if (!p.preview) return fail("no preview at \"" + text + "\"");
  p.delegate->commitViewController(*p.context, p.preview);
  settle();
  return true;
}

bool Input::firmPress(View& view, Point location, bool settles) {
  auto keep = std::static_pointer_cast<View>(view.shared_from_this());
  if (frontPreview()) return fail("a preview is shown already");
  return showPreview(view, peekAtView(view, location), settles) || fail("nothing under the press shows a preview");
}

bool Input::firmPress(const std::string& text) {
  View* view = find(text);
  if (!view && revealRowShowing(text)) view = find(text);
  if (!view) return fail(notShown(text, true));
  if (firmPress(*view, view->touchPoint(text))) return true;
  return fail("no preview at \"" + text + "\": a firm press previews a row of a list");
}

bool Input::firmPressRow(int number) {
  TableView* table = nullptr;
  IndexPath path;
  TableViewCell* cell = revealRow(number, &table, &path);
  return cell && firmPress(*cell, {cell->bounds().midX(), cell->bounds().midY()});
}

PreviewController* Input::frontPreview() { return frontPresented<PreviewController>(); }

bool Input::commitPreview() {
  PreviewController* preview = frontPreview();
  if (!preview) return fail("no preview is shown: a firm press on a row shows one");
  auto keep = preview->shared();
  preview->commit();
  settle();
  return true;
}

bool Input::toggle(const std::string& text) {
  View* view = find(text);
  if (!view) return fail(notShown(text, false));
  for (View* v = view; v; v = v->superview()) {
    if (Switch* s = v->firstOfType<Switch>()) {
      touchDown(*s);
      if (!s->tap()) return fail("the switch at \"" + text + "\" is disabled");
      settle();
      return true;
    }
  }
  return fail("no switch next to \"" + text + "\"");
}

bool Input::slide(const std::string& text, float value) {
  View* view = find(text);
  if (!view) return fail(notShown(text, false));
  for (View* v = view; v; v = v->superview()) {
    if (Slider* s = v->firstOfType<Slider>()) {
      if (!s->isEnabled()) return fail("the slider at \"" + text + "\" is disabled");
      touchDown(*s);
      s->slide(value);
      settle();
      return true;
    }
  }
  return fail("no slider next to \"" + text + "\"");
}

void Input::background() {
  Application::shared().enterBackground();
  settle();
}

void Input::foreground() {
  Application::shared().enterForeground();
  settle();
}

namespace {
// Whether the last lock took the app from the front, to bring it back.
bool lockedFromFront = false;
}  // namespace

void Input::lock() {
  auto& app = Application::shared();
  if (!app.isProtectedDataAvailable()) return;
  // As a phone's side button: the app in front leaves it first (it
  // resigns and enters the background), then the protected data goes.
  lockedFromFront = app.applicationState() != ApplicationState::Background;
  if (lockedFromFront) {
    app.enterBackground();
    settle();
  }
  app.setProtectedDataAvailable(false);
  settle();
}

void Input::unlock() {
  auto& app = Application::shared();
  if (app.isProtectedDataAvailable()) return;
  app.setProtectedDataAvailable(true);
  settle();
  if (std::exchange(lockedFromFront, false)) {
    app.enterForeground();
    settle();
  }
}

// MARK: - Rows by number, scrolling

TableView* Input::numberedTable() {
  // The table of the frontmost view that lies in one (its background view
  // covers it, so the table is reached through what it holds).
  TableView* found = nullptr;
  visitScreen([&](View& v) {
    // A list shown only to be looked at (a preview's) is no list to use.
    for (View* p = &v; p && !found; p = p->superview()) {
      if (auto* table = dynamic_cast<TableView*>(p); table && interactive(*table)) found = table;
    }
    return found != nullptr;
  });
  return found;
}

namespace {

std::string rowsText(int count) { return count == 1 ? "1 row" : std::to_string(count) + " rows"; }

// The row numbered `number` of the numbered table, scrolled on screen
// first when it lies off it, as a person would.
TableViewCell* revealRow(int number, TableView** tableOut, IndexPath* pathOut) {
  TableView* table = Input::numberedTable();
  if (!table) return fail(withCover("no list on screen")), nullptr;
  auto path = table->indexPathForRowNumber(number);
  if (!path) return fail("no row " + std::to_string(number) + ": the list has " + rowsText(table->numberOfAllRows())), nullptr;
  if (!table->cellForRow(*path)) {
    table->scrollToRow(*path, TableViewScrollPosition::Middle, false);
    table->layoutIfNeeded();
  }
  *tableOut = table;
  *pathOut = *path;
  auto cell = table->cellForRow(*path);
  if (!cell) return fail("row " + std::to_string(number) + " cannot be scrolled on screen"), nullptr;
  return cell.get();
}

}  // namespace

bool Input::tapRow(int number) {
  TableView* table = nullptr;
  IndexPath path;
  TableViewCell* cell = revealRow(number, &table, &path);
  return cell && tapView(*cell);
}

bool Input::swipeRow(int number, const std::string& action) {
  TableView* table = nullptr;
  IndexPath path;
  if (!revealRow(number, &table, &path)) return false;
  auto keep = std::static_pointer_cast<View>(table->shared_from_this());
  touchDown(*table);
  std::string why;
  if (!table->performRowAction(path, action, &why)) return fail(why);
  settle();
  return true;
}

std::optional<std::vector<std::string>> Input::rowActions(int number) {
  TableView* table = nullptr;
  IndexPath path;
  if (!revealRow(number, &table, &path)) return std::nullopt;
  return table->rowActionTitles(path);
}

std::optional<std::vector<std::string>> Input::rowActions(const std::string& rowText) {
  auto* cell = rowShowing(rowText);
  if (!cell && revealRowShowing(rowText)) cell = rowShowing(rowText);
  if (!cell) return fail(withCover("no table row shows \"" + rowText + "\"")), std::nullopt;
  TableView* table = cell->tableView();
  auto path = table ? table->indexPathForCell(cell) : std::nullopt;
  if (!path) return fail("the row \"" + rowText + "\" is in no table"), std::nullopt;
  return table->rowActionTitles(*path);
}

bool Input::dragRow(int number, int targetNumber) {
  TableView* table = numberedTable();
  if (!table) return fail(withCover("no list on screen"));
  auto from = table->indexPathForRowNumber(number);
  auto to = table->indexPathForRowNumber(targetNumber);
  int count = table->numberOfAllRows();
  if (!from) return fail("no row " + std::to_string(number) + ": the list has " + rowsText(count));
  if (!to) return fail("no row " + std::to_string(targetNumber) + ": the list has " + rowsText(count));
  if (!table->isEditing()) return fail("the table is not editing: rows move only while editing");
  auto keep = std::static_pointer_cast<View>(table->shared_from_this());
  touchDown(*table);
  if (!table->userMoveRow(*from, *to)) return fail("row " + std::to_string(number) + " cannot move");
  settle();
  return true;
}

namespace {

// A finger's flick: the list moves by its height less a row, so that one
// row stays in sight. False when it is already at that end.
bool flick(TableView& table, int direction) {
  touchDown(table);
  double page = std::max(table.rowHeight(), table.bounds().height() - table.rowHeight());
  double before = table.contentOffset().y;
  table.drag(direction * page);
  table.layoutIfNeeded();
  return table.contentOffset().y != before;
}

bool rowOnScreenShows(TableView& table, const std::string& text) {
  for (const auto& cell : table.visibleCells()) {
    bool found = false;
    std::function<void(View&)> look = [&](View& v) {
      if (found || !shown(v)) return;
      if (shows(v, text) || showsLoosely(v, text)) found = true;
      for (const auto& sub : v.subviews()) look(*sub);
    };
    look(*cell);
    if (found) return true;
  }
  return false;
}

}  // namespace

namespace {
bool revealRowShowing(const std::string& text) {
  TableView* table = Input::numberedTable();
  if (!table) return false;
  auto keep = std::static_pointer_cast<View>(table->shared_from_this());
  Point before = table->contentOffset();
  while (flick(*table, -1)) {
  }
  do {
    if (rowOnScreenShows(*table, text)) return true;
  } while (flick(*table, 1));
  table->setContentOffset(before);
  table->layoutIfNeeded();
  return false;
}
}  // namespace

bool Input::scroll(int direction) {
  TableView* table = numberedTable();
  if (!table) return fail(withCover("no list on screen"));
  if (!flick(*table, direction < 0 ? -1 : 1)) return fail(direction < 0 ? "the list is at its top" : "the list is at its end");
  settle();
  return true;
}

bool Input::scrollTo(const std::string& text) {
  TableView* table = numberedTable();
  if (!table) return fail(withCover("no list on screen"));
  if (rowOnScreenShows(*table, text)) return true;
  // From the top down, a screenful at a time, as a person looks for it.
  while (flick(*table, -1)) {
  }
  do {
    if (rowOnScreenShows(*table, text)) {
      settle();
      return true;
    }
  } while (flick(*table, 1));
  settle();
  return fail("no row of the list shows \"" + text + "\"");
}

// MARK: - Date pickers

DatePicker* Input::frontDatePicker() {
  DatePicker* found = nullptr;
  visitScreen([&](View& v) {
    found = dynamic_cast<DatePicker*>(&v);
    return found != nullptr;
  });
  return found;
}

std::optional<ns::Date> Input::pickDate(ns::Date date) {
  DatePicker* picker = frontDatePicker();
  if (!picker) return fail("no date picker on screen"), std::nullopt;
  if (!picker->isEnabled()) return fail("the date picker is disabled"), std::nullopt;
  touchDown(*picker);
  // The wheels turn in steps of the picker's minute interval: the nearest.
  double step = 60.0 * std::max(1, picker->minuteInterval());
  double seconds = date.timeIntervalSinceReferenceDate();
  date = ns::Date(std::round(seconds / step) * step);
  auto written = [](ns::Date d) {
    ns::DateFormatter formatter;
    formatter.setDateStyle(ns::DateFormatterStyle::Medium);
    formatter.setTimeStyle(ns::DateFormatterStyle::Short);
    return formatter.stringFromDate(d);
  };
  if (auto min = picker->minimumDate(); min && date.timeIntervalSince(*min) < 0)
    return fail("the picker goes back to " + written(*min) + " at the earliest"), std::nullopt;
  if (auto max = picker->maximumDate(); max && date.timeIntervalSince(*max) > 0)
    return fail("the picker goes up to " + written(*max) + " at the latest"), std::nullopt;
  auto keep = picker->shared_from_this();
  picker->pick(date);
  settle();
  return date;
}

// MARK: - Points

void Input::touchDown(View& view) { ui::touchDown(view); }

View* Input::viewAt(Point p) {
  // The accessory bar lies on the keyboard, outside every window.
  if (Keyboard::shared().isVisible()) {
    Rect keyboard = Keyboard::shared().frame();
    if (keyboard.contains(p)) {
      // Its keys lie over a collapsed bar's row.
      if (auto keys = KeyboardKeysView::shown())
        if (View* key = keys->hitTest(Point{p.x - keyboard.minX(), p.y - keyboard.minY()})) return key;
      Responder* responder = currentFirstResponder();
      auto accessory = responder ? responder->inputAccessoryView() : nullptr;
      if (!accessory) return nullptr;
      accessory->layoutIfNeeded();
      // Its bounds are drawn from the keyboard's top left corner.
      Rect bounds = accessory->bounds();
      return accessory->hitTest(Point{p.x - keyboard.minX() + bounds.minX(), p.y - keyboard.minY() + bounds.minY()});
    }
  }
  // The deepest view under the point that takes touches, front to back,
  // within the bounds of each of its superviews (as hit-testing goes down
  // the tree), and only what a tap by text could reach.
  View* found = nullptr;
  visitScreen([&](View& v) {
    if (!v.isUserInteractionEnabled() || !interactive(v)) return false;
    const View* root = &v;
    while (root->superview()) root = root->superview();
    if (!dynamic_cast<const Window*>(root)) return false;  // the accessory bar, done above
    Point inWindow{p.x - root->frame().minX(), p.y - root->frame().minY()};
    for (const View* a = &v; a; a = a->superview()) {
      if (!a->pointInside(a->convertPointFrom(inWindow, nullptr))) return false;
    }
    found = &v;
    return true;
  });
  return found;
}

}  // namespace ui
