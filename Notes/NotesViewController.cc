/*
 * Drives the notes table from a fetched results controller that is built on demand and dropped by
 * refetch(). Table callbacks read their rows through sections() and noteAtIndexPath(), so
 * whichever asks first after a refetch triggers the new fetch. Edits go through NTData to the
 * managed object context, and its changes come back as delegate calls that update the table in one
 * batch. A drag is the exception: userMove_ mutes those calls and the table reloads a little
 * later. The editor beside the list on a pad supplies unsaved text for the cells and decides which
 * row is marked.
 */
#include "Notes/NotesViewController.h"

#include <algorithm>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/AppDelegate.h"
#include "Notes/DetailViewController.h"
#include "Notes/FetchedRowChanges.h"
#include "Notes/ListScreen.h"
#include "Notes/NTLocalized.h"
#include "Notes/FoldersViewController.h"
#include "Notes/MoveNoteViewController.h"
#include "Notes/NTData.h"
#include "Notes/NTFolder.h"
#include "Notes/NTNote.h"
#include "Notes/NTSettings.h"
#include "Notes/NoteTableViewCell.h"
#include "Notes/SearchResultsController.h"
#include "Notes/SettingsNavigationController.h"
#include "Notes/SettingsStoryboard.h"
#include "Platform/CoreData/ManagedObjectContext.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/NavigationBar.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/PopoverPresentationController.h"
#include "Platform/UIKit/SearchController.h"
#include "Platform/UIKit/SplitViewController.h"
#include "Platform/UIKit/Storyboard.h"
#include "Platform/UIKit/StoryboardSegue.h"
#include "Platform/UIKit/TableView.h"

namespace {

constexpr const char* kCellIdentifier = "Cell";
constexpr double kAllNotesHeaderHeight = 30;
// Room in points below the last row. viewDidLoad() replaces only the bottom inset with it and
// keeps the other three.
constexpr double kContentInsetBottom = 60;

// The store counts in size_t and the table in int, so a negative table path must not be passed
// here: -1 would become a huge index.
ns::IndexPath toStore(const ui::IndexPath& p) { return ns::IndexPath{size_t(p.section), size_t(p.row)}; }
ui::IndexPath toTable(const ns::IndexPath& p) { return ui::IndexPath{int(p.section), int(p.row)}; }

std::shared_ptr<AppDelegate> appDelegate() { return AppDelegate::instance(); }

// The editor on the detail side of a pad, or null.
std::shared_ptr<DetailViewController> padEditor() {
  auto* folders = FoldersViewController::instance();
  return folders ? folders->detailViewController() : nullptr;
}

// The first controller of a navigation controller's stack, or the
// controller itself.
std::shared_ptr<ui::ViewController> topOf(const std::shared_ptr<ui::ViewController>& controller) {
  // A segue may lead to the screen itself or to a navigation controller around it. Callers cast
  // the result to the class they need and give up when the cast yields null.
  if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(controller)) return nav->topViewController();
  return controller;
}

// An editor shown from the list gets the split view's button that shows
// the list again beside its own back button.
void giveDisplayModeButton(ui::ViewController& source, ui::ViewController& editor) {
  if (auto* split = source.splitViewController()) {
    editor.navigationItem().setLeftBarButtonItem(split->displayModeButtonItem());
    // By default a left item takes the place of the back button; with this flag both are shown.
    editor.navigationItem().setLeftItemsSupplementBackButton(true);
  }
}

}  // namespace

// self() cannot be used here, because no shared_ptr owns the object until construction is over.
// The handlers therefore take the raw pointer.
NotesViewController::NotesViewController() {
  registerUnwindAction("doneSettings:", [this](ui::StoryboardSegue& segue) { doneSettings(segue); });
  registerUnwindAction("doneMove:", [this](ui::StoryboardSegue& segue) { doneMove(segue); });
}

