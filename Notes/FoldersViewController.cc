/*
 * Runs the list of folders, with the single All Notes row in section 0 and the fetch's sections
 * below it, shifted by one. The fetch is built on first use and dropped by refetch(); its
 * callbacks pass changes on to the table, except during a drag, when userMove_ mutes them. A
 * folder opens by way of the selection: showFolder() selects the row and performs a segue, and
 * prepareForSegue() reads the selected row to give the notes list its folder, null meaning All
 * Notes. The selection is stored when the app enters the background and restored once there is a
 * main context.
 */
#include "Notes/FoldersViewController.h"

#include "Libraries/AppSupportKit/ImageEffects.h"
#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXMoreAppsTableViewCell.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/AppDelegate.h"
#include "Notes/DetailViewController.h"
#include "Notes/FetchedRowChanges.h"
#include "Notes/ListScreen.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTData.h"
#include "Notes/NTSettings.h"
#include "Notes/NoteTableViewCell.h"
#include "Notes/NotesViewController.h"
#include "Notes/SearchResultsController.h"
#include "Notes/SettingsNavigationController.h"
#include "Notes/SettingsViewController.h"
#include "Notes/SplitViewController.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/NavigationBar.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/PopoverPresentationController.h"
#include "Platform/UIKit/SplitViewController.h"
#include "Platform/UIKit/Storyboard.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/View.h"

namespace {

// Held weakly, so that the static does not keep the controller alive. It is empty until
// awakeFromNib() sets it and expires with the controller.
std::weak_ptr<FoldersViewController>& sharedInstance() {
  static std::weak_ptr<FoldersViewController> instance;
  return instance;
}

// The main context of the application delegate, or null before there is one.
std::shared_ptr<cd::ManagedObjectContext> mainContext() {
  auto app = AppDelegate::instance();
  return app ? app->managedObjectContext() : nullptr;
}

// Needs a table section of 1 or more: section 0 would become -1 and wrap to a huge unsigned
// number. folderAtIndexPath() rejects that section before it calls this.
ns::IndexPath toFetch(const ui::IndexPath& path) {
  return ns::IndexPath::indexPathForRow(static_cast<size_t>(path.row), static_cast<size_t>(path.section - 1));
}

// The reverse of toFetch(): the fetch's section 0, row 3 is the table's section 1, row 3.
ui::IndexPath toTable(const ns::IndexPath& path) {
  return ui::IndexPath::forRow(static_cast<int>(path.row), static_cast<int>(path.section) + 1);
}

// Descends through nested navigation controllers to their top controllers.
std::shared_ptr<ui::ViewController> unwrapNavigation(std::shared_ptr<ui::ViewController> controller) {
  // The cast gives null for a null controller too, so null input, or a navigation controller with
  // nothing on top, ends the loop and comes back as null.
  while (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(controller)) {
    controller = nav->topViewController();
  }
  return controller;
}

// prepareForSegue() tells the segues apart by these names: the first two open a folder's notes,
// the third the settings.
constexpr const char* kShowSegue = "show";
constexpr const char* kShowNotAnimatedSegue = "showNotAnimated";
constexpr const char* kSettingsSegue = "settings";

}  // namespace

FoldersViewController::FoldersViewController() {
  // The action lives in this controller, so it never outlives it.
  // Deselecting is this screen's own rule (phones only), in viewWillAppear.
  setClearsSelectionOnViewWillAppear(false);
  registerUnwindAction("doneSettings:", [this](ui::StoryboardSegue& segue) { doneSettings(segue); });
}

// A token is null if viewDidLoad() never ran, so each one is checked before it is removed from the
// center.
FoldersViewController::~FoldersViewController() {
  auto& center = ns::NotificationCenter::defaultCenter();
  for (const auto* token : {&activeObserver_, &timeChangeObserver_, &contentSizeObserver_, &backgroundObserver_}) {
    if (*token) center.removeObserver(*token);
  }
}

// The lock lasts only for this expression, so the raw pointer does not keep the controller alive.
// It is null before awakeFromNib() and after the controller is gone.
FoldersViewController* FoldersViewController::instance() { return sharedInstance().lock().get(); }

std::shared_ptr<FoldersViewController> FoldersViewController::self() {
  return std::static_pointer_cast<FoldersViewController>(shared());
}

// Goes through the fetch, so the first call may build it. Null as long as there is no main
// context.
cd::ManagedObjectContext* FoldersViewController::context() {
  auto* fetch = fetchedResultsController();
  return fetch ? fetch->managedObjectContext().get() : nullptr;
}

// MARK: - Fetch

cd::FetchedResultsController* FoldersViewController::fetchedResultsController() {
  if (fetchedResultsController_) return fetchedResultsController_.get();
  auto ctx = mainContext();
  // Nothing is cached in this case, so the next call tries again and succeeds once the store is
  // open.
  if (!ctx) return nullptr;
  cd::FetchRequest request("Folder");
  request.setFetchBatchSize(20);
  // A folder's row is its place in displayOrder, which is why a drag or a new folder changes the
  // order through NTData and not through the table.
  request.setSortDescriptors({cd::SortDescriptor("displayOrder", true)});
  fetchedResultsController_ = std::make_unique<cd::FetchedResultsController>(request, ctx);
  // The delegate is set before the fetch is performed, so changes are reported from the first
  // result on.
  fetchedResultsController_->setDelegate(std::static_pointer_cast<cd::FetchedResultsControllerDelegate>(self()));
  canMoveRows_ = true;
  ns::Error error;
  // A failed fetch is reported and the controller kept: later calls return the same one until
  // refetch() drops it.
  if (!fetchedResultsController_->performFetch(&error)) QB_REPORT(error);
  return fetchedResultsController_.get();
}

