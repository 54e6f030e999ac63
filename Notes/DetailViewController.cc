#include "Notes/DetailViewController.h"

#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/AppDelegate.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTConvertToImageActivity.h"
#include "Notes/NTData.h"
#include "Notes/NTKeyboardAccessoryView.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTSettings.h"
#include "Notes/NTTextView.h"
#include "Notes/SplitViewController.h"
#include "Notes/UnreadableNoteText.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/ActivityViewController.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/NavigationBar.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/PopoverPresentationController.h"
#include "Platform/UIKit/PreviewController.h"
#include "Platform/UIKit/SystemColors.h"

namespace {

std::string formattedDate(const std::optional<ns::Date>& date) {
  if (!date) return {};
  ns::DateFormatter formatter;
  formatter.setDateStyle(ns::DateFormatterStyle::Long);
  formatter.setTimeStyle(ns::DateFormatterStyle::Short);
  return formatter.stringFromDate(*date);
}

// What is typed into an empty note: the note's font and paragraph, in the
// label colour the shown text takes (the stored colour is put back when it
// is saved), so that a new note's first words look as they will once open.
ns::TextAttributes shownTypingAttributes() {
  ns::TextAttributes attributes = NTSettings::noteTextAttributes();
  attributes[ns::kForegroundColorAttributeName] = ns::AttributeValue(ui::labelColor());
  return attributes;
}

}  // namespace

DetailViewController::~DetailViewController() {
  for (const auto& token : observers_) ns::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<DetailViewController> DetailViewController::self() {
  return std::static_pointer_cast<DetailViewController>(shared());
}

ui::TextView& DetailViewController::noteContentTextView() {
  loadViewIfNeeded();
  return *textView_;
}

void DetailViewController::viewDidLoad() {
  dontDeleteNoteInViewWillDisappear_ = false;
  firstTimeWillAppear_ = true;
  changeCounter_ = 0;
  repeatLeft_ = repeatRight_ = false;

  if (auto* nav = navigationController()) {
    ui::NavigationBar& bar = nav->navigationBar();
    bar.setTintColor(NTAppearance::navigationTintColor());
    bar.setBarTintColor(NTAppearance::navigationBackgroundColor());
    bar.setBackgroundImage(NTAppearance::navigationBackgroundImage());
  }
  auto root = view();
  root->setBackgroundColor(NTAppearance::detailBackgroundColor());

  std::weak_ptr<DetailViewController> weak = self();
  auto bar = [weak](ui::BarButtonSystemItem item, void (DetailViewController::*action)()) {
    return ui::BarButtonItem::withSystemItem(item, [weak, action](ui::BarButtonItem&) {
      if (auto s = weak.lock()) (s.get()->*action)();
    });
  };
  deleteButton_ = bar(ui::BarButtonSystemItem::Trash, &DetailViewController::didTapDelete);
  shareButton_ = bar(ui::BarButtonSystemItem::Action, &DetailViewController::didTapShare);
  doneButton_ = bar(ui::BarButtonSystemItem::Done, &DetailViewController::didTapDone);
  addImageButton_ = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Camera, [weak](ui::BarButtonItem& item) {
    if (auto s = weak.lock()) s->didTapAddImage(std::static_pointer_cast<ui::BarButtonItem>(item.shared_from_this()));
  });
  addImageButton_->setImage(ui::Image::named("Camera"));
  addImageButton_->setAccessibilityIdentifier("Camera");

  textView_ = std::make_shared<NTTextView>(root->bounds());
  textView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
  textView_->setDataDetectorTypes(ui::kDataDetectorAll);
  auto attributes = NTSettings::noteTextAttributes();
  textView_->setFont(attributes.at(ns::kFontAttributeName).as<ui::Font>());
  textView_->setTextColor(ui::labelColor());
  textView_->setAllowsEditingTextAttributes(true);
  textView_->setTextContainerInset(ui::EdgeInsets{40, 10, 10, 10});
  // The typing attributes are set by configureView, below, from the note.
  textView_->setAccessibilityIdentifier("NoteText");
  textView_->setDelegate(self());
  // A picture pasted goes in as a photo picked does.
  textView_->setPictureTaker([weak](ui::ImagePtr picture) {
    if (auto s = weak.lock()) s->pastePhoto(*picture);
  });
  root->addSubview(textView_);
  tapGestureRecognizer_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
    if (auto s = weak.lock()) s->didTapTextView();
  });
  textView_->addGestureRecognizer(tapGestureRecognizer_);

  // In the text view's top inset, scrolling with the text.
  noteDateLabel_ = std::make_shared<ui::Label>(ui::Rect(0, 0, textView_->bounds().width(), 30));
  noteDateLabel_->setTextAlignment(ui::TextAlignment::Center);
  noteDateLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
  noteDateLabel_->setFont(ui::Font::systemFont(15));
  textView_->addSubview(noteDateLabel_);

  installKeyboardAccessory();

  auto& center = ns::NotificationCenter::defaultCenter();
  for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification}) {
    observers_.push_back(center.addObserver(name, nullptr, nullptr, [weak](const ns::Notification& n) {
      if (auto s = weak.lock()) s->keyboardWillShowOrHide(n);
    }));
  }
  // What is typed survives the app leaving the screen or ending. Run as the
  // application posts (on the main thread), not queued: after "will
  // terminate" nothing queued runs any more.
  for (const char* name : {ui::kApplicationWillTerminateNotification, ui::kApplicationWillResignActiveNotification,
                           ui::kApplicationDidEnterBackgroundNotification}) {
    observers_.push_back(center.addObserver(name, &ui::Application::shared(), nullptr, [weak](const ns::Notification&) {
      if (auto s = weak.lock()) s->saveNoteDeleteIfEmpty(false);
    }));
  }
  navigationItem().setRightBarButtonItems({shareButton_, deleteButton_}, false);
  configureView();
}

