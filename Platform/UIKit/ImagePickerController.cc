/*
 * Shows a folder's pictures in a table, or a camera screen whose shutter takes the newest picture
 * of the camera's folder, and hands the chosen one to the delegate. viewWillAppear lists the
 * folder and prepares the screen for the source. A tapped row or the shutter leads to open, which
 * loads on a background queue and returns to the main queue to end in pick or refuse. The counters
 * openings_ and sights_ number the loads, so that an answer overtaken by a later step is dropped.
 */
#include "Platform/UIKit/ImagePickerController.h"

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/HeldSteps.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TableView.h"

namespace ui {

namespace {

// Clears the title, which ends at 84, and the Cancel button, which ends at 88.
constexpr double kListTop = 96;
// The camera's screen under its viewfinder: what it sees, and the shutter.
constexpr double kSeenHeight = 60, kShutterHeight = 44, kShutterBottom = 40;

// A picked picture is decoded into no more pixels than the screen has:
// nothing here shows it larger.
Size pickedSize() {
  // Bounds are in points, so a 400 x 800 screen at scale 2 allows 800 x 1600 pixels.
  Screen& screen = Screen::main();
  return Size{screen.bounds().width() * screen.scale(), screen.bounds().height() * screen.scale()};
}

// A decoded picture, or why there is none.
struct Opened {
  // Filled on the background queue and read on the main one. The main block is queued only after
  // the load has returned, so the two never touch it at once.
  ImagePtr image;
  ns::Error error;
};

}  // namespace

ImagePickerController::ImagePickerController() { setModalPresentationStyle(ModalPresentationStyle::FullScreen); }

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
  return type != ImagePickerSourceType::Camera || ns::Device::current().facts().hasCamera;
}

std::string ImagePickerController::folder() const {
  return source_ == ImagePickerSourceType::Camera ? PhotoLibrary::cameraDirectory() : PhotoLibrary::directory();
}

void ImagePickerController::setSourceType(ImagePickerSourceType type) {
  // Checked before the assignment, so a refused type leaves the earlier source in place.
  if (!isSourceTypeAvailable(type)) throw ns::Exception("NSInvalidArgumentException", "Source type 1 not available");
  // folder() follows the new source at once, but listing_ is read again only when the view next
  // appears or a picture is refused.
  source_ = type;
}

void ImagePickerController::pick(ImagePtr image) {
  // The delegate may drop its last reference to the picker inside the callback; this one keeps the
  // object alive until the method returns.
  auto keep = shared();
  // Makes any load still under way out of date, so its answer cannot pick a second time.
  ++openings_;
  ImagePickerResult result;
  result.originalImage = image;
  // There is no editing step: the edited image is the original itself.
  if (allowsEditing_) result.editedImage = image;
  if (auto d = delegate_.lock()) d->didFinishPicking(*this, result);
}

void ImagePickerController::cancel() {
  auto keep = shared();
  // Both counters move, so neither a picture being opened nor one meant for the viewfinder arrives
  // after the cancel.
  ++openings_;
  ++sights_;
  // A delegate is left to dismiss the picker itself; without one the picker does it.
  if (auto d = delegate_.lock()) d->didCancel(*this);
  else dismissViewController(true);
}