// The result is a reference, so the case without a fetch needs an empty vector that outlives the
// call.
const std::vector<std::shared_ptr<cd::ManagedObject>>& FoldersViewController::fetchedFolders() {
  static const std::vector<std::shared_ptr<cd::ManagedObject>> none;
  auto* fetch = fetchedResultsController();
  return fetch ? fetch->fetchedObjects() : none;
}

// Drops the fetch and lets the reload build a new one, since the table's questions about sections
// and rows go through fetchedResultsController().
void FoldersViewController::refetch() {
  std::optional<ui::IndexPath> selected;
  std::shared_ptr<NTFolder> selectedFolder;
  if (isViewLoaded()) {
    selected = tableView().indexPathForSelectedRow();
    // The folder must be looked up before the reset: the path is only meaningful in the old fetch.
    if (selected) selectedFolder = folderAtIndexPath(*selected);
  }
  fetchedResultsController_.reset();
  // Without a view there is no table to reload; the next use of the fetch builds it.
  if (!isViewLoaded()) return;
  tableView().reloadData();
  // Reloading drops the selection; the open folder stays marked, so that
  // leaving for the background still saves it.
  if (!selected) return;
  std::optional<ui::IndexPath> again;
  // All Notes has a fixed place. A folder is looked up again by object, as its row may differ now:
  // one that stood in row 2 and comes first in the new fetch is selected in row 0 of section 1. A
  // folder that is gone leaves nothing selected.
  if (selected->section == 0) {
    again = *selected;
  } else if (auto* fetch = fetchedResultsController(); fetch && selectedFolder) {
    if (auto at = fetch->indexPathForObject(selectedFolder)) again = toTable(*at);
  }
  if (again) tableView().selectRow(*again, false, ui::TableViewScrollPosition::None);
}

// Null for the All Notes row, without a fetch, and for a path beyond the fetch's rows. The bounds
// are checked here because objectAtIndexPath() is asked only for a path that exists.
std::shared_ptr<NTFolder> FoldersViewController::folderAtIndexPath(const ui::IndexPath& path) {
  auto* fetch = fetchedResultsController();
  if (path.section < 1 || !fetch) return nullptr;
  const auto& sections = fetch->sections();
  ns::IndexPath at = toFetch(path);
  if (at.section >= sections.size() || at.row >= sections[at.section].numberOfObjects()) return nullptr;
  return std::dynamic_pointer_cast<NTFolder>(fetch->objectAtIndexPath(at));
}

// MARK: - Life cycle

void FoldersViewController::awakeFromNib() {
  // From here on instance() finds this controller; if another one is loaded later, it takes this
  // one's place.
  sharedInstance() = self();
  if (TXKit::iPad()) setPreferredContentSize({320, 600});
}

// Sets up the bar, the table, the search and the observers. Restoring the selection comes near the
// end, because it may select a row and open a folder at once, for which the table must be ready.
void FoldersViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  if (auto* nav = navigationController()) nav->setTitle(NTLocalized("Notes"));
  setTitle(NTLocalized("Folders"));

  // The closures below are kept by the buttons and the notification center. A strong pointer in an
  // observer would keep the controller alive, and the destructor that removes the observer would
  // never run.
  auto weak = std::weak_ptr<FoldersViewController>(self());
  auto add = ui::BarButtonItem::withSystemItem(ui::BarButtonSystemItem::Add, [weak](ui::BarButtonItem&) {
    if (auto me = weak.lock()) me->addFolderClicked();
  });
  navigationItem().setRightBarButtonItems({add, editButtonItem()});
  settingsButton_ = ui::BarButtonItem::withImage(ui::Image::named("Settings"), ui::BarButtonItemStyle::Plain,
                                                 [weak](ui::BarButtonItem& item) {
                                                   if (auto me = weak.lock()) me->triggerSegue(kSettingsSegue, &item);
                                                 });
  settingsButton_->setAccessibilityIdentifier("Settings");
  navigationItem().setLeftBarButtonItem(settingsButton_);

  notes::styleListScreen(*this);
  // Rows are tapped while editing to rename them.
  tableView().setAllowsSelectionDuringEditing(true);
  tableView().registerCell("Cell", [] { return std::make_shared<NoteTableViewCell>("Cell"); });

  auto search = notes::installSearch(*this);
  searchController_ = search.controller;
  searchResultsController_ = search.results;

  // Only the bottom changes: the other three edges keep the values the table already has.
  ui::EdgeInsets inset = tableView().contentInset();
  inset.bottom = 60;
  tableView().setContentInset(inset);

  auto& center = ns::NotificationCenter::defaultCenter();
  const void* app = &ui::Application::shared();
  auto main = dispatch::Queue::main();
  // The refetch comes before the restore: a table loaded without a store has only its All Notes
  // row, and the folder rows must exist before one can be selected.
  activeObserver_ = center.addObserver(ui::kApplicationDidBecomeActiveNotification, app, main, [weak](const ns::Notification&) {
    if (auto me = weak.lock()) {
      me->updateSettingsBadge();
      me->refetch();
      if (me->selectionAwaitsStore_) me->restoreSelection();
    }
  });
  timeChangeObserver_ = center.addObserver(ui::kApplicationSignificantTimeChangeNotification, app, main,
                                           [weak](const ns::Notification&) {
                                             if (auto me = weak.lock()) me->refetch();
                                           });
  contentSizeObserver_ = center.addObserver(ui::kContentSizeCategoryDidChangeNotification, app, main,
                                            [weak](const ns::Notification&) {
                                              if (auto me = weak.lock()) me->refetch();
                                            });
  backgroundObserver_ = center.addObserver(ui::kApplicationDidEnterBackgroundNotification, app, main,
                                           [weak](const ns::Notification&) {
                                             if (auto me = weak.lock()) me->saveSelection();
                                           });

  // Without a main context this only sets selectionAwaitsStore_, and the observer for becoming
  // active tries again.
  restoreSelection();
  registerForPreviewing(std::static_pointer_cast<ui::PreviewingDelegate>(self()), tableViewShared());
}

void FoldersViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  // An empty image: no hairline under the bar.
  if (auto* nav = navigationController()) nav->navigationBar().setShadowImage(std::make_shared<const ui::Image>(nullptr));
  // On a phone, coming back to this list clears the row. Going to the background from here then
  // stores an empty array, and the next launch stays on the folder list. On other devices the row
  // stays marked while its notes are open.
  if (TXKit::iPhone()) {
    if (auto selected = tableView().indexPathForSelectedRow()) tableView().deselectRow(*selected, true);
  }
}

// MARK: - Selection across launches

void FoldersViewController::saveSelection() {
  // Stores up to two numbers: the folder's row and the position of the selected note. The second
  // folder with the fourth note of its list gives [1, 3], All Notes without a selected note gives
  // [-1].
  ns::Array indexes;
  if (auto selected = tableView().indexPathForSelectedRow()) {
    // All Notes is kept as -1, so that it is not taken for the first folder.
    indexes.push_back(ns::Value(static_cast<long long>(selected->section == 0 ? -1 : selected->row)));
    if (auto position = selectedNotePosition()) indexes.push_back(ns::Value(static_cast<long long>(*position)));
  }
  auto defaults = NTSettings::userDefaults();
  // Written even when empty, so that an older selection does not come back.
  defaults->setObject(ns::Value(indexes), kSelectedIndexesKey);
  defaults->synchronize();
}

void FoldersViewController::restoreSelection() {
  // On a pad the list loads with the split view, before the app has opened
  // its store: the selection waits until the app first becomes active.
  selectionAwaitsStore_ = !mainContext();
  if (selectionAwaitsStore_) return;
  auto stored = NTSettings::userDefaults()->arrayForKey(kSelectedIndexesKey);
  // A missing, empty or non-numeric entry opens nothing.
  if (!stored || stored->empty() || !(*stored)[0].isNumber()) return;
  int64_t first = (*stored)[0].integerValue();
  const auto& folders = fetchedFolders();
  // The folders may have changed since the value was stored. With three folders, -1 to 2 are
  // accepted; 3 opens nothing.
  if (first >= static_cast<int64_t>(folders.size()) || first < -1) return;
  std::shared_ptr<NTFolder> folder;
  if (first >= 0) {
    folder = std::dynamic_pointer_cast<NTFolder>(folders[static_cast<size_t>(first)]);
    if (!folder) return;
  }
  // For -1 the folder is still null, which showFolder() takes as All Notes. The folder has to open
  // first, because showNoteAtPosition() looks for the notes list on the navigation stack.
  showFolder(folder, false);
  if (stored->size() < 2 || !(*stored)[1].isNumber()) return;
  showNoteAtPosition((*stored)[1].integerValue());
}

// Counts the selected note's row through all sections of the notes list, so that one number is
// enough to store. With sections of 3 and 5 rows, row 1 of the second section is position 1 + 3 =
// 4.
std::optional<int64_t> FoldersViewController::selectedNotePosition() const {
  auto notes = notesViewController();
  if (!notes || !notes->isViewLoaded()) return std::nullopt;
  ui::TableView& table = notes->tableView();
  auto selected = table.indexPathForSelectedRow();
  if (!selected) return std::nullopt;
  int64_t position = selected->row;
  for (int s = 0; s < selected->section; ++s) position += table.numberOfRows(s);
  return position;
}