NotesViewController::~NotesViewController() {
  // The notification center is told to forget each block. The blocks hold the list only weakly, so
  // they never keep it from getting here.
  for (const auto& token : observers_) ns::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<NotesViewController> NotesViewController::self() {
  return std::static_pointer_cast<NotesViewController>(shared_from_this());
}

// MARK: - Fetch

cd::FetchedResultsController* NotesViewController::fetchedResultsController() {
  // Only a controller that was built is cached. While the app or its context is missing the answer
  // is null, and the next call tries again.
  if (fetchedResultsController_) return fetchedResultsController_.get();
  auto app = appDelegate();
  if (!app) return nullptr;
  std::shared_ptr<cd::ManagedObjectContext> context = app->managedObjectContext();
  if (!context) return nullptr;

  cd::FetchRequest request(NTNote::kEntityName);
  request.setFetchBatchSize(20);
  // Set anew with each fetch, so that dragging is allowed exactly when the rows on show were
  // sorted by hand order, even if the setting has changed since.
  canMoveRows_ = false;
  int64_t order = NTSettings::userDefaults()->integerForKey(NTSettings::kNotesSortOrderKey);
  std::optional<cd::SortDescriptor> primary;
  // 1 sorts by title without regard to case, 2 by hand order, and every other value, including the
  // 0 of a setting never stored, puts the newest note first.
  if (order == 1) {
    primary.emplace("title", true, cd::SortDescriptor::Comparison::LocalizedCaseInsensitive);
  } else if (order == 2) {
    primary.emplace("displayOrder", true);
    canMoveRows_ = true;
  } else {
    primary.emplace("timeStamp", false);
  }
  std::string sectionKeyPath;
  if (folder_) {
    request.setSortDescriptors({*primary});
    request.setPredicate(cd::Predicate::compare("folder", cd::Predicate::Operator::EqualTo,
                                                std::static_pointer_cast<cd::ManagedObject>(folder_)));
  } else {
    // Sections need their rows adjacent, so the key that forms them must also be the first sort
    // key. With folders numbered 0 and 1, the notes of folder 0 fill the first section and those
    // of folder 1 the second, each ordered by the chosen sort.
    request.setSortDescriptors({cd::SortDescriptor("folder.displayOrder", true), *primary});
    sectionKeyPath = "folder.displayOrder";
  }
  fetchedResultsController_ = std::make_unique<cd::FetchedResultsController>(request, context, sectionKeyPath);
  // The delegate is held weakly, since the list owns the controller and a strong reference back
  // would keep both alive for good.
  fetchedResultsController_->setDelegate(std::weak_ptr<cd::FetchedResultsControllerDelegate>(self()));
  ns::Error error;
  // A failed fetch is reported but its controller stays cached, so table callbacks do not repeat
  // the attempt; the next refetch() does.
  if (!fetchedResultsController_->performFetch(&error)) QB_REPORT(error);
  return fetchedResultsController_.get();
}

const std::vector<cd::FetchedResultsSectionInfo>& NotesViewController::sections() {
  // The empty list is static because a reference to it is returned. The other reference points
  // into the current fetch, so do not hold it across refetch().
  static const std::vector<cd::FetchedResultsSectionInfo> none;
  auto* frc = fetchedResultsController();
  return frc ? frc->sections() : none;
}

std::optional<ui::IndexPath> NotesViewController::indexPathOfNote(const std::shared_ptr<NTNote>& note) {
  auto* frc = fetchedResultsController();
  if (!frc || !note) return std::nullopt;
  auto path = frc->indexPathForObject(note);
  if (!path) return std::nullopt;
  return toTable(*path);
}

void NotesViewController::refetch() {
  // The identity is first taken in viewDidLoad(). Until then, and in All Notes, the folder is left
  // as it is.
  if (folderObjectID_) {
    // A folder that was not yet saved when the list loaded had only a
    // temporary identity, which its saved self no longer answers to.
    if (folder_ && folderObjectID_->isTemporaryID() && !folder_->objectID().isTemporaryID())
      folderObjectID_ = folder_->objectID();
    // The folder is looked up by identity because the held object may have been deleted. If
    // nothing is found, folder_ becomes null, which turns the list into All Notes, and the
    // identity is dropped with it.
    std::shared_ptr<cd::ManagedObject> object;
    if (auto app = appDelegate()) {
      ns::Error error;
      object = app->managedObjectContext()->existingObjectWithID(*folderObjectID_, &error);
    }
    folder_ = std::dynamic_pointer_cast<NTFolder>(object);
    if (!folder_) folderObjectID_.reset();
  }
  // The old fetch must go before the reload: the reload asks for sections, and that builds the new
  // fetch with the current folder and sort order. Without a loaded view the next caller builds it.
  fetchedResultsController_.reset();
  if (isViewLoaded()) tableView().reloadData();
}

std::shared_ptr<NTNote> NotesViewController::noteAtIndexPath(const ui::IndexPath& path) {
  const auto& all = sections();
  // Table paths can be out of date, so both parts are checked. With sections of 3 and 2 notes, {1,
  // 1} is the last note, while {1, 2} and {2, 0} give null.
  if (path.section < 0 || path.row < 0 || size_t(path.section) >= all.size()) return nullptr;
  const auto& objects = all[size_t(path.section)].objects();
  if (size_t(path.row) >= objects.size()) return nullptr;
  return std::dynamic_pointer_cast<NTNote>(objects[size_t(path.row)]);
}

size_t NotesViewController::numberOfNotes() {
  auto* frc = fetchedResultsController();
  // Counts across all sections, not just the first.
  return frc ? frc->fetchedObjects().size() : 0;
}

// MARK: - Lifecycle

void NotesViewController::awakeFromNib() {
  if (TXKit::iPad()) {
    setClearsSelectionOnViewWillAppear(false);
    setPreferredContentSize(ui::Size{320, 600});
  }
}

void NotesViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  // Kept beside the folder so that refetch() can find it again in the store.
  if (folder_) folderObjectID_ = folder_->objectID();
  setTitle(folder_ ? folder_->title().value_or("") : NTLocalized("All Notes"));
  navigationItem().setRightBarButtonItem(editButtonItem());

  notes::styleListScreen(*this);
  // Tapping a row opens its note, as the prototype cell's segue.
  tableView().registerCell(kCellIdentifier, [] {
    auto cell = std::make_shared<NoteTableViewCell>(kCellIdentifier);
    // The identifier must match the one prepareForSegue() tests for.
    cell->setSegueIdentifier("showDetail");
    return cell;
  });

  auto search = notes::installSearch(*this);
  searchController_ = search.controller;
  searchResultsController_ = search.results;

  ui::EdgeInsets inset = tableView().contentInset();
  inset.bottom = kContentInsetBottom;
  tableView().setContentInset(inset);

  std::weak_ptr<NotesViewController> weak = self();
  // Both notifications make the cells on show outdated, so a full refetch is used. It touches the
  // table and is therefore delivered on the main queue.
  auto refetchBlock = [weak](const ns::Notification&) {
    if (auto s = weak.lock()) s->refetch();
  };
  auto& center = ns::NotificationCenter::defaultCenter();
  const void* app = &ui::Application::shared();
  // After midnight a note from the previous evening must show a day instead of a time, and
  // stringFromDate() is only asked again when its cell is configured.
  observers_.push_back(center.addObserver(ui::kApplicationSignificantTimeChangeNotification, app,
                                          dispatch::Queue::main(), refetchBlock));
  observers_.push_back(center.addObserver(ui::kContentSizeCategoryDidChangeNotification, app,
                                          dispatch::Queue::main(), refetchBlock));
  // A pad's editor beside the list: the row of the note typed into shows
  // what is typed, before it is saved.
  observers_.push_back(center.addObserver(
      DetailViewController::kTypedTextDidChangeNotification, nullptr, nullptr, [weak](const ns::Notification& n) {
        // Each step yields null when the one before has nothing: the list is gone, its view is not
        // loaded, the note is not in this list, or its row is scrolled out of sight. Nothing is
        // updated then; a row that scrolls in later gets the typed text from configureCell().
        auto s = weak.lock();
        auto note = n.objectAs<NTNote>();
        auto* fetch = s && s->isViewLoaded() ? s->fetchedResultsController() : nullptr;
        auto path = fetch ? fetch->indexPathForObject(note.get()) : std::nullopt;
        auto cell = path ? s->tableView().cellForRow(toTable(*path)) : nullptr;
        if (auto* noteCell = dynamic_cast<NoteTableViewCell*>(cell.get())) s->configureCell(*noteCell, *note, false);
      }));
  // With the table as source view, touch locations arrive in table coordinates, as
  // previewingViewController() expects.
  registerForPreviewing(std::weak_ptr<ui::PreviewingDelegate>(self()), tableViewShared());
}