void ImagePickerController::loadView() {
  auto v = View::make(Screen::main().bounds());
  v->setBackgroundColor(Color::white());
  setView(v);
  title_ = std::make_shared<Label>(Rect(16, 60, 300, 24));
  title_->setText("Photos");
  v->addSubview(title_);
  auto cancelButton = Button::withType(ButtonType::System);
  cancelButton->setTitle("Cancel");
  cancelButton->setFrame(Rect(v->bounds().width() - 80, 56, 70, 32));
  // The button belongs to the controller's own view, so a strong reference in its action would
  // keep the controller alive through itself.
  std::weak_ptr<Responder> weak = weak_from_this();
  cancelButton->addTarget(this, [weak](Control&) {
    if (auto self = std::static_pointer_cast<ImagePickerController>(weak.lock())) self->cancel();
  }, kControlEventTouchUpInside);
  v->addSubview(cancelButton);
  table_ = std::make_shared<TableView>(
      Rect(0, kListTop, v->bounds().width(), v->bounds().height() - kListTop), TableViewStyle::Plain);
  table_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
  auto self = std::static_pointer_cast<ImagePickerController>(shared());
  table_->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
  table_->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
  // The identifier has to match the one cellForRow asks for.
  table_->registerCell("Picture", [] { return std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "Picture"); });
  v->addSubview(table_);

  const double width = v->bounds().width(), height = v->bounds().height();
  // Laid out from the bottom up, the viewfinder taking what is left. With a height of 800 the
  // shutter starts at 800 - 40 - 44 = 716, the text at 656, and the viewfinder fills 96 to 656.
  // These views are made for every source; viewWillAppear hides them when it is not the camera.
  const double shutterTop = height - kShutterBottom - kShutterHeight, seenTop = shutterTop - kSeenHeight;
  viewfinder_ = std::make_shared<ImageView>(nullptr);
  viewfinder_->setFrame(Rect(0, kListTop, width, seenTop - kListTop));
  viewfinder_->setContentMode(ContentMode::ScaleAspectFit);
  viewfinder_->setBackgroundColor(Color::black());
  v->addSubview(viewfinder_);
  seen_ = std::make_shared<Label>(Rect(16, seenTop, width - 32, kSeenHeight));
  seen_->setNumberOfLines(0);
  seen_->setTextAlignment(TextAlignment::Center);
  v->addSubview(seen_);
  shutter_ = Button::withType(ButtonType::System);
  shutter_->setTitle("Take Picture");
  shutter_->setFrame(Rect(width / 2 - 80, shutterTop, 160, kShutterHeight));
  shutter_->addTarget(this, [weak](Control&) {
    if (auto self = std::static_pointer_cast<ImagePickerController>(weak.lock())) self->takePicture();
  }, kControlEventTouchUpInside);
  v->addSubview(shutter_);
}

void ImagePickerController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // What the folder holds now: pictures come and go while the app runs.
  listing_ = PhotoLibrary::list(folder());
  if (source_ == ImagePickerSourceType::Camera) {
    showCameraView();
    return;
  }
  // The pointers are null until loadView has run. The casts give three different view types one
  // element type for the loop.
  for (View* camera : {static_cast<View*>(viewfinder_.get()), static_cast<View*>(seen_.get()),
                       static_cast<View*>(shutter_.get())})
    if (camera) camera->setHidden(true);
  if (table_) table_->reloadData();
}

void ImagePickerController::showCameraView() {
  // loadView makes all the views together, so the table stands for the rest: without it there is
  // no title or viewfinder to set either.
  if (!table_) return;
  title_->setText("Camera");
  table_->setHidden(true);
  const PhotoLibrary::Picture* newest = PhotoLibrary::newest(listing_);
  viewfinder_->setImage(nullptr);
  // Counted even when there is nothing to look at, so that an earlier look cannot fill the
  // viewfinder just cleared.
  ++sights_;
  if (newest) {
    // Its size is known from its header; its pixels come when decoded.
    seen_->setText("The camera sees " + newest->name + " (" + std::to_string(newest->pixelWidth) + " x " +
                   std::to_string(newest->pixelHeight) + " pixels), the newest picture in " + folder() + ".");
    look(newest->name);
  } else if (!listing_.problem.empty()) {
    seen_->setText(listing_.problem);
  } else {
    seen_->setText("The camera sees nothing: the newest PNG picture put in " + folder() + " is what it takes.");
  }
  // The shutter works before the viewfinder has filled, since taking a picture loads it afresh;
  // look turns it off if its own load fails.
  shutter_->setEnabled(newest != nullptr);
}

void ImagePickerController::look(const std::string& name) {
  const uint64_t sight = sights_;
  std::weak_ptr<Responder> weak = weak_from_this();
  const std::string shown = folder();
  const double scale = Screen::main().scale();
  // The load is limited in pixels while the frame is in points: 400 x 560 at scale 2 allows 800 x
  // 1120.
  const Size within{viewfinder_->frame().width() * scale, viewfinder_->frame().height() * scale};
  // The block may outlive both this call and the picker, so it copies the values it needs and
  // holds the picker weakly.
  dispatch::Queue::global()->async([weak, sight, name, shown, within] {
    auto opened = std::make_shared<Opened>();
    {
      // The camera's screen answers with what it sees, named from the
      // picture's header; the viewfinder fills once the pixels are read.
      dispatch::ToldWork told;
      ns::holdAtStep("camera-look");
      opened->image = PhotoLibrary::load(name, &opened->error, shown, within);
    }
    dispatch::Queue::main()->async([weak, sight, opened, shown] {
      auto self = std::static_pointer_cast<ImagePickerController>(weak.lock());
      // If this look began at 3 and the screen was shown again since, sights_ is 4 and the old
      // answer is dropped. The comparison runs on the main queue, where the screen's own methods
      // change the counter.
      if (!self || sight != self->sights_) return;
      if (opened->image) {
        self->viewfinder_->setImage(opened->image);
        return;
      }
      self->seen_->setText("The camera sees nothing: the newest PNG picture put in " + shown + " is what it takes. " +
                           opened->error.localizedDescription());
      // The picture was listed but could not be read, so the shutter would only fail on it too.
      self->shutter_->setEnabled(false);
    });
  });
}

