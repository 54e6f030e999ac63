/*
 * Feeds the results table from a fetch that is built on demand. The predicate is fixed when the
 * fetch is built, so new search text or typing in the editor drops the fetch and reloads the
 * table, whose data source calls then build the next one through fetchedResultsController().
 * Changes in the store come the other way: the fetch calls the change methods at the end, which
 * turn them into one batch of table updates. Matching and row titles both prefer the editor's
 * typed text to the stored note.
 */
#include "Notes/SearchResultsController.h"

#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/AppDelegate.h"
#include "Notes/FetchedRowChanges.h"
#include "Notes/FoldersViewController.h"
#include "Notes/DetailViewController.h"
#include "Notes/NTAppearance.h"
#include "Platform/CoreData/Predicate.h"
#include "Platform/CoreData/TextMatching.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/SearchBar.h"
#include "Platform/UIKit/View.h"

namespace {

// Null without an app delegate as well as without a store; the table then shows no sections.
std::shared_ptr<cd::ManagedObjectContext> mainContext() {
  auto app = AppDelegate::instance();
  return app ? app->managedObjectContext() : nullptr;
}

// The casts are to an unsigned type, so a negative row or section has to be ruled out before
// calling this.
ns::IndexPath toFetch(const ui::IndexPath& path) {
  return ns::IndexPath::indexPathForRow(static_cast<size_t>(path.row), static_cast<size_t>(path.section));
}

ui::IndexPath toTable(const ns::IndexPath& path) {
  return ui::IndexPath::forRow(static_cast<int>(path.row), static_cast<int>(path.section));
}

}  // namespace

SearchResultsController::SearchResultsController() = default;

SearchResultsController::~SearchResultsController() {
  ns::NotificationCenter::defaultCenter().removeObserver(typingObserver_);
}

void SearchResultsController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  // Results on screen follow what is typed into a pad's editor beside them.
  std::weak_ptr<SearchResultsController> weak = std::static_pointer_cast<SearchResultsController>(shared());
  // The block must hold the controller weakly: the registration ends only in the destructor, which
  // a strong reference would keep from ever running.
  typingObserver_ = ns::NotificationCenter::defaultCenter().addObserver(
      DetailViewController::kTypedTextDidChangeNotification, nullptr, nullptr, [weak](const ns::Notification&) {
        auto s = weak.lock();
        if (!s || !s->searchString_ || !s->view()->window()) return;
        // Reloading alone would not do, since the old fetch carries the match result for the text
        // as it was before this keystroke.
        s->fetchedResultsController_.reset();
        s->tableView().reloadData();
      });
}

cd::FetchedResultsController* SearchResultsController::fetchedResultsController() {
  if (fetchedResultsController_) return fetchedResultsController_.get();
  auto ctx = mainContext();
  // Nothing is cached in this case, so a later call tries again once there is a context.
  if (!ctx) return nullptr;
  cd::FetchRequest request("Note");
  request.setFetchBatchSize(20);
  request.setSortDescriptors({cd::SortDescriptor("timeStamp", false)});
  request.setPredicate(matchingNotes());
  fetchedResultsController_ = std::make_unique<cd::FetchedResultsController>(request, ctx);
  // The inner cast goes down to this class and the outer one up to its delegate base; the two
  // bases are unrelated to each other, so the way leads through the class.
  fetchedResultsController_->setDelegate(
      std::static_pointer_cast<cd::FetchedResultsControllerDelegate>(
          std::static_pointer_cast<SearchResultsController>(shared())));
  ns::Error error;
  // A failed fetch is reported but the object is kept, so the fetch is not tried again until a new
  // search or typing resets it.
  if (!fetchedResultsController_->performFetch(&error)) QB_REPORT(error);
  return fetchedResultsController_.get();
}

cd::PredicatePtr SearchResultsController::matchingNotes() const {
  // Both arms give a new string, not a reference into searchString_, and binding it to a const
  // reference keeps it alive to the end of the method.
  const std::string& text = searchString_ ? *searchString_ : std::string();
  auto stored = cd::Predicate::contains("string", text, cd::Predicate::CaseInsensitive | cd::Predicate::DiacriticInsensitive);
  // A pad's editor beside the list: the note typed into is found by what is
  // typed, which it holds only once it is saved.
  auto* folders = FoldersViewController::instance();
  auto editor = folders ? folders->detailViewController() : nullptr;
  auto note = editor ? editor->note() : nullptr;
  // Null here means that no typed text is to be preferred, and the stored text then decides for
  // every note.
  const ns::AttributedString* typed = note ? editor->typedText(*note) : nullptr;
  if (!typed) return stored;
  // Worked out once and put into the predicate as a constant. If the stored note says "milk", the
  // editor says "milk and eggs" and the search is "egg", found is true: the first branch leaves
  // this note out and the second lets it in. Had "milk" been typed over, a search for it would no
  // longer list the note, whatever the store still says.
  const bool found = cd::containsForMatching(typed->string(), cd::foldForMatching(text, true, true), true, true);
  using Op = cd::Predicate::Operator;
  return cd::Predicate::orPredicate(
      {cd::Predicate::andPredicate({cd::Predicate::self(Op::NotEqualTo, note), stored}),
       cd::Predicate::andPredicate({cd::Predicate::self(Op::EqualTo, note), cd::Predicate::value(found)})});
}