void NotesViewController::viewWillAppear(bool animated) {
  // An empty image replaces the bar's default shadow line; passing no image would bring the
  // default back.
  if (auto* nav = navigationController()) nav->navigationBar().setShadowImage(std::make_shared<const ui::Image>(nullptr));
  // Only a phone drops the selection; a pad keeps the open note marked.
  if (TXKit::iPhone()) {
    if (auto selected = tableView().indexPathForSelectedRow()) tableView().deselectRow(*selected, animated);
  }
  ui::TableViewController::viewWillAppear(animated);
}

void NotesViewController::viewDidAppear(bool animated) {
  ui::TableViewController::viewDidAppear(animated);
  // Tips wait for an animated appearance, so a list put in place without animation shows none.
  if (!animated) return;
  auto& kit = TXKit::sharedInstance();
  size_t count = numberOfNotes();
  // The tip points at the first row, which exists only when there is at least one note.
  if (count > 0) {
    auto* nav = navigationController();
    kit.showTipIfNeededWithID("tipNoteSwipeLeft", NTLocalized("Swipe the note right to left to reveal more options"),
                              tableView().cellForRow(ui::IndexPath{0, 0}).get(), nav ? nav->view().get() : nullptr,
                              0, true);
  }
  // Offered only where it can be followed: hand order is chosen, there are two notes to swap, and
  // the button still says Edit.
  if (!isEditing() && NTSettings::userDefaults()->integerForKey(NTSettings::kNotesSortOrderKey) == 2 && count >= 2) {
    kit.showTipIfNeededWithID("tipNotesManualReorder", NTLocalized("Tap Edit to reorder notes"), editButtonItem().get(),
                              0, true);
  }
}