std::shared_ptr<NTNote> DetailViewController::liveNote() const {
  if (!note_ || note_->isDeleted() || !note_->managedObjectContext()) return nullptr;
  return note_;
}

void DetailViewController::setNote(std::shared_ptr<NTNote> note, bool savePrevious) {
  if (note == note_) return;
  // The lists show the previous note as it is held again.
  setTypedAhead(false);
  if (fetchedResultsController_) {
    // This may run inside the watch's own report of a deletion: the watch
    // stops reporting now and goes once that report is over.
    fetchedResultsController_->setDelegate({});
    std::shared_ptr<cd::FetchedResultsController> retired = std::move(fetchedResultsController_);
    dispatch::Queue::main()->async([retired] {});
  }
  if (auto previous = liveNote(); previous && savePrevious) NTData::saveContext(*previous->managedObjectContext());
  note_ = std::move(note);
  toldUnreadable_ = false;
  if (note_) {
    folder_ = note_->folder();
    watchNote();
  }
  configureView();
}

// Changes to the note made elsewhere (another device, the lists, a restore)
// arrive through a fetch of this one note.
void DetailViewController::watchNote() {
  auto note = liveNote();
  if (!note) return;
  cd::FetchRequest request(NTNote::kEntityName);
  request.setPredicate(cd::Predicate::self(cd::Predicate::Operator::EqualTo, note));
  fetchedResultsController_ = std::make_unique<cd::FetchedResultsController>(
      request, note->managedObjectContext()->shared_from_this());
  fetchedResultsController_->setDelegate(std::weak_ptr<cd::FetchedResultsControllerDelegate>(self()));
  ns::Error error;
  if (!fetchedResultsController_->performFetch(&error)) {
    // The note is shown all the same, without following changes.
    QB_REPORT(error);
    fetchedResultsController_.reset();
  }
}