// Undoes the count of selectedNotePosition(). With sections of 3 and 5 rows, position 4 is not
// below 3, so 3 is taken off and the remaining 1 is below 5: section 1, row 1.
void FoldersViewController::showNoteAtPosition(int64_t position) {
  auto notes = notesViewController();
  if (!notes || position < 0) return;
  ui::TableView& table = notes->tableView();
  for (int s = 0; s < table.numberOfSections(); ++s) {
    int rows = table.numberOfRows(s);
    if (position < rows) {
      notes->showNoteAtIndexPath(ns::IndexPath::indexPathForRow(static_cast<size_t>(position), static_cast<size_t>(s)),
                                 false);
      return;
    }
    position -= rows;
  }
  // Beyond the list's notes: nothing opens.
}

// MARK: - Settings badge

void FoldersViewController::updateSettingsBadge() {
  auto defaults = NTSettings::userDefaults();
  // The flag is cleared before it is read below, so a badge that was hidden earlier can show again
  // in this same call.
  if (TXConfig::sharedInstance().shouldTriggerGroup("app", "settingsBadgeReset")) {
    defaults->setBool(false, kHideSettingsBadgeKey);
    defaults->synchronize();
  }
  // Three conditions must hold together: the badge has not been hidden, the more-apps cell has one
  // to show, and the uses count is at least 2.
  bool show = !defaults->boolForKey(kHideSettingsBadgeKey) && TXMoreAppsTableViewCell::hasBadge() &&
              TXKit::sharedInstance().usesCount() >= 2;
  // Remembered for settingsClosed(), which hides the badge only if it was on show.
  showingSettingsBadge_ = show;
  ui::ImagePtr image = ui::Image::named("Settings");
  if (show) {
    // If any of these pictures cannot be made, the plain gear stays.
    if (auto badge = ImageEffects::badgeImageWithText(std::nullopt, 0.5); badge && image) {
      // A bar draws its images in its tint: the gear is tinted here and the
      // picture drawn as it is, so that the badge stays red. Named as the
      // more-apps list names its badges, so that the screen's text shows
      // it: [Settings](Badge).
      auto gear = ImageEffects::imageTintedWithColor(*image, NTAppearance::navigationTintColor());
      if (auto badged = gear ? ImageEffects::imageOverlaidWithImage(*gear, *badge, {{14, -7}, {0, 0}}) : nullptr)
        image = std::make_shared<const ui::Image>(badged->bitmap(), "Badge")
                    ->withRenderingMode(ui::ImageRenderingMode::AlwaysOriginal);
    }
    // A navigation bar takes the back button's title from the screen below the top one, so the dot
    // appears on the list pushed over this one. Setting null brings back the default button.
    navigationItem().setBackBarButtonItem(ui::BarButtonItem::withTitle(ns::format("%@ %@", "●", title()),
                                                                       ui::BarButtonItemStyle::Plain, nullptr));
  } else {
    navigationItem().setBackBarButtonItem(nullptr);
  }
  // The button exists only from viewDidLoad() on.
  if (settingsButton_) settingsButton_->setImage(image);
}

// Only dismisses the settings. The list is brought up to date by the close handler set in
// prepareForSegue(), which leads to settingsClosed().
void FoldersViewController::doneSettings(ui::StoryboardSegue& segue) {
  segue.sourceViewController()->dismissViewController(true);
}

void FoldersViewController::settingsClosed() {
  refetch();
  // Opening the settings counts as having seen the badge, but only if it was there: otherwise the
  // flag would hide one that has yet to appear. The update that follows reads the new flag and
  // redraws the gear and the back button.
  if (showingSettingsBadge_) {
    auto defaults = NTSettings::userDefaults();
    defaults->setBool(true, kHideSettingsBadgeKey);
    defaults->synchronize();
    updateSettingsBadge();
  }
}

// MARK: - Navigation

std::shared_ptr<NotesViewController> FoldersViewController::notesViewController() const {
  // Searches the stack from the bottom and looks inside nested navigation controllers, so the list
  // is found even when an editor lies on top of it. Null while only the folder list is open.
  auto* nav = navigationController();
  if (!nav) return nullptr;
  for (const auto& controller : nav->viewControllers()) {
    if (auto notes = std::dynamic_pointer_cast<NotesViewController>(unwrapNavigation(controller))) return notes;
  }
  return nullptr;
}

// The editor in the last column of the split view, whether bare or inside a navigation controller.
// Null on a phone, and when something other than an editor stands there.
std::shared_ptr<DetailViewController> FoldersViewController::detailViewController() const {
  if (!TXKit::iPad()) return nullptr;
  auto* split = splitViewController();
  if (!split || split->viewControllers().empty()) return nullptr;
  auto last = split->viewControllers().back();
  if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(last)) last = nav->topViewController();
  return std::dynamic_pointer_cast<DetailViewController>(last);
}

// The cast accepts null, so a missing controller, another kind of screen and an editor without a
// note all give null.
std::shared_ptr<NTFolder> FoldersViewController::folderOfEditor(const std::shared_ptr<ui::ViewController>& controller) const {
  auto editor = std::dynamic_pointer_cast<DetailViewController>(controller);
  auto note = editor ? editor->note() : nullptr;
  return note ? note->folder() : nullptr;
}

// Does nothing where detailViewController() is null, as on a phone.
void FoldersViewController::saveEditorNote() {
  if (auto editor = detailViewController()) editor->saveNoteDeleteIfEmpty(false);
}