void NotesViewController::setEditing(bool editing, bool animated) {
  ui::TableViewController::setEditing(editing, animated);
  // Marked after the base class has left edit mode, since a table by default allows no selection
  // while editing.
  if (!editing && TXKit::iPad()) updateSelectedNoteFromDetailsView();
}

void NotesViewController::doneSettings(ui::StoryboardSegue& segue) {
  // Only closes the screen. The refetch for a changed sort order comes from the close block set in
  // prepareForSegue().
  segue.sourceViewController()->dismissViewController(true);
}

void NotesViewController::doneMove(ui::StoryboardSegue& segue) {
  segue.sourceViewController()->dismissViewController(true);
}

// MARK: - Opening notes

void NotesViewController::showNoteAtIndexPath(const ns::IndexPath& indexPath, bool animated) {
  // The path must name a row of its own section: a row counted across all
  // sections would open a note of another folder, or none at all.
  if (!noteAtIndexPath(toTable(indexPath))) return;
  // Screens above the list are removed without animation first, so the editor opens directly on
  // top of the list.
  if (auto* nav = navigationController()) nav->popToViewController(this, false);
  // The selection must come before the segue, because prepareForSegue() takes the note from the
  // selected row and not from the sender.
  tableView().selectRow(toTable(indexPath), animated, ui::TableViewScrollPosition::Middle);
  // An unanimated opening on a phone pushes the editor itself and skips the segue.
  // prepareForSegue() does not run on this path, so the note is set here. Without a storyboard
  // editor or navigation controller the segue below is used after all.
  if (!animated && !TXKit::iPad()) {
    auto board = storyboard();
    auto* nav = navigationController();
    auto editor = board ? std::dynamic_pointer_cast<DetailViewController>(
                              board->instantiateViewController("DetailViewController"))
                        : nullptr;
    if (editor && nav) {
      editor->setNote(noteAtIndexPath(toTable(indexPath)));
      nav->pushViewController(editor, false);
      return;
    }
  }
  performSegue("showDetail", this);
  // The editor may save its previous note during the segue, and the resulting table update can
  // move the mark, so it is set again.
  updateSelectedNoteFromDetailsView();
}

