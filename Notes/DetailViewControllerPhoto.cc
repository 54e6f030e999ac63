// Photos in a note: picked from the library or taken with the camera,
// scaled down to the text's width and inserted at the caret.
#include <algorithm>
#include <utility>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Notes/DetailViewController.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTSettings.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/GraphicsContext.h"
#include "Platform/UIKit/PopoverPresentationController.h"
#include "Platform/UIKit/TextAttachment.h"

namespace {

// The photo redrawn upright at `size` points, at its own scale.
ui::ImagePtr redrawnUpright(const ui::Image& image, ui::Size size) {
  ui::GraphicsContext::beginImageContext(size, false, image.scale());
  image.draw(*ui::GraphicsContext::current(), ui::Rect(0, 0, size.width, size.height));
  auto out = ui::GraphicsContext::imageFromCurrentContext();
  ui::GraphicsContext::endImageContext();
  return out;
}

}  // namespace

double DetailViewController::photoScaleFactor(double photoWidth, double textWidth) {
  // The divisor is at least one point: a pane narrower than the margins
  // would otherwise divide by zero or by a negative width.
  double available = std::max(textWidth - 30, 1.0);
  return std::max(photoWidth / available, 1.0);
}

void DetailViewController::didTapAddImage(std::shared_ptr<ui::BarButtonItem> sender) {
  bool library = ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSourceType::PhotoLibrary);
  bool camera = ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSourceType::Camera);
  if (library && camera) {
    auto sheet = ui::AlertController::make(NTLocalized("Insert Photo"), "", ui::AlertControllerStyle::ActionSheet);
    std::weak_ptr<DetailViewController> weak = self();
    for (auto choice : {std::pair{"Photo Library", ui::ImagePickerSourceType::PhotoLibrary},
                        std::pair{"Take Photo", ui::ImagePickerSourceType::Camera}}) {
      ui::ImagePickerSourceType source = choice.second;
      sheet->addAction(ui::AlertAction::make(NTLocalized(choice.first), ui::AlertActionStyle::Default,
                                             [weak, source](ui::AlertAction&) {
                                               if (auto s = weak.lock()) s->presentImagePicker(source);
                                             }));
    }
    // Typing goes on where it was, as after the picker's own Cancel.
    sheet->addAction(ui::AlertAction::make(NTKitLocalized("Cancel"), ui::AlertActionStyle::Cancel,
                                           [weak](ui::AlertAction&) {
                                             if (auto s = weak.lock()) s->startEditNote();
                                           }));
    if (TXKit::iPad() && sender) sheet->popoverPresentationController()->setBarButtonItem(sender);
    presentViewController(sheet, true);
  } else if (camera) {
    presentImagePicker(ui::ImagePickerSourceType::Camera);
  } else if (library) {
    presentImagePicker(ui::ImagePickerSourceType::PhotoLibrary);
  }
  // With neither there is nothing to pick from.
}

void DetailViewController::presentImagePicker(ui::ImagePickerSourceType source) {
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setDelegate(self());
  picker->setSourceType(source);
  // The photo goes where the caret is now: the text is shown anew as the
  // editor leaves the screen under the picker, which moves the caret.
  photoRange_ = textView_->selectedRange();
  // The editor leaves the screen under the picker: an empty new note must
  // survive that.
  dontDeleteNoteInViewWillDisappear_ = true;
  // The picker covers the whole screen, the keyboard too: the note's
  // editing ends under it and starts again once a photo is picked or the
  // picker cancelled.
  textView_->resignFirstResponder();
  std::weak_ptr<DetailViewController> weak = self();
  presentViewController(picker, true, [weak] {
    if (auto s = weak.lock()) s->dontDeleteNoteInViewWillDisappear_ = false;
  });
}

ns::AttributedString DetailViewController::photoText(const ui::Image& photo) const {
  double width = textView_->frame().width();
  if (TXKit::iPad() && TXKit::orientationLandscape()) width -= 320;
  double factor = photoScaleFactor(photo.size().width, width);
  auto scaled = redrawnUpright(photo, ui::Size{photo.size().width / factor, photo.size().height / factor});
  ns::AttributedString attachment(std::u16string(1, u'\uFFFC'), NTSettings::noteTextAttributes());
  attachment.addAttribute(ns::kAttachmentAttributeName, ui::TextAttachment::withPNG(scaled->pngData()), ns::Range{0, 1});
  return attachment;
}

void DetailViewController::pastePhoto(const ui::Image& picture) {
  if (!textView_ || !textView_->isEditable()) return;
  insertPhoto(picture, textView_->selectedRange());
}

// One change and one undo step, which takes back only the photo.
bool DetailViewController::insertPhoto(const ui::Image& photo, ns::Range range) {
  auto keep = textView_;
  if (!textView_->replace(range, photoText(photo))) return false;
  // The caret is after it, in sight.
  textView_->scrollRangeToVisible(textView_->selectedRange());
  return true;
}

void DetailViewController::didFinishPicking(ui::ImagePickerController&, const ui::ImagePickerResult& result) {
  ns::Range range = photoRange_.value_or(textView_->selectedRange());
  photoRange_.reset();
  if (auto photo = result.originalImage; photo && liveNote()) {
    // The text turned read-only when its editing ended under the picker
    // (a note with links); it is edited again once the picker goes.
    textView_->setEditable(true);
    if (insertPhoto(*photo, range)) range = textView_->selectedRange();
  }
  std::weak_ptr<DetailViewController> weak = self();
  dismissViewController(true, [weak, range] {
    auto s = weak.lock();
    if (!s) return;
    s->startEditNote();
    s->textView_->setSelectedRange(range);
    s->textView_->scrollRangeToVisible(range);
  });
}

void DetailViewController::didCancel(ui::ImagePickerController&) {
  std::optional<ns::Range> range = std::exchange(photoRange_, std::nullopt);
  std::weak_ptr<DetailViewController> weak = self();
  dismissViewController(true, [weak, range] {
    auto s = weak.lock();
    if (!s) return;
    s->startEditNote();
    // Back where it was, as if the picker had never come.
    if (range) s->textView_->setSelectedRange(*range);
  });
}