// Opens a folder's notes, or All Notes for null. If a list of that same folder is already on the
// stack, nothing happens; two nulls compare equal, so this holds for All Notes too.
void FoldersViewController::showFolder(std::shared_ptr<NTFolder> folder, bool animated) {
  if (auto notes = notesViewController(); notes && notes->folder() == folder) return;
  // Goes back to this list first, so that the new notes list is not pushed on top of another
  // folder's.
  if (auto* nav = navigationController()) nav->popToViewController(this, false);
  ui::IndexPath path = ui::IndexPath::forRow(0, 0);
  if (folder) {
    auto* fetch = fetchedResultsController();
    auto at = fetch ? fetch->indexPathForObject(folder) : std::nullopt;
    // A folder the fetch does not hold has no row to select, so no segue is performed.
    if (!at) return;
    path = toTable(*at);
  }
  // The row must be selected before the segue, because prepareForSegue() takes the folder from the
  // selection.
  tableView().selectRow(path, animated, ui::TableViewScrollPosition::Middle);
  performSegue(animated ? kShowSegue : kShowNotAnimatedSegue, this);
}

void FoldersViewController::showNote(std::shared_ptr<NTNote> note, bool animated) {
  if (!note) return;
  auto notes = notesViewController();
  // All Notes holds every note; a folder's list is switched to the note's folder.
  if (!notes || notes->folder()) showFolder(note->folder(), false);
  // Looked up again, since showFolder() may have replaced the list found above.
  if (auto shown = notesViewController()) shown->showNote(note, animated);
}

// Without a folder, the note goes to the one in use on top of the stack: that of the notes list or
// of the note in the editor. If that is All Notes, the folder stays null and is passed on as such.
void FoldersViewController::insertNewNoteToFolder(std::shared_ptr<NTFolder> folder, bool animated) {
  if (!folder) {
    auto* nav = navigationController();
    auto top = unwrapNavigation(nav ? nav->topViewController() : nullptr);
    if (auto notes = std::dynamic_pointer_cast<NotesViewController>(top)) folder = notes->folder();
    else folder = folderOfEditor(top);
  }
  auto* ctx = context();
  if (!ctx) return;
  auto note = NTData::insertNewNoteAtIndex(*ctx, 0, folder);
  // Core Data reports a change to fetched-results controllers when it processes it. Doing so now
  // lets the lists learn of the new note before showNote() looks for it.
  ctx->processPendingChanges();
  showNote(note, animated);
}

// Opens the settings and then the backups screen inside them. It gives up if the root already
// presents something or the segue is refused.
void FoldersViewController::showBackups() {
  ui::ViewController* root = SplitViewController::instance();
  if (!root || root->presentedViewController() || !triggerSegue(kSettingsSegue, nullptr)) return;
  // The settings are read back from the root, where the segue has just presented them; their first
  // screen performs the second segue.
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(root->presentedViewController());
  if (!navigation || navigation->viewControllers().empty()) return;
  if (auto settings = std::dynamic_pointer_cast<SettingsViewController>(navigation->viewControllers().front()))
    settings->performSegue(SettingsViewController::kBackupsSegue, nullptr);
}

// While the list is edited a tap on a row renames the folder, so it must not open it as well.
bool FoldersViewController::shouldPerformSegue(const std::string&, void*) { return !isEditing(); }

void FoldersViewController::prepareForSegue(ui::StoryboardSegue& segue, void*) {
  if (segue.identifier() == kShowSegue || segue.identifier() == kShowNotAnimatedSegue) {
    auto notes = std::dynamic_pointer_cast<NotesViewController>(unwrapNavigation(segue.destinationViewController()));
    auto selected = tableView().indexPathForSelectedRow();
    // Both a selected All Notes row and no selection give null, and so the list of all notes.
    if (notes) notes->setFolder(selected ? folderAtIndexPath(*selected) : nullptr);
    // Opening a folder leaves the editor's note alone; the save at the end is for the other
    // segues.
    return;
  }
  if (segue.identifier() == kSettingsSegue) {
    // However the settings close (their Done, a reminder opened over
    // them), the list catches up with what was changed there.
    auto settings = std::dynamic_pointer_cast<SettingsNavigationController>(segue.destinationViewController());
    std::weak_ptr<FoldersViewController> weak = self();
    // The handler is held by the settings screen and must not keep this controller alive, hence
    // the weak pointer.
    if (settings) settings->setOnClose([weak] {
      if (auto me = weak.lock()) me->settingsClosed();
    });
  }
  // Saves the note open beside the list before the settings cover it.
  saveEditorNote();
}

// MARK: - Table

int FoldersViewController::numberOfSections(ui::TableView&) {
  // Before there is a store the table has just the All Notes section.
  auto* fetch = fetchedResultsController();
  return 1 + (fetch ? static_cast<int>(fetch->sections().size()) : 0);
}

// Table section 2 asks for entry 1 of the fetch's sections. A section beyond them has no rows.
int FoldersViewController::numberOfRows(ui::TableView&, int section) {
  auto* fetch = fetchedResultsController();
  if (section == 0) return 1;
  if (!fetch) return 0;
  const auto& sections = fetch->sections();
  size_t s = static_cast<size_t>(section - 1);
  return s < sections.size() ? static_cast<int>(sections[s].numberOfObjects()) : 0;
}