void NotesViewController::showNote(std::shared_ptr<NTNote> note, bool animated) {
  if (!note) return;
  if (auto path = indexPathOfNote(note)) showNoteAtIndexPath(toStore(*path), animated);
}

// The editor saved the note it let go of while the segue handed it the new
// one; the changes of that save marked the old note: the new one is marked.
void NotesViewController::didSelectRow(ui::TableView&, const ui::IndexPath&) { updateSelectedNoteFromDetailsView(); }

void NotesViewController::updateSelectedNoteFromDetailsView() {
  auto editor = padEditor();
  if (!editor || !isViewLoaded()) return;
  // The selection stays as it is when the editor's note is not in this list. Position None marks
  // the row without scrolling to it.
  if (auto path = indexPathOfNote(editor->note()))
    tableView().selectRow(*path, true, ui::TableViewScrollPosition::None);
}

void NotesViewController::prepareForSegue(ui::StoryboardSegue& segue, void* sender) {
  if (segue.identifier() == "showDetail") {
    auto editor = std::dynamic_pointer_cast<DetailViewController>(topOf(segue.destinationViewController()));
    auto selected = tableView().indexPathForSelectedRow();
    // Without a selected row the editor is left with whatever it already shows.
    if (!editor || !selected) return;
    editor->setNote(noteAtIndexPath(*selected));
    giveDisplayModeButton(*this, *editor);
  } else if (segue.identifier() == "move") {
    auto picker = std::dynamic_pointer_cast<MoveNoteViewController>(topOf(segue.destinationViewController()));
    // The sender is untyped, so whoever performs "move" must pass a ui::IndexPath that lives until
    // the call returns; any other pointer would be misread.
    auto* path = static_cast<const ui::IndexPath*>(sender);
    if (picker && path) picker->setNote(noteAtIndexPath(*path));
  } else {
    if (segue.identifier() == SettingsStoryboard::kSettingsSegue) {
      // However the settings close, the list is fetched again (the sort
      // order may have changed there).
      auto settings = std::dynamic_pointer_cast<SettingsNavigationController>(segue.destinationViewController());
      // Weak, so that open settings do not keep the list alive.
      std::weak_ptr<ui::ViewController> weak = shared();
      if (settings) settings->setOnClose([weak] {
        if (auto me = std::dynamic_pointer_cast<NotesViewController>(weak.lock())) me->refetch();
      });
    }
    // Reached by every segue except "showDetail" and "move": text typed in the pad's editor is
    // saved before another screen takes over.
    if (auto editor = padEditor()) editor->saveNoteDeleteIfEmpty(false);
  }
}

// MARK: - Table

int NotesViewController::numberOfSections(ui::TableView&) { return int(sections().size()); }

int NotesViewController::numberOfRows(ui::TableView&, int section) {
  const auto& all = sections();
  if (section < 0 || size_t(section) >= all.size()) return 0;
  return int(all[size_t(section)].numberOfObjects());
}

std::shared_ptr<ui::TableViewCell> NotesViewController::cellForRow(ui::TableView& table, const ui::IndexPath& path) {
  auto cell = table.dequeueReusableCell(kCellIdentifier, path);
  auto* noteCell = dynamic_cast<NoteTableViewCell*>(cell.get());
  // A path without a note still gets its cell, just unconfigured, because the table needs one for
  // every row it asks about.
  if (auto note = noteAtIndexPath(path); note && noteCell) configureCell(*noteCell, *note, false);
  return cell;
}

