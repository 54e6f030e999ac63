/*
 * Builds the share sheet and runs what is chosen from it. The list from offered() feeds both the
 * buttons and chooseActivity(), which finds its entry by title, dismisses the sheet and does the
 * work once the dismissal completes. Every way out reports through finish(): at once for copying
 * and saving, from a callback for printing, and through the activity's finish handler for the
 * app's own. Records of what the system activities did sit in function-local statics shared by all
 * sheets, and the take functions empty them.
 */
#include "Platform/UIKit/ActivityViewController.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/PrintService.h"
#include "Platform/UIKit/Screen.h"

namespace ui {

namespace {
std::string& pasteboard() {
  static std::string text;
  return text;
}
int& printCount() {
  static int count = 0;
  return count;
}
std::vector<std::string>& savedImages() {
  static std::vector<std::string> paths;
  return paths;
}
std::vector<std::string>& saveFailures() {
  static std::vector<std::string> reasons;
  return reasons;
}
std::vector<ActivityViewController::Copied>& copies() {
  static std::vector<ActivityViewController::Copied> copied;
  return copied;
}

// The photo library of the device: numbered PNG files in <device>/Photos.
// The path written, or empty when it could not be (why, in `error`).
std::string saveToPhotoLibrary(const Image& image, ns::Error* error) {
  auto& files = ns::FileManager::defaultManager();
  std::string folder = ns::Device::current().directory() + "/Photos";
  if (!files.createDirectory(folder, true, error)) return {};
  ns::Data png = image.pngData();
  // No error is filled in here, so the caller skips the image without recording a failure.
  if (png.empty()) return {};
  // Takes the lowest free number: with IMG_0001 and IMG_0003 present, the next is IMG_0002. Past
  // 9999 the name simply grows to five digits. When every number is taken, the result is empty and
  // the error untouched.
  for (int number = 1; number < 100000; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "/IMG_%04d.png", number);
    std::string path = folder + name;
    if (files.fileExists(path)) continue;
    ns::WriteOptions options;
    options.atomic = true;
    return files.writeData(png, path, options, error) ? path : std::string();
  }
  return {};
}

bool isText(const std::any& item) {
  return item.type() == typeid(std::string) || item.type() == typeid(ns::AttributedString) ||
         item.type() == typeid(std::shared_ptr<const ns::AttributedString>);
}
std::string textOf(const std::any& item) {
  if (auto* s = std::any_cast<std::string>(&item)) return *s;
  if (auto* a = std::any_cast<ns::AttributedString>(&item)) return a->string();
  // The item may hold a null pointer, which counts as empty text.
  if (auto* p = std::any_cast<std::shared_ptr<const ns::AttributedString>>(&item)) return *p ? (*p)->string() : "";
  return {};
}
bool isImage(const std::any& item) { return item.type() == typeid(ImagePtr); }
bool isPrintable(const std::any& item) { return item.type() == typeid(SimpleTextPrintFormatter) || isText(item); }
// What Print prints: a print formatter's rich text, else the first text.
ns::AttributedString printableText(const ActivityItems& items) {
  // A formatter wins wherever it stands: given a string and then a formatter, the formatter's text
  // is printed.
  for (const auto& item : items)
    if (auto* formatter = std::any_cast<SimpleTextPrintFormatter>(&item)) return formatter->text;
  for (const auto& item : items) {
    if (auto* a = std::any_cast<ns::AttributedString>(&item)) return *a;
    if (auto* p = std::any_cast<std::shared_ptr<const ns::AttributedString>>(&item); p && *p) return **p;
    if (isText(item)) return ns::AttributedString(textOf(item));
  }
  return ns::AttributedString();
}
}  // namespace

void Activity::activityDidFinish(bool completed) {
  // Taken out before it is called, so a second finish does nothing and the handler may set a new
  // one. It also lets go of the sheet that the handler holds, which in turn holds this activity.
  auto handler = std::move(finished_);
  finished_ = nullptr;
  if (handler) handler(completed);
}