void ImagePickerController::takePicture() {
  const PhotoLibrary::Picture* newest = PhotoLibrary::newest(listing_);
  if (newest) open(newest->name);
}

void ImagePickerController::open(const std::string& name) {
  // The latest tap wins: if one picture opens as 1 and another is tapped before it is in, the
  // second is 2, and the first answer no longer matches.
  const uint64_t opening = ++openings_;
  std::weak_ptr<Responder> weak = weak_from_this();
  const std::string shown = folder();
  // Worked out here because the screen is read on the main queue; the background block gets only
  // the numbers.
  const Size within = pickedSize();
  title_->setText(source_ == ImagePickerSourceType::Camera ? std::string("Taking a picture\u2026")
                                                           : "Opening " + name + "\u2026");
  dispatch::Queue::global()->async([weak, opening, name, shown, within] {
    auto opened = std::make_shared<Opened>();
    {
      // The tap answers with the title saying what opens, not once the
      // picture is in; `wait` waits for it.
      dispatch::ToldWork told;
      ns::holdAtStep("open-picture");
      opened->image = PhotoLibrary::load(name, &opened->error, shown, within);
    }
    dispatch::Queue::main()->async([weak, opening, opened] {
      auto self = std::static_pointer_cast<ImagePickerController>(weak.lock());
      if (!self || opening != self->openings_) return;
      if (opened->image) self->pick(opened->image);
      else self->refuse(opened->error);
    });
  });
}

int ImagePickerController::numberOfRows(TableView&, int) { return static_cast<int>(listing_.pictures.size()); }

std::shared_ptr<TableViewCell> ImagePickerController::cellForRow(TableView& table, const IndexPath& path) {
  auto cell = table.dequeueReusableCell("Picture", path);
  // Rows are those counted at the last reload, so a new listing_ needs a reloadData before the
  // table asks again. A row past the end throws here instead of reading beyond the list.
  const auto& picture = listing_.pictures.at(static_cast<size_t>(path.row));
  cell->textLabel().setText(picture.name);
  if (auto* detail = cell->detailTextLabel())
    detail->setText(std::to_string(picture.pixelWidth) + " x " + std::to_string(picture.pixelHeight) + " pixels");
  return cell;
}

std::string ImagePickerController::titleForFooter(TableView&, int) {
  // A listing problem comes first and takes the place of the "No pictures" text. Each file passed
  // over then adds a line, with a line break only if something stands before it, so a lone entry
  // does not start with an empty line.
  std::string footer = listing_.problem;
  if (footer.empty() && listing_.pictures.empty())
    footer = "No pictures: a PNG file put in " + PhotoLibrary::directory() + " shows here.";
  for (const auto& other : listing_.passedOver)
    footer += (footer.empty() ? "" : "\n") + std::string("Not shown: ") + other.name + " (" + other.reason + ")";
  return footer;
}

void ImagePickerController::didSelectRow(TableView& table, const IndexPath& path) {
  // Done before the range check, so the highlight goes even when the row is ignored.
  table.deselectRow(path, false);
  if (path.row < 0 || static_cast<size_t>(path.row) >= listing_.pictures.size()) return;
  open(listing_.pictures[static_cast<size_t>(path.row)].name);
}

// Reached from open when the load gave no image. The picker stays on screen under the alert, so
// another picture can be chosen.
void ImagePickerController::refuse(const ns::Error& error) {
  // It changed since it was listed: said, and the screen brought up to date.
  listing_ = PhotoLibrary::list(folder());
  if (source_ == ImagePickerSourceType::Camera) {
    showCameraView();
  } else if (table_) {
    // Takes back the "Opening" title that open set; showCameraView does the same for the camera.
    title_->setText("Photos");
    table_->reloadData();
  }
  auto alert = AlertController::make(source_ == ImagePickerSourceType::Camera ? "Camera" : "Photos",
                                     error.localizedDescription(), AlertControllerStyle::Alert);
  alert->addAction(AlertAction::make("OK", AlertActionStyle::Cancel));
  presentViewController(alert, true);
}

}  // namespace ui