std::string NotesViewController::titleForHeader(ui::TableView&, int section) {
  if (folder_) return {};
  // The section itself is formed from the folder's order number, so the title to display is read
  // from the folder of its first note.
  auto note = noteAtIndexPath(ui::IndexPath{section, 0});
  if (!note) return {};
  auto folder = note->folder();
  return folder ? folder->title().value_or("") : std::string();
}

// Must agree with titleForHeader(): a single folder has no header text and so takes no height.
double NotesViewController::heightForHeader(ui::TableView&, int) { return folder_ ? 0 : kAllNotesHeaderHeight; }

void NotesViewController::configureCell(NoteTableViewCell& cell, const NTNote& note, bool animated) {
  auto editor = padEditor();
  // Non-null when the pad's editor holds text for this note. Its title then comes from that text,
  // ahead of the saved one, so saved changes do not overwrite what is being typed.
  const ns::AttributedString* typed = editor ? editor->typedText(note) : nullptr;
  cell.noteTitleLabel()->setText(typed ? NTNote::titleFromNoteText(typed) : note.title().value_or(""));
  std::string date;
  if (NTSettings::userDefaults()->boolForKey(NTSettings::kShowNoteDateKey)) {
    if (auto stamp = note.timeStamp()) date = stringFromDate(*stamp);
  }
  // Set even when empty, since a reused cell would otherwise keep the date of the note it showed
  // before.
  cell.noteDateLabel()->setText(date);
  cell.setHideImage(!note.reminderDate().has_value(), animated);
  cell.setNeedsLayout();
}

std::string NotesViewController::stringFromDate(ns::Date date) const {
  ns::Calendar calendar = ns::Calendar::current();
  // Compares calendar days, not elapsed hours. At 00:10 a note stamped 23:50 is twenty minutes old
  // but no longer today's, so it shows the relative day name and not its time.
  bool today = calendar.startOfDay(date) == calendar.startOfDay(ns::Date::now());
  ns::DateFormatter formatter;
  formatter.setDoesRelativeDateFormatting(true);
  formatter.setDateStyle(today ? ns::DateFormatterStyle::None : ns::DateFormatterStyle::Short);
  formatter.setTimeStyle(today ? ns::DateFormatterStyle::Short : ns::DateFormatterStyle::None);
  return formatter.stringFromDate(date);
}

// MARK: - Editing

std::optional<std::vector<std::shared_ptr<ui::TableViewRowAction>>> NotesViewController::editActionsForRow(
    ui::TableView&, const ui::IndexPath&) {
  std::weak_ptr<NotesViewController> weak = self();
  auto remove = ui::TableViewRowAction::make(ui::TableViewRowActionStyle::Destructive, NTLocalized("Delete"),
                                             [weak](ui::TableViewRowAction&, const ui::IndexPath& path) {
                                               if (auto s = weak.lock()) s->confirmDelete(path);
                                             });
  auto move = ui::TableViewRowAction::make(ui::TableViewRowActionStyle::Normal, NTLocalized("Move"),
                                           [weak](ui::TableViewRowAction&, const ui::IndexPath& path) {
                                             if (auto s = weak.lock()) {
                                               // The segue takes a non-const pointer, so a local
                                               // copy is passed. It is read in prepareForSegue()
                                               // during the call and need not live longer.
                                               ui::IndexPath row = path;
                                               s->performSegue("move", &row);
                                             }
                                           });
  auto reminder = ui::TableViewRowAction::make(ui::TableViewRowActionStyle::Normal, NTLocalized("Reminder"),
                                               [weak](ui::TableViewRowAction&, const ui::IndexPath& path) {
                                                 // The row may be gone by the time of the tap;
                                                 // showReminderEditor() ignores the null note that
                                                 // results.
                                                 if (auto s = weak.lock()) s->showReminderEditor(s->noteAtIndexPath(path));
                                               });
  reminder->setBackgroundColor(ui::Color::withRGBA(0.16, 0.54, 0.82, 1));
  return std::vector<std::shared_ptr<ui::TableViewRowAction>>{remove, move, reminder};
}