// The cell carries the segue that a tap performs, and shouldPerformSegue() refuses it during
// editing. For the first row folderAtIndexPath() gives null, which configureCell() draws as All
// Notes.
std::shared_ptr<ui::TableViewCell> FoldersViewController::cellForRow(ui::TableView& table, const ui::IndexPath& path) {
  auto cell = table.dequeueReusableCell("Cell", path);
  cell->setSegueIdentifier(kShowSegue);
  if (auto* row = dynamic_cast<NoteTableViewCell*>(cell.get())) configureCell(*row, folderAtIndexPath(path));
  return cell;
}

// Cells are reused, so both branches set the title, its colour, the image and the count; a value
// set in one branch only would linger on the next row that gets the cell.
void FoldersViewController::configureCell(NoteTableViewCell& cell, const std::shared_ptr<NTFolder>& folder) {
  size_t count = 0;
  if (!folder) {
    cell.noteTitleLabel()->setText(NTLocalized("All Notes"));
    cell.noteTitleLabel()->setTextColor(NTAppearance::tintColor());
    ui::ImagePtr box = ui::Image::named("Box");
    ui::ImagePtr tinted = box ? ImageEffects::imageTintedWithColor(*box, NTAppearance::tintColor()) : nullptr;
    // Tinted it is still the box: a reader of the screen is told so, as of a folder's image.
    if (tinted) tinted = std::make_shared<const ui::Image>(tinted->bitmap(), box->name());
    cell.noteImageView()->setImage(tinted);
    // Without a context the count stays 0.
    if (auto* ctx = context()) count = NTData::countTotalNotes(*ctx);
  } else {
    cell.noteTitleLabel()->setText(folder->title().value_or(""));
    // Takes away the tint left by an earlier use as the All Notes row.
    cell.noteTitleLabel()->setTextColor(nullptr);
    cell.noteImageView()->setImage(ui::Image::named("Folder"));
    count = folder->countOfNotes();
  }
  // In this list the cell's date label shows the number of notes.
  cell.noteDateLabel()->setText(ns::format("%@", static_cast<long long>(count)));
}

// All Notes is no stored folder, so it can be neither deleted nor moved.
bool FoldersViewController::canEditRow(ui::TableView&, const ui::IndexPath& path) { return path.section > 0; }

// canMoveRows_ is set when the fetch is built, so folders can be dragged only once there is one.
bool FoldersViewController::canMoveRow(ui::TableView&, const ui::IndexPath& path) {
  return path.section == 0 ? false : canMoveRows_;
}

ui::IndexPath FoldersViewController::targetIndexPathForMove(ui::TableView&, const ui::IndexPath&,
                                                            const ui::IndexPath& proposed) {
  // All Notes stays on top: a drop above it lands as the first folder.
  if (proposed.section == 0) return ui::IndexPath::forRow(0, 1);
  return proposed;
}

// The table has already moved the row when it calls this; what remains is to store the new order.
void FoldersViewController::moveRow(ui::TableView&, const ui::IndexPath& from, const ui::IndexPath& to) {
  auto folder = folderAtIndexPath(from);
  auto* ctx = context();
  if (!folder || !ctx) return;
  // Changes made before the drag are processed while the callbacks still reach the table, so they
  // are not lost to it.
  ctx->processPendingChanges();
  userMove_ = true;
  NTData::moveFolder(*ctx, folder, static_cast<size_t>(to.row));
  // Must run before the flag is cleared: it makes the fetch report the move while the callbacks
  // are muted. Reported later, the move would be applied to a table that already shows it.
  ctx->processPendingChanges();
  userMove_ = false;
  NTData::saveContext(*ctx);
}

void FoldersViewController::commitEditingStyle(ui::TableView& table, ui::TableViewCellEditingStyle style,
                                               const ui::IndexPath& path) {
  if (style != ui::TableViewCellEditingStyle::Delete) return;
  auto folder = folderAtIndexPath(path);
  auto* ctx = context();
  if (!folder || !ctx) return;
  // At least one folder has to remain. The list leaves its editing mode once the alert is up.
  if (NTData::countTotalFolders(*ctx) < 2) {
    auto alert = ui::AlertController::make(NTLocalized("Can't delete last folder"), "", ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(NTKitLocalized("OK"), ui::AlertActionStyle::Default));
    auto weak = std::weak_ptr<FoldersViewController>(self());
    presentViewController(alert, true, [weak] {
      if (auto me = weak.lock()) me->setEditing(false, true);
    });
    return;
  }
  // An empty folder goes without a question, as no notes go with it. Its row is not removed here:
  // the fetch reports the deletion and the table follows.
  if (folder->countOfNotes() == 0) {
    if (auto* own = folder->managedObjectContext()) {
      NTData::deleteFolder(*own, folder);
      NTData::saveContext(*own);
    }
    return;
  }
  (void)table;
  confirmDeleteFolder(folder, path);
}