void DetailViewController::configureView() {
  if (!textView_) return;
  setTypedAhead(false);
  auto note = liveNote();
  // Taken from the note, which reads it again from its bytes should it be
  // asked for: a long note is held once, here. A note whose rich text is
  // unreadable shows its plain text instead.
  std::optional<ns::AttributedString> text = note ? note->takeText() : std::nullopt;
  showsStandIn_ = note && !text && UnreadableNoteText::isUnreadable(*note);
  if (showsStandIn_) {
    text = UnreadableNoteText::standIn(*note, NTSettings::noteTextAttributes());
    tellUnreadable();
  }
  if (text) {
    // Stored notes keep their fixed colour; shown, they follow light and dark.
    text->addAttribute(ns::kForegroundColorAttributeName, ui::labelColor(), ns::Range{0, text->length()});
    textView_->setAttributedText(std::move(*text));
    // An empty text has no attributes of its own to type with: the note's
    // are taken, never those of the note shown before.
    if (textView_->attributedText().length() == 0) textView_->setTypingAttributes(shownTypingAttributes());
    rememberStoredText();
  } else {
    textView_->setAttributedText(ns::AttributedString());
    textView_->setTypingAttributes(shownTypingAttributes());
    storedText_.reset();
  }
  // A format chosen at the end of another note's text is not this one's.
  typingAttributesAtEnd_.reset();
  detected_.reset();
  noteDateLabel_->setText(note ? formattedDate(note->timeStamp()) : std::string());
  for (const auto& item : {deleteButton_, addImageButton_, shareButton_}) item->setEnabled(note != nullptr);
  if (!note) textView_->resignFirstResponder();
  handleTextViewEditable();
}

// Said once each time such a note is put in the editor, not again when a
// change made elsewhere shows it anew.
void DetailViewController::tellUnreadable() {
  if (toldUnreadable_) return;
  toldUnreadable_ = true;
  TXKit::presentTitle(NTLocalized(UnreadableNoteText::kTitle), NTLocalized(UnreadableNoteText::kMessage));
}

// Text with links or phone numbers opens read-only, so that they can be
// tapped; a tap elsewhere makes it editable (didTapTextView).
void DetailViewController::handleTextViewEditable() {
  if (!liveNote()) {
    textView_->setEditable(false);
    tapGestureRecognizer_->setEnabled(false);
    return;
  }
  if (isEditing()) return;
  bool detected = NTSettings::userDefaults()->boolForKey(NTSettings::kUseDataDetectorsKey) &&
                  !detected_.matches(textView_->attributedText().utf16()).empty();
  textView_->setEditable(!detected);
  tapGestureRecognizer_->setEnabled(detected);
}

void DetailViewController::didTapTextView() { startEditNote(); }

void DetailViewController::startEditNote() {
  if (!liveNote() || !textView_) return;
  textView_->setEditable(true);
  tapGestureRecognizer_->setEnabled(false);
  textView_->becomeFirstResponder();
}

bool DetailViewController::usesKeyboardAccessory() const { return accessory_ != nullptr; }

void DetailViewController::textViewDidBeginEditing(ui::TextView&) {
  setEditing(true, false);
  if (usesKeyboardAccessory()) navigationItem().setRightBarButtonItems({doneButton_}, true);
  else navigationItem().setRightBarButtonItems({doneButton_, addImageButton_}, true);
  updateAssistantButtons();
}

void DetailViewController::textViewDidEndEditing(ui::TextView&) {
  setEditing(false, false);
  navigationItem().setRightBarButtonItems({shareButton_, deleteButton_}, true);
  handleTextViewEditable();
}

void DetailViewController::textViewDidReplaceCharacters(ui::TextView& textView, ns::Range range, size_t length) {
  detected_.replaced(textView.attributedText().utf16(), range, length);
}

void DetailViewController::textViewDidChange(ui::TextView&) {
  restoreTypingAttributesAtEnd();
  updateAssistantButtons();
  // A save now and then, so that a crash loses little; never a deletion:
  // an empty text here is one the person is about to retype.
  if (++changeCounter_ % 30 == 0) saveNoteDeleteIfEmpty(false);
  // What that save did not store (all that is typed between saves; an
  // emptied text, which is never stored) the lists beside a pad's editor
  // show from the editor itself.
  if (changeCounter_ % 30 != 0 || textView_->attributedText().length() == 0) setTypedAhead(true);
}

const ns::AttributedString* DetailViewController::typedText(const NTNote& note) const {
  if (!typedAhead_ || note_.get() != &note || !textView_) return nullptr;
  return &textView_->attributedText();
}