void NotesViewController::confirmDelete(const ui::IndexPath& path) {
  auto note = noteAtIndexPath(path);
  if (!note) return;
  auto sheet = ui::AlertController::make(NTLocalized("Delete this note?"), note->title().value_or(""),
                                         ui::AlertControllerStyle::ActionSheet);
  std::weak_ptr<NotesViewController> weak = self();
  // The sheet keeps the note itself, not its row: rows shift when the list
  // changes while the sheet is up, and the row would then name another note.
  std::weak_ptr<NTNote> weakNote = note;
  sheet->addAction(ui::AlertAction::make(NTLocalized("Delete Note"), ui::AlertActionStyle::Destructive,
                                         [weak, weakNote](ui::AlertAction&) {
                                           auto s = weak.lock();
                                           auto n = weakNote.lock();
                                           if (s && n) s->deleteNote(n);
                                         }));
  sheet->addAction(ui::AlertAction::make(NTKitLocalized("Cancel"), ui::AlertActionStyle::Cancel));
  // On a pad an action sheet is a popover and must have an anchor. A visible cell serves with its
  // own bounds; for a row out of sight the table is the source and the row's rectangle is given in
  // table coordinates.
  if (auto cell = tableView().cellForRow(path)) {
    sheet->popoverPresentationController()->setSourceView(cell);
    sheet->popoverPresentationController()->setSourceRect(cell->bounds());
  } else {
    sheet->popoverPresentationController()->setSourceView(tableViewShared());
    sheet->popoverPresentationController()->setSourceRect(tableView().rectForRow(path));
  }
  presentViewController(sheet, true);
}

void NotesViewController::deleteNote(const std::shared_ptr<NTNote>& note) {
  // The row is looked up only now, after the confirmation, so it matches the current list.
  auto path = indexPathOfNote(note);
  if (!path) return;  // gone meanwhile
  commitEditingStyle(tableView(), ui::TableViewCellEditingStyle::Delete, *path);
}

void NotesViewController::commitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle style,
                                             const ui::IndexPath& path) {
  if (style != ui::TableViewCellEditingStyle::Delete) return;
  auto note = noteAtIndexPath(path);
  if (!note) return;
  // The table is not touched here: the deletion comes back through the delegate methods, which
  // remove the row. The controller cannot be null, as the note above was read through it.
  NTData::deleteNote(*fetchedResultsController()->managedObjectContext(), note);
  if (auto app = appDelegate()) NTData::saveContext(*app->managedObjectContext());
}

void NotesViewController::showReminderEditor(const std::shared_ptr<NTNote>& note) {
  auto app = appDelegate();
  if (!note || !app) return;
  std::weak_ptr<NotesViewController> weak = self();
  app->showReminderEditorForNote(note, [weak](bool stayEditing) {
    // True leaves the list's edit mode alone; otherwise editing ends, with animation.
    if (stayEditing) return;
    if (auto s = weak.lock()) s->setEditing(false, true);
  });
}

void NotesViewController::moveRow(ui::TableView&, const ui::IndexPath& from, const ui::IndexPath& to) {
  auto* frc = fetchedResultsController();
  if (!frc) return;
  auto context = frc->managedObjectContext();
  // Changes already waiting are delivered now, while the delegate still applies them to the table.
  // Left until later they would fall under userMove_ and be muted.
  context->processPendingChanges();
  auto note = noteAtIndexPath(from);
  if (!note) return;
  // The folder of the section it was dropped in: in All Notes a drop into
  // another folder's section moves the note there.
  std::shared_ptr<NTFolder> target;
  if (auto first = noteAtIndexPath(ui::IndexPath{to.section, 0})) target = first->folder();
  // The table has already moved the row under the finger, so applying the store's changes as well
  // would move it twice. Processing the changes inside the flagged span makes the delegate calls
  // arrive while they are muted; the flag must be cleared afterwards or later updates would be
  // lost.
  userMove_ = true;
  NTData::moveNote(*context, note, size_t(std::max(0, to.row)), target);
  context->processPendingChanges();
  userMove_ = false;
  NTData::saveContext(*context);
}