std::shared_ptr<NTNote> SearchResultsController::noteAtIndexPath(const ui::IndexPath& path) {
  auto* fetch = fetchedResultsController();
  if (!fetch || path.section < 0 || path.row < 0) return nullptr;
  const auto& sections = fetch->sections();
  ns::IndexPath at = toFetch(path);
  // Both indices are checked against the present fetch, because a path from the table may be older
  // than a fetch that was just rebuilt.
  if (at.section >= sections.size() || at.row >= sections[at.section].numberOfObjects()) return nullptr;
  return std::dynamic_pointer_cast<NTNote>(fetch->objectAtIndexPath(at));
}

void SearchResultsController::updateSearchResults(ui::SearchController& controller) {
  auto background = ui::View::make();
  background->setBackgroundColor(NTAppearance::masterBackgroundColor());
  tableView().setBackgroundView(background);
  // The text must be in place before the reload, which builds the new predicate from it.
  searchString_ = controller.searchBar().text();
  fetchedResultsController_.reset();
  tableView().reloadData();
}

int SearchResultsController::numberOfSections(ui::TableView&) {
  auto* fetch = fetchedResultsController();
  return fetch ? static_cast<int>(fetch->sections().size()) : 0;
}

int SearchResultsController::numberOfRows(ui::TableView&, int section) {
  auto* fetch = fetchedResultsController();
  if (!fetch || section < 0 || static_cast<size_t>(section) >= fetch->sections().size()) return 0;
  return static_cast<int>(fetch->sections()[static_cast<size_t>(section)].numberOfObjects());
}

std::shared_ptr<ui::TableViewCell> SearchResultsController::cellForRow(ui::TableView& table, const ui::IndexPath& path) {
  // A new cell gets its fixed looks once; the title is set on every pass, since a reused cell
  // still carries another row's.
  auto cell = table.dequeueReusableCell("Cell");
  if (!cell) {
    cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "Cell");
    cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    cell->setBackgroundColor(ui::Color::clear());
    auto selected = ui::View::make();
    selected->setBackgroundColor(NTAppearance::selectedCellBackgroundColor());
    cell->setSelectedBackgroundView(selected);
  }
  configureCell(*cell, path);
  return cell;
}

void SearchResultsController::configureCell(ui::TableViewCell& cell, const ui::IndexPath& path) {
  auto note = noteAtIndexPath(path);
  auto* folders = FoldersViewController::instance();
  // The editor is looked up only when there is a note, which is what makes the *note below valid.
  auto editor = folders && note ? folders->detailViewController() : nullptr;
  const ns::AttributedString* typed = editor ? editor->typedText(*note) : nullptr;
  // The title comes from the typed text if there is any, else from the stored title, else it is
  // empty, so a reused cell never keeps an old title.
  cell.textLabel().setText(typed ? NTNote::titleFromNoteText(typed) : note ? note->title().value_or("") : "");
}

void SearchResultsController::didSelectRow(ui::TableView&, const ui::IndexPath& path) {
  auto note = noteAtIndexPath(path);
  if (!note) return;
  if (auto* folders = FoldersViewController::instance()) folders->showNote(note, true);
}

void SearchResultsController::controllerWillChangeContent(cd::FetchedResultsController&) {
  // Opens the batch that controllerDidChangeContent closes. The section and row changes reported
  // in between are applied together, so the table's counts are compared with the fetch only at the
  // end.
  tableView().beginUpdates();
}

void SearchResultsController::controllerDidChangeSection(cd::FetchedResultsController&,
                                                         const cd::FetchedResultsSectionInfo&, size_t sectionIndex,
                                                         cd::FetchedResultsChangeType type) {
  notes::applyFetchedSectionChange(tableView(), type, static_cast<int>(sectionIndex));
}

// indexPath is the row's place before the change and newIndexPath its place after it; an insertion
// has no former place and a deletion no new one, hence the optionals.
void SearchResultsController::controllerDidChangeObject(cd::FetchedResultsController&,
                                                        const std::shared_ptr<cd::ManagedObject>&,
                                                        std::optional<ns::IndexPath> indexPath,
                                                        cd::FetchedResultsChangeType type,
                                                        std::optional<ns::IndexPath> newIndexPath) {
  ui::TableView& table = tableView();
  // The fetch already holds the new order: an updated cell is configured
  // from where its note is now.
  notes::applyFetchedRowChange(table, type, indexPath, newIndexPath, toTable,
                               [&](ui::TableViewCell& cell, const ui::IndexPath& now) { configureCell(cell, now); });
}

void SearchResultsController::controllerDidChangeContent(cd::FetchedResultsController&) { tableView().endUpdates(); }

const bool SearchResultsController::runtimeClass_ = rt::registerClassMembers<SearchResultsController>(
    {rt::objectMember("fetchedResultsController_", &SearchResultsController::fetchedResultsController_),
     rt::objectMember("typingObserver_", &SearchResultsController::typingObserver_)});