void DetailViewController::setTypedAhead(bool typed) {
  if (typed && (!TXKit::iPad() || !liveNote())) return;
  if (!typed && !typedAhead_) return;
  typedAhead_ = typed;
  if (note_) ns::NotificationCenter::defaultCenter().post(kTypedTextDidChangeNotification, note_);
}

bool DetailViewController::writeShownText(NTNote& note) {
  const ns::AttributedString& shown = textView_->attributedText();
  if (shown.length() == 0) return false;
  // Detected links are the view's, not the note's.
  uint32_t detectors = textView_->dataDetectorTypes();
  textView_->setDataDetectorTypes(ui::kDataDetectorNone);
  // Unchanged text keeps its time stamp.
  bool changed = shownTextDiffers(note);
  // A stored text read to be compared is let go again: the view holds the
  // note's text.
  note.releaseDecodedTransformable("attributedString");
  // Stored with its fixed colour, archived straight from the text shown
  // (a long note is not copied to be stored), or else from a copy.
  const ns::AttributeValue stored = NTSettings::noteTextAttributes().at(ns::kForegroundColorAttributeName);
  if (changed && !note.setText(shown, ns::kForegroundColorAttributeName, stored)) {
    ns::AttributedString copy = shown;
    copy.addAttribute(ns::kForegroundColorAttributeName, stored, ns::Range{0, copy.length()});
    note.setText(std::move(copy));
  }
  if (changed) showsStandIn_ = false;  // the note holds rich text again
  rememberStoredText();
  textView_->setDataDetectorTypes(detectors);
  return changed;
}

bool DetailViewController::shownTextDiffers(NTNote& note) {
  const ns::AttributedString& shown = textView_->attributedText();
  if (storedText_) {
    // Not changed since it was the stored text; or not as long.
    if (storedText_->version == textView_->textVersion()) return false;
    if (storedText_->length != shown.length()) return true;
  }
  // Compared with the stored text in place, without a copy. The colour is
  // the editor's alone (the stored one is fixed, the shown one follows
  // light and dark): a note handed over without one is unchanged for being
  // read.
  return !note.hasText(shown, ns::kForegroundColorAttributeName);
}

void DetailViewController::rememberStoredText() {
  storedText_ = StoredText{textView_->textVersion(), textView_->attributedText().length()};
}

// A caret moved away from the end takes the attributes where it goes; a
// format chosen at the end no longer waits for it there.
void DetailViewController::textViewDidChangeSelection(ui::TextView&) {
  ns::Range selection = textView_->selectedRange();
  if (selection.length > 0 || selection.location != textView_->attributedText().length()) typingAttributesAtEnd_.reset();
  updateAssistantButtons();
}

void DetailViewController::textViewDidChangeTypingAttributes(ui::TextView&) {
  // A style key pressed with the caret at the end (Ctrl+B in a window)
  // chooses the format there, as the bar's keys do: an undo there keeps it.
  ns::Range selection = textView_->selectedRange();
  if (textView_->isEditing() && selection.length == 0 && selection.location == textView_->attributedText().length())
    rememberTypingAttributesAtEnd();
  updateAssistantButtons();
}

void DetailViewController::saveNoteDeleteIfEmpty(bool deleteIfEmpty) {
  auto note = liveNote();
  if (!note || !textView_) return;
  const ns::AttributedString& shown = textView_->attributedText();
  // A note shown as its plain text, its rich text unreadable, keeps its
  // stored bytes until the person changes it, and is no empty note.
  if (showsStandIn_ && UnreadableNoteText::isUnchangedStandIn(*note, shown, NTSettings::noteTextAttributes())) return;
  // Leaving a note of only white space and line breaks leaves nothing worth
  // keeping: it goes like an empty one (its title already says "New Note").
  if (deleteIfEmpty && ns::isOnlyWhitespaceAndNewlines(shown.utf16())) {
    deleteNote();
    return;
  }
  if (shown.length() > 0) {
    // The note's change this save reports is no change made elsewhere.
    saving_ = true;
    writeShownText(*note);
    NTData::saveContext(*note->managedObjectContext());
    saving_ = false;
    setTypedAhead(false);
  }
  // Empty text is never stored: the old text stays until the person leaves.
}