// Asks before a folder with notes is deleted. The plural text numbers its placeholders, so a
// translation can put the name before the count.
void FoldersViewController::confirmDeleteFolder(const std::shared_ptr<NTFolder>& folder, const ui::IndexPath& path) {
  size_t count = folder->countOfNotes();
  std::string name = folder->title().value_or("");
  std::string title = count == 1 ? ns::format(NTLocalized("1 note in folder \"%@\" will also be deleted"), name)
                                 : ns::format(NTLocalized("%1$@ notes in folder \"%2$@\" will also be deleted"),
                                              static_cast<long long>(count), name);
  auto sheet = ui::AlertController::make(title, NTLocalized("Are you sure?"), ui::AlertControllerStyle::ActionSheet);
  // On a pad an action sheet is a popover and needs an anchor, here the folder's row. A row that
  // is off screen has no cell.
  if (auto cell = tableView().cellForRow(path)) {
    sheet->popoverPresentationController()->setSourceView(cell);
    sheet->popoverPresentationController()->setSourceRect(cell->bounds());
  }
  // The folder may disappear while the sheet is open. The handler then finds no object, or one
  // without a context, and deletes nothing.
  std::weak_ptr<NTFolder> weakFolder = folder;
  sheet->addAction(ui::AlertAction::make(NTLocalized("Delete"), ui::AlertActionStyle::Destructive, [weakFolder](ui::AlertAction&) {
    auto doomed = weakFolder.lock();
    if (!doomed) return;
    if (auto* own = doomed->managedObjectContext()) {
      NTData::deleteFolder(*own, doomed);
      NTData::saveContext(*own);
    }
  }));
  sheet->addAction(ui::AlertAction::make(NTKitLocalized("Cancel"), ui::AlertActionStyle::Cancel));
  presentViewController(sheet, true);
}

// Acts only during editing; otherwise the cell's segue opens the folder.
void FoldersViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  if (!isEditing()) return;
  // A tap to rename must not leave the row selected, since the selected row counts as the open
  // folder in saveSelection().
  table.deselectRow(path, true);
  auto folder = folderAtIndexPath(path);
  if (!folder) return;  // All Notes keeps its name
  std::weak_ptr<NTFolder> weakFolder = folder;
  presentNameAlert(NTLocalized("Rename Folder"), NTLocalized("Enter a new name for this folder."), folder->title().value_or(""),
                   NTLocalized("The folder keeps its name: a folder needs a name that is more than spaces."),
                   [weakFolder](const std::string& name) {
                     auto renamed = weakFolder.lock();
                     if (!renamed) return;
                     renamed->setTitle(name);
                     // The row is redrawn through the fetch's update callback, so nothing is told
                     // to the table here.
                     if (auto* own = renamed->managedObjectContext()) NTData::saveContext(*own);
                   });
}

// The new folder is inserted at index 0 and so becomes the first one, which is what the tip speaks
// of.
void FoldersViewController::addFolderClicked() {
  auto weak = std::weak_ptr<FoldersViewController>(self());
  presentNameAlert(NTLocalized("New Folder"), NTLocalized("Enter a name for this folder."), "",
                   NTLocalized("No folder was made: a folder needs a name that is more than spaces."),
                   [weak](const std::string& name) {
    auto me = weak.lock();
    auto* ctx = me ? me->context() : nullptr;
    if (!ctx) return;
    auto folder = NTData::insertNewFolderAtIndex(*ctx, 0);
    folder->setTitle(name);
    NTData::saveContext(*ctx);
    // The tip points at the new folder's cell, row 0 of section 1, so it waits half a second for
    // the row to arrive. The controller is looked up anew, as it may be gone by then.
    dispatch::Queue::main()->afterSeconds(0.5, [weak] {
      auto me = weak.lock();
      if (!me) return;
      auto cell = me->tableView().cellForRow(ui::IndexPath::forRow(0, 1));
      auto* nav = me->navigationController();
      TXKit::sharedInstance().showTipIfNeededWithID(
          "tipFirstFolderDefault", NTLocalized("First folder is the default one.\nTap \"Edit\" above to reorder folders."),
          cell.get(), nav ? nav->view().get() : nullptr, 0, true);
    });
  });
}

// Shared by adding and renaming: the caller gives the texts, the name to start with and what to do
// with the result. `save` runs only for a name that has more than white space.
void FoldersViewController::presentNameAlert(const std::string& title, const std::string& message, const std::string& text,
                                             const std::string& whenEmpty, std::function<void(const std::string&)> save) {
  auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
  // The alert owns its actions and they own their closures, so a strong pointer in a closure would
  // be a cycle that keeps the alert alive.
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(ui::AlertAction::make(NTKitLocalized("Cancel"), ui::AlertActionStyle::Cancel));
  alert->addAction(ui::AlertAction::make(NTLocalized("Save"), ui::AlertActionStyle::Default,
                                         [weakAlert, save, whenEmpty](ui::AlertAction&) {
                                           auto shown = weakAlert.lock();
                                           if (!shown || shown->textFields().empty()) return;
                                           // Trimming serves the test alone. The name is saved as
                                           // typed, so spaces around it are kept.
                                           std::string name = shown->textFields()[0]->text();
                                           // A name of white space alone would make a blank row.
                                           if (!ns::trimmingWhitespaceAndNewlines(name).empty())
                                             save(name);
                                           else
                                             TXKit::presentTitle(NTLocalized("Empty Name"), whenEmpty);
                                         }));
  alert->addTextField([text](ui::TextField& field) {
    field.setPlaceholder(NTLocalized("Name"));
    field.setClearButtonMode(ui::TextFieldViewMode::Always);
    field.setAutocapitalizationType(ui::TextAutocapitalizationType::Words);
    field.setText(text);
  });
  auto tint = view()->tintColor();
  alert->view()->setTintColor(tint);
  // The tint is set before presentation and once more after it, so it holds whatever presenting
  // does to the view.
  presentViewController(alert, true, [weakAlert, tint] {
    if (auto shown = weakAlert.lock()) shown->view()->setTintColor(tint);
  });
}