ActivityViewController::ActivityViewController(ActivityItems items,
                                               std::vector<std::shared_ptr<Activity>> applicationActivities)
    : items_(std::move(items)), custom_(std::move(applicationActivities)) {
  setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

std::shared_ptr<ActivityViewController> ActivityViewController::make(
    ActivityItems items, std::vector<std::shared_ptr<Activity>> applicationActivities) {
  return std::make_shared<ActivityViewController>(std::move(items), std::move(applicationActivities));
}

// Worked out afresh at each call from the items and exclusions of that moment. The system's
// entries come first, in a fixed order, and the app's follow in the order given; canPerform() is
// asked only of those not excluded.
std::vector<ActivityViewController::Offered> ActivityViewController::offered() const {
  std::vector<Offered> out;
  auto excluded = [&](const std::string& type) {
    return std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end();
  };
  auto any = [&](bool (*test)(const std::any&)) { return std::any_of(items_.begin(), items_.end(), test); };
  if (any(isText) || any(isImage)) out.push_back({kActivityTypeCopyToPasteboard, "Copy", nullptr});
  if (any(isPrintable)) out.push_back({kActivityTypePrint, "Print", nullptr});
  if (any(isImage)) out.push_back({kActivityTypeSaveToCameraRoll, "Save Image", nullptr});
  out.erase(std::remove_if(out.begin(), out.end(), [&](const Offered& o) { return excluded(o.type); }), out.end());
  for (const auto& a : custom_) {
    if (!excluded(a->activityType()) && a->canPerform(items_)) out.push_back({a->activityType(), a->activityTitle(), a});
  }
  return out;
}

std::vector<std::string> ActivityViewController::activityTitles() const {
  std::vector<std::string> titles;
  for (const auto& o : offered()) titles.push_back(o.title);
  return titles;
}

void ActivityViewController::finish(const std::string& type, bool completed) {
  if (completion_) completion_(type, completed);
}

bool ActivityViewController::chooseActivity(const std::string& title) {
  auto list = offered();
  // The first match wins, so an app activity titled "Copy" is not reached by title while the
  // system's Copy is offered.
  auto it = std::find_if(list.begin(), list.end(), [&](const Offered& o) { return o.title == title; });
  if (it == list.end()) return false;
  Offered choice = *it;
  // The completion below holds the sheet, since its items and handler are needed after it has left
  // the screen.
  auto self = std::static_pointer_cast<ActivityViewController>(shared());
  // The presenter is looked up before the dismissal, because the alert or the activity's
  // controller is shown on it afterwards.
  ViewController* presenter = presentingViewController();
  auto presenterShared = presenter ? presenter->shared() : nullptr;
  dismissViewController(true, [self, choice, presenterShared] {
    if (!choice.custom) {
      if (choice.type == kActivityTypeCopyToPasteboard) {
        // Only the first item that is a text or an image is copied: an image followed by a text
        // puts just the image on the pasteboard.
        for (const auto& item : self->items_) {
          if (isText(item)) {
            std::string text = Pasteboard::plainText(textOf(item));
            pasteboard() = text;
            Pasteboard::general().setString(text);
            copies().push_back({text, nullptr});
            break;
          }
          if (auto* image = std::any_cast<ImagePtr>(&item)) {
            Pasteboard::general().setImage(*image);
            copies().push_back({{}, *image});
            break;
          }
        }
      } else if (choice.type == kActivityTypePrint) {
        ++printCount();
        // Printed off the main thread: the alert says how far it is, then
        // what came of it, and takes its OK only then.
        ns::AttributedString text = printableText(self->items_);
        auto said = AlertController::make("Print", "Making \u201c" + printTitle(text.string()) + "\u201d a PDF\u2026",
                                          AlertControllerStyle::Alert);
        if (presenterShared) presenterShared->presentViewController(said, true);
        // The callbacks hold the alert weakly and the sheet strongly: if the alert is gone, the
        // outcome is still reported to the completion handler.
        std::weak_ptr<AlertController> weakSaid = said;
        startPrinting(
            std::move(text),
            [weakSaid](const std::string& doing) {
              auto alert = weakSaid.lock();
              // An alert without actions has had no outcome yet. Once OK is there, a late progress
              // message cannot replace the result.
              if (alert && alert->actions().empty()) alert->setMessage(doing);
            },
            [weakSaid, self, type = choice.type](const PrintOutcome& outcome) {
              if (auto alert = weakSaid.lock()) {
                alert->setMessage(outcome.sentence);
                alert->addAction(AlertAction::make("OK", AlertActionStyle::Default, nullptr));
              }
              self->finish(type, outcome.done);
            });
        return;
      } else if (choice.type == kActivityTypeSaveToCameraRoll) {
        bool saved = false;
        for (const auto& item : self->items_) {
          auto* image = std::any_cast<ImagePtr>(&item);
          // Items that are not images, and null images, are passed over.
          if (!image || !*image) continue;
          ns::Error error;
          std::string path = saveToPhotoLibrary(**image, &error);
          if (path.empty()) {
            if (!error.domain().empty()) saveFailures().push_back(error.localizedDescription());
            continue;
          }
          savedImages().push_back(path);
          saved = true;
        }
        // One image written is enough to count as completed: of three with one failing, two paths
        // and one reason are recorded and true is reported.
        self->finish(choice.type, saved);
        return;
      }
      self->finish(choice.type, true);
      return;
    }
    auto activity = choice.custom;
    activity->prepare(self->items_);
    // Set before the activity is started, because perform() may finish at once, as the default one
    // does.
    activity->setFinishHandler([self, type = choice.type](bool completed) { self->finish(type, completed); });
    if (auto controller = activity->activityViewController()) {
      if (presenterShared) presenterShared->presentViewController(controller, true);
    } else {
      activity->perform();
    }
  });
  return true;
}

void ActivityViewController::cancel() {
  auto self = std::static_pointer_cast<ActivityViewController>(shared());
  // An empty type with false tells the handler that nothing was chosen.
  dismissViewController(true, [self] { self->finish({}, false); });
}

bool ActivityViewController::accessibilityPerformEscape() {
  // While the sheet is already going, the gesture is declined, so the completion handler is not
  // told of a second cancel.
  if (isBeingDismissed()) return false;
  cancel();
  return true;
}

void ActivityViewController::loadView() {
  Rect screen = Screen::main().bounds();
  auto container = View::make(screen);
  container->setOpaque(false);
  setView(container);
  auto list = offered();
  // One 50-point row for each activity and one for Cancel, below a 50-point heading, with 10 to
  // spare: three activities make 260.
  double height = 60 + 50.0 * double(list.size() + 1);
  auto panel = View::make(Rect(8, screen.height() - height - 8, screen.width() - 16, height));
  panel->setBackgroundColor(Color::withWhite(0.97));
  container->addSubview(panel);
  auto header = std::make_shared<Label>(Rect(16, 16, panel->bounds().width() - 32, 24));
  header->setText("Share");
  panel->addSubview(header);
  // The buttons belong to the sheet's own view, so they hold the sheet weakly; a strong reference
  // would keep it alive in a cycle.
  std::weak_ptr<Responder> weak = weak_from_this();
  double y = 50;
  auto addButton = [&](const std::string& title, std::function<void(ActivityViewController&)> action) {
    auto button = Button::withType(ButtonType::System);
    button->setTitle(title);
    button->setFrame(Rect(0, y, panel->bounds().width(), 50));
    button->addTarget(this, [weak, action](Control&) {
      if (auto self = std::static_pointer_cast<ActivityViewController>(weak.lock())) action(*self);
    }, kControlEventTouchUpInside);
    panel->addSubview(button);
    y += 50;
  };
  for (const auto& o : list) {
    std::string title = o.title;
    // The button keeps only the title, and the activity is looked up again at the tap. If it is no
    // longer offered by then, nothing happens and the sheet stays.
    addButton(title, [title](ActivityViewController& c) { c.chooseActivity(title); });
  }
  addButton("Cancel", [](ActivityViewController& c) { c.cancel(); });
}

std::string ActivityViewController::pasteboardText() { return pasteboard(); }
int ActivityViewController::printJobs() { return printCount(); }
std::vector<ActivityViewController::Copied> ActivityViewController::takeCopied() {
  std::vector<Copied> copied;
  // Swapping with an empty list hands over the records and clears them in one step, so each copy
  // is returned once.
  copied.swap(copies());
  return copied;
}

std::vector<std::string> ActivityViewController::takeSavedImagePaths() {
  std::vector<std::string> paths;
  paths.swap(savedImages());
  return paths;
}

std::vector<std::string> ActivityViewController::takeImageSaveFailures() {
  std::vector<std::string> reasons;
  reasons.swap(saveFailures());
  return reasons;
}

}  // namespace ui