void DetailViewController::deleteNote() {
  auto note = liveNote();
  if (!note) return;
  setTypedAhead(false);
  auto* context = note->managedObjectContext();
  NTData::deleteNote(*context, note);
  NTData::saveContext(*context);
  // Without a watch (a failed fetch) nothing else clears the editor.
  if (note_ == note) setNote(nullptr, false);
}

void DetailViewController::controllerDidChangeObject(cd::FetchedResultsController&,
                                                     const std::shared_ptr<cd::ManagedObject>&,
                                                     std::optional<ns::IndexPath>, cd::FetchedResultsChangeType type,
                                                     std::optional<ns::IndexPath>) {
  switch (type) {
    case cd::FetchedResultsChangeType::Delete:
      setNote(nullptr, false);
      break;
    case cd::FetchedResultsChangeType::Update:
      if (!saving_) storedText_.reset();
      if (isEditing() || typedAhead_) {
        // What is being typed, or was typed and not yet written (a pad's
        // editor left for the list beside it), wins over the incoming
        // change, and is written with it. The person is still in the note,
        // so an empty text is not a reason to delete it (that would delete
        // it on every device while it is being retyped).
        std::weak_ptr<DetailViewController> weak = self();
        dispatch::Queue::main()->async([weak] {
          if (auto s = weak.lock()) s->saveNoteDeleteIfEmpty(false);
        });
      } else {
        configureView();
      }
      break;
    case cd::FetchedResultsChangeType::Insert:
    case cd::FetchedResultsChangeType::Move:
      break;
  }
}

bool DetailViewController::previewed() const {
  return dynamic_cast<ui::PreviewController*>(parentViewController()) != nullptr;
}

void DetailViewController::viewWillAppear(bool) {
  for (auto* nav = navigationController(); nav; nav = nav->navigationController())
    nav->navigationBar().setShadowImage(std::make_shared<ui::Image>(nullptr));
  // A preview is looked at over the list, which keeps its "+".
  if (TXKit::iPhone() && !previewed()) {
    if (auto* split = SplitViewController::instance()) split->hideFloatingAddButton();
    if (!liveNote()) {
      if (auto delegate = AppDelegate::instance())
        setNote(NTData::insertNewNoteAtIndex(*delegate->managedObjectContext(), 0, folder_));
    }
  }
  if (firstTimeWillAppear_) {
    firstTimeWillAppear_ = false;
    textView_->scrollRectToVisible(ui::Rect(0, 0, 1, 1), false);
  }
}

void DetailViewController::viewDidAppear(bool) {
  // A new note opens with the keyboard up.
  if (liveNote() && textView_->attributedText().length() == 0) startEditNote();
}

void DetailViewController::viewWillDisappear(bool) {
  // A preview edits nothing: the note it shows may be open in the editor,
  // with typed text not yet written, and must neither be saved nor deleted.
  if (previewed()) return;
  saveNoteDeleteIfEmpty(!dontDeleteNoteInViewWillDisappear_);
  if (TXKit::iPhone())
    if (auto* split = SplitViewController::instance()) split->showFloatingAddButton();
}

void DetailViewController::keyboardWillShowOrHide(const ns::Notification& notification) {
  textView_->setBottomInsets(ui::Keyboard::coveredHeight(notification));
}

void DetailViewController::popToList() {
  // The editor's own navigation controller was pushed whole onto the list's
  // when the split view collapsed; or the editor itself was pushed.
  auto* nav = navigationController();
  if (!nav) return;
  if (auto* outer = nav->navigationController()) outer->popViewController(true);
  else if (nav->viewControllers().size() > 1 && nav->topViewController().get() == this) nav->popViewController(true);
}

void DetailViewController::didTapDone() {
  saveNoteDeleteIfEmpty(true);
  textView_->resignFirstResponder();
  if (!liveNote()) popToList();
}

void DetailViewController::didTapShare() {
  saveNoteDeleteIfEmpty(true);
  showActivityViewController(shareButton_);
}