// MARK: - Fetched results

void NotesViewController::controllerWillChangeContent(cd::FetchedResultsController&) {
  // The same test guards the closing call in controllerDidChangeContent(): beginUpdates() and
  // endUpdates() must stay paired.
  if (userMove_ || !isViewLoaded()) return;
  tableView().beginUpdates();
}

void NotesViewController::controllerDidChangeSection(cd::FetchedResultsController&,
                                                     const cd::FetchedResultsSectionInfo&, size_t sectionIndex,
                                                     cd::FetchedResultsChangeType type) {
  if (userMove_ || !isViewLoaded()) return;
  notes::applyFetchedSectionChange(tableView(), type, int(sectionIndex));
}

void NotesViewController::controllerDidChangeObject(cd::FetchedResultsController&,
                                                    const std::shared_ptr<cd::ManagedObject>& object,
                                                    std::optional<ns::IndexPath> indexPath,
                                                    cd::FetchedResultsChangeType type,
                                                    std::optional<ns::IndexPath> newIndexPath) {
  if (userMove_ || !isViewLoaded()) return;
  auto& table = tableView();
  auto reconfigure = [&](ui::TableViewCell& cell, const ui::IndexPath&) {
    auto* noteCell = dynamic_cast<NoteTableViewCell*>(&cell);
    // Uses the changed object itself and not a path, because row numbers shift within a batch.
    // Animation is on here, so a reminder image appears or vanishes smoothly.
    auto note = std::dynamic_pointer_cast<NTNote>(object);
    if (noteCell && note) configureCell(*noteCell, *note, true);
  };
  notes::applyFetchedRowChange(table, type, indexPath, newIndexPath, toTable, reconfigure);
}

void NotesViewController::controllerDidChangeContent(cd::FetchedResultsController&) {
  if (!isViewLoaded()) return;
  if (userMove_) {
    std::weak_ptr<NotesViewController> weak = self();
    // No batch was opened for a drag, so none is closed. The delayed reload brings the rows in
    // line with the store.
    dispatch::Queue::main()->afterSeconds(kReloadAfterMoveDelay, [weak] {
      if (auto s = weak.lock()) s->tableView().reloadData();
    });
    return;
  }
  tableView().endUpdates();
  // Comes after the batch is closed: the path is taken from the new fetch results, and the table
  // matches them only from here on.
  updateSelectedNoteFromDetailsView();
}

// MARK: - Previews

std::shared_ptr<ui::ViewController> NotesViewController::previewingViewController(ui::PreviewingContext& context,
                                                                                  ui::Point location) {
  auto path = tableView().indexPathForRowAtPoint(location);
  auto note = path ? noteAtIndexPath(*path) : nullptr;
  auto board = storyboard();
  if (!note || !board) return nullptr;
  // A cell's frame is already in table coordinates, which the preview's source rectangle needs.
  if (auto cell = tableView().cellForRow(*path)) context.setSourceRect(cell->frame());
  auto editor = std::dynamic_pointer_cast<DetailViewController>(board->instantiateViewController("DetailViewController"));
  if (!editor) return nullptr;
  // No segue runs for a preview, so the note and the list button are given here, as
  // prepareForSegue() does for a tap.
  editor->setNote(note);
  giveDisplayModeButton(*this, *editor);
  return editor;
}

void NotesViewController::commitViewController(ui::PreviewingContext&, std::shared_ptr<ui::ViewController> controller) {
  // Shows the very editor built for the preview, which already has its note.
  showViewController(std::move(controller), this);
}

// Evaluated during static initialization, before any list exists. The strings repeat the member
// names, so renaming one of these members means changing its entry too.
const bool NotesViewController::runtimeClass_ = rt::registerClassMembers<NotesViewController>(
    {rt::objectMember("folder_", &NotesViewController::folder_),
     rt::objectMember("fetchedResultsController_", &NotesViewController::fetchedResultsController_),
     rt::objectMember("searchController_", &NotesViewController::searchController_),
     rt::objectMember("searchResultsController_", &NotesViewController::searchResultsController_)});