// MARK: - Fetched-results changes

void FoldersViewController::controllerWillChangeContent(cd::FetchedResultsController&) {
  // A drag the table already shows, or no table yet: nothing to tell it.
  if (userMove_ || !isViewLoaded()) return;
  // Closed by endUpdates() in controllerDidChangeContent(). The four callbacks share one guard, so
  // the two calls stay paired and no row change reaches the table outside them.
  tableView().beginUpdates();
}

void FoldersViewController::controllerDidChangeSection(cd::FetchedResultsController&, const cd::FetchedResultsSectionInfo&,
                                                       size_t sectionIndex, cd::FetchedResultsChangeType type) {
  if (userMove_ || !isViewLoaded()) return;
  // The fetch's section 0 is the table's section 1, as in toTable().
  notes::applyFetchedSectionChange(tableView(), type, static_cast<int>(sectionIndex) + 1);
}

void FoldersViewController::controllerDidChangeObject(cd::FetchedResultsController&,
                                                      const std::shared_ptr<cd::ManagedObject>& object,
                                                      std::optional<ns::IndexPath> indexPath, cd::FetchedResultsChangeType type,
                                                      std::optional<ns::IndexPath> newIndexPath) {
  if (userMove_ || !isViewLoaded()) return;
  ui::TableView& table = tableView();
  // A folder's row looks the same wherever it stands, so the path is ignored. Capturing by
  // reference works because the closure is used only during the call below.
  auto reconfigure = [&](ui::TableViewCell& cell, const ui::IndexPath&) {
    auto* noteCell = dynamic_cast<NoteTableViewCell*>(&cell);
    if (noteCell) configureCell(*noteCell, std::dynamic_pointer_cast<NTFolder>(object));
  };
  notes::applyFetchedRowChange(table, type, indexPath, newIndexPath, toTable, reconfigure);
}

void FoldersViewController::controllerDidChangeContent(cd::FetchedResultsController&) {
  if (userMove_ || !isViewLoaded()) return;
  // The All Notes count follows every change.
  if (auto cell = std::dynamic_pointer_cast<NoteTableViewCell>(tableView().cellForRow(ui::IndexPath::forRow(0, 0)))) {
    // Null selects the All Notes look. Section 0 lies outside the fetch, so its path holds even in
    // the middle of a batch; when the row is off screen there is no cell to update.
    configureCell(*cell, nullptr);
  }
  tableView().endUpdates();
}

// MARK: - Previews

std::shared_ptr<ui::ViewController> FoldersViewController::previewingViewController(ui::PreviewingContext& context,
                                                                                    ui::Point location) {
  // A touch outside the rows gives no path and so no preview.
  auto path = tableView().indexPathForRowAtPoint(location);
  auto board = storyboard();
  if (!path || !board) return nullptr;
  auto cell = tableView().cellForRow(*path);
  // The source rectangle marks the row the preview rises from.
  if (cell) context.setSourceRect(cell->frame());
  auto notes = std::dynamic_pointer_cast<NotesViewController>(board->instantiateViewController("NotesViewController"));
  // No segue runs for a preview, so the folder is handed over here and not in prepareForSegue().
  if (notes) notes->setFolder(folderAtIndexPath(*path));
  return notes;
}

// Shows the very controller that was previewed; it already has its folder.
void FoldersViewController::commitViewController(ui::PreviewingContext&, std::shared_ptr<ui::ViewController> controller) {
  showViewController(std::move(controller), this);
}

// The registration is the initialiser of a static member, so it happens without a call from this
// class. A new member that holds an object belongs in this list under its own name; the plain
// flags are not in it.
const bool FoldersViewController::runtimeClass_ = rt::registerClassMembers<FoldersViewController>(
    {rt::objectMember("fetchedResultsController_", &FoldersViewController::fetchedResultsController_),
     rt::objectMember("searchController_", &FoldersViewController::searchController_),
     rt::objectMember("searchResultsController_", &FoldersViewController::searchResultsController_),
     rt::objectMember("settingsButton_", &FoldersViewController::settingsButton_),
     rt::objectMember("activeObserver_", &FoldersViewController::activeObserver_),
     rt::objectMember("timeChangeObserver_", &FoldersViewController::timeChangeObserver_),
     rt::objectMember("contentSizeObserver_", &FoldersViewController::contentSizeObserver_),
     rt::objectMember("backgroundObserver_", &FoldersViewController::backgroundObserver_)});