void DetailViewController::showActivityViewController(std::shared_ptr<ui::BarButtonItem> sender) {
  auto note = liveNote();
  if (!note) return;
  auto text = UnreadableNoteText::textOrStandIn(*note, NTSettings::noteTextAttributes());
  if (!text || text->length() == 0) return;
  ui::ActivityItems items{text->string(), NTConvertToImageItem{*text}, ui::SimpleTextPrintFormatter{*text}};
  auto sheet = ui::ActivityViewController::make(std::move(items), {std::make_shared<NTConvertToImageActivity>()});
  if (TXKit::iPad() && sender) sheet->popoverPresentationController()->setBarButtonItem(sender);
  if (auto top = TXUIManager::topmostViewController()) top->presentViewController(sheet, true);
}

void DetailViewController::didTapDelete() {
  auto sheet = ui::AlertController::make("", "", ui::AlertControllerStyle::ActionSheet);
  std::weak_ptr<DetailViewController> weak = self();
  sheet->addAction(ui::AlertAction::make(NTLocalized("Delete Note"), ui::AlertActionStyle::Destructive,
                                         [weak](ui::AlertAction&) {
                                           if (auto s = weak.lock()) {
                                             s->deleteNote();
                                             s->popToList();
                                           }
                                         }));
  sheet->addAction(ui::AlertAction::make(NTKitLocalized("Cancel"), ui::AlertActionStyle::Cancel));
  if (TXKit::iPad()) sheet->popoverPresentationController()->setBarButtonItem(deleteButton_);
  presentViewController(sheet, true);
}

std::vector<DetailViewController::PreviewAction> DetailViewController::previewActionItems() {
  std::weak_ptr<DetailViewController> weak = self();
  auto share = [weak] {
    if (auto s = weak.lock()) s->showActivityViewController(nullptr);
  };
  auto reminder = [weak] {
    auto s = weak.lock();
    auto delegate = AppDelegate::instance();
    if (s && s->liveNote() && delegate) delegate->showReminderEditorForNote(s->liveNote(), nullptr);
  };
  auto remove = [weak] {
    auto s = weak.lock();
    auto note = s ? s->liveNote() : nullptr;
    if (!note) return;
    auto sheet = ui::AlertController::make(NTLocalized("Delete this note?"), note->title().value_or(""),
                                           ui::AlertControllerStyle::ActionSheet);
    sheet->addAction(ui::AlertAction::make(NTKitLocalized("Cancel"), ui::AlertActionStyle::Cancel));
    // The sheet keeps the previewed editor: nothing else may hold it once
    // the preview has gone.
    sheet->addAction(ui::AlertAction::make(NTLocalized("Delete Note"), ui::AlertActionStyle::Destructive,
                                           [s](ui::AlertAction&) { s->deleteNote(); }));
    if (auto top = TXUIManager::topmostViewController()) top->presentViewController(sheet, true);
  };
  return {{NTLocalized("Share"), ui::AlertActionStyle::Default, share},
          {NTLocalized("Reminder"), ui::AlertActionStyle::Default, reminder},
          {NTLocalized("Delete Note"), ui::AlertActionStyle::Destructive, remove}};
}

const bool DetailViewController::runtimeClass_ = rt::registerClassMembers<DetailViewController>(
    {rt::objectMember("note_", &DetailViewController::note_),
     rt::objectMember("folder_", &DetailViewController::folder_),
     rt::objectMember("fetchedResultsController_", &DetailViewController::fetchedResultsController_),
     rt::objectMember("textView_", &DetailViewController::textView_),
     rt::objectMember("tapGestureRecognizer_", &DetailViewController::tapGestureRecognizer_),
     rt::objectMember("noteDateLabel_", &DetailViewController::noteDateLabel_),
     rt::objectMember("shareButton_", &DetailViewController::shareButton_),
     rt::objectMember("deleteButton_", &DetailViewController::deleteButton_),
     rt::objectMember("addImageButton_", &DetailViewController::addImageButton_),
     rt::objectMember("doneButton_", &DetailViewController::doneButton_),
     rt::objectMember("accessory_", &DetailViewController::accessory_)});
