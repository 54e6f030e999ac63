/*
 * Lays out a scrolling table of sections and rows from a data source and a delegate, holding cells
 * for the rows in sight and queueing those with a reuse identifier once they leave. The data
 * source's counts are cached in counts_, and relayout walks them from the top, adding up heights
 * and matching rows against the bounds, while visible_, headers_ and footers_ hold what is shown.
 * Changes to rows and sections are collected between beginUpdates and endUpdates, then checked
 * against old and new counts before selection and counts are replaced. Touch handling, swipe
 * actions and row moves go through the user and row action methods, which consult the delegate,
 * unlike the plain selectRow and deselectRow. The text methods at the end describe the table as
 * the last layout left it.
 */
#include "Platform/UIKit/TableView.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/SystemColors.h"
#include "Platform/UIKit/TableViewHeaderFooterView.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/ViewController.h"
#include "Platform/UIKit/detail/Transition.h"

namespace ui {

namespace {
constexpr const char* kInconsistency = "NSInternalInconsistencyException";

// Does not return, so code after a failed check may rely on the condition having held.
[[noreturn]] void inconsistent(const std::string& reason) { throw ns::Exception(kInconsistency, reason); }

// Callers must spell out T, as in countIf<IndexPath>, because a lambda is not itself a
// std::function and T cannot be deduced from it.
template <class T>
int countIf(const std::vector<T>& list, const std::function<bool(const T&)>& test) {
  return int(std::count_if(list.begin(), list.end(), test));
}
}  // namespace

TableView::TableView(TableViewStyle style) : style_(style) {
  // Grouped sections stand as white cells on the light grey of the
  // platform's grouped tables, so that the gaps between them show.
  setBackgroundColor(style == TableViewStyle::Plain ? Color::white() : groupTableViewBackgroundColor());
  // Lets the table be pulled and spring back even when its rows do not fill it.
  setAlwaysBounceVertical(true);
}

TableView::TableView(const Rect& frame, TableViewStyle style) : TableView(style) { setFrame(frame); }

// Marks the cached counts stale without asking the new source for anything yet; ensureCounts does
// that when the counts are next needed.
void TableView::setDataSource(std::weak_ptr<TableViewDataSource> d) {
  dataSource_ = std::move(d);
  loaded_ = false;
  setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> d) {
  delegate_ = d;
  // The base class gets the same object, so one delegate hears of both scrolling and table events.
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
  setNeedsLayout();
}

// Fills counts_ on first need and leaves it alone until loaded_ is cleared. Without a data source
// the table has zero sections, and negative counts are taken as 0.
void TableView::ensureCounts() const {
  if (loaded_) return;
  // Set before the data source is called: if it asks the table for its counts while answering, it
  // sees those gathered so far instead of starting the load again without end.
  loaded_ = true;
  counts_.clear();
  auto ds = dataSource_.lock();
  if (!ds) return;
  // The data source takes a non-const table, while the const count getters need this lazy load
  // too.
  auto* self = const_cast<TableView*>(this);
  int sections = std::max(0, ds->numberOfSections(*self));
  for (int s = 0; s < sections; ++s) counts_.push_back(std::max(0, ds->numberOfRows(*self, s)));
}

// Drops selection, cells and cached headers and footers, then reads the counts at once, so they
// are current on return. The cells themselves are made in the next layout.
void TableView::reloadData() {
  // Comes before recycleAll, while the cell with revealed actions can still be found in visible_.
  hideRowActions();
  loaded_ = false;
  selected_.clear();
  recycleAll();
  headers_.clear();
  footers_.clear();
  ensureCounts();
  setNeedsLayout();
}

int TableView::numberOfSections() const {
  ensureCounts();
  return int(counts_.size());
}

// A section outside the table has 0 rows rather than being an error, which lets callers test a
// path's row against this directly.
int TableView::numberOfRows(int section) const {
  ensureCounts();
  return section >= 0 && section < int(counts_.size()) ? counts_[size_t(section)] : 0;
}

std::vector<IndexPath> TableView::allIndexPaths() const {
  std::vector<IndexPath> out;
  for (int s = 0; s < numberOfSections(); ++s) {
    for (int r = 0; r < numberOfRows(s); ++r) out.push_back({s, r});
  }
  return out;
}

void TableView::registerCell(const std::string& identifier, CellFactory factory) {
  cellFactories_[identifier] = std::move(factory);
}

void TableView::registerHeaderFooter(const std::string& identifier, HeaderFooterFactory factory) {
  headerFactories_[identifier] = std::move(factory);
}

// Takes the most recently queued cell first and prepares it for reuse; with an empty queue the
// registered factory makes a new one, which gets no prepareForReuse. An unregistered identifier
// with nothing queued gives null.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto& queue = reusable_[identifier];
  if (!queue.empty()) {
    auto cell = queue.back();
    queue.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  auto it = cellFactories_.find(identifier);
  return it == cellFactories_.end() ? nullptr : it->second();
}

// Differs from the one-argument form in throwing where that one returns null. The index path plays
// no part in the choice.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier, const IndexPath&) {
  auto cell = dequeueReusableCell(identifier);
  if (!cell) {
    inconsistent("unable to dequeue a cell with identifier " + identifier +
                 " - must register a nib or a class for the identifier or connect a prototype cell in a storyboard");
  }
  return cell;
}

// Unlike cells, an unregistered identifier is no error here: a plain header or footer view is made
// for it.
std::shared_ptr<TableViewHeaderFooterView> TableView::dequeueReusableHeaderFooter(const std::string& identifier) {
  auto& queue = reusableHeaders_[identifier];
  if (!queue.empty()) {
    auto view = queue.back();
    queue.pop_back();
    view->prepareForReuse();
    return view;
  }
  auto it = headerFactories_.find(identifier);
  if (it != headerFactories_.end()) return it->second();
  return std::make_shared<TableViewHeaderFooterView>(identifier);
}

// Takes cells, headers and footers off the table and empties the three maps. Those with a reuse
// identifier go to their queues; the rest are let go. The next layout then has to ask for
// everything in sight again.
void TableView::recycleAll() {
  for (auto& [path, cell] : visible_) {
    cell->removeFromSuperview();
    // Clears the selected look before the cell is queued, since it may next serve a row that is
    // not selected.
    cell->setSelected(false);
    if (!cell->reuseIdentifier().empty()) reusable_[cell->reuseIdentifier()].push_back(cell);
  }
  visible_.clear();
  for (auto* map : {&headers_, &footers_}) {
    for (auto& [section, view] : *map) {
      view->removeFromSuperview();
      // A delegate may supply a plain view as header or footer; it has no reuse identifier, so it
      // is only removed.
      if (auto hf = std::dynamic_pointer_cast<TableViewHeaderFooterView>(view)) {
        if (!hf->reuseIdentifier().empty()) reusableHeaders_[hf->reuseIdentifier()].push_back(hf);
      }
    }
    map->clear();
  }
}

// The delegate's answer comes first, then rowHeight_, then 44. A negative value means no opinion,
// while 0 is a real answer: relayout then makes no cell for the row.
double TableView::heightOfRow(const IndexPath& path) {
  if (auto d = delegate()) {
    double h = d->heightForRow(*this, path);
    if (h >= 0) return h;
  }
  return rowHeight_ >= 0 ? rowHeight_ : 44;
}

// Asks the delegate, then sectionHeaderHeight_, and otherwise picks a height by whether the
// section has a header at all. A grouped section without one still gets 18 as a gap, while a plain
// one gets 0.
double TableView::headerHeight(int section) {
  if (auto d = delegate()) {
    double h = d->heightForHeader(*this, section);
    if (h >= 0) return h;
  }
  if (sectionHeaderHeight_ >= 0) return sectionHeaderHeight_;
  bool hasHeader = false;
  // The view is used here just to learn that there is one. relayout asks for the view it shows
  // separately, so viewForHeader can be called more than once for a section.
  if (auto d = delegate(); d && d->viewForHeader(*this, section)) hasHeader = true;
  if (auto ds = dataSource(); ds && !ds->titleForHeader(*this, section).empty()) hasHeader = true;
  if (style_ == TableViewStyle::Plain) return hasHeader ? 28 : 0;
  return hasHeader ? 38 : 18;
}

// Kept at 1 or more, so that a table that has no width yet still measures text against a positive
// width. At a width of 320 the text gets 288.
double TableView::footerTextWidth() const { return std::max(1.0, bounds().width() - 32); }

// Follows the same order as headerHeight: delegate, sectionFooterHeight_, then a height fitted to
// the title.
double TableView::footerHeight(int section) {
  if (auto d = delegate()) {
    double h = d->heightForFooter(*this, section);
    if (h >= 0) return h;
  }
  if (sectionFooterHeight_ >= 0) return sectionFooterHeight_;
  std::string title;
  if (auto ds = dataSource()) title = ds->titleForFooter(*this, section);
  if (title.empty()) return style_ == TableViewStyle::Plain ? 0 : 18;
  // A footer's title wraps over as many lines as it needs.
  double lines = std::ceil(sizeOfText(title, *Font::systemFont(kHeaderFooterFontSize), footerTextWidth()).height);
  // The minimum holds for short titles: text 16 high gives 28 in a plain table, as 26 is less, and
  // 38 in a grouped one, as 36 is less. Text 51 high gives 61 and 71.
  if (style_ == TableViewStyle::Plain) return std::max(28.0, lines + 10);
  return std::max(38.0, lines + 20);
}

// Gives the row's place in content coordinates by adding up what lies before it, in the order
// relayout uses; the two must stay in step or scrolling and hit tests miss the cells. With rows 44
// high and no headers, row 2 of section 0 starts at 88. A path outside the table gives an empty
// rectangle.
Rect TableView::rectForRow(const IndexPath& path) {
  ensureCounts();
  double y = tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
  double w = bounds().width();
  for (int s = 0; s < int(counts_.size()); ++s) {
    y += headerHeight(s);
    for (int r = 0; r < counts_[size_t(s)]; ++r) {
      double h = heightOfRow({s, r});
      if (s == path.section && r == path.row) return Rect(0, y, w, h);
      y += h;
    }
    y += footerHeight(s);
  }
  return {};
}

// Spans the section's header, rows and footer. An unknown section gives an empty rectangle.
Rect TableView::rectForSection(int section) {
  ensureCounts();
  double y = tableHeaderView_ ? tableHeaderView_->frame().height() : 0;
  for (int s = 0; s < int(counts_.size()); ++s) {
    double start = y;
    y += headerHeight(s);
    for (int r = 0; r < counts_[size_t(s)]; ++r) y += heightOfRow({s, r});
    y += footerHeight(s);
    if (s == section) return Rect(0, start, bounds().width(), y - start);
  }
  return {};
}

// Gets a cell from the data source, giving null when there is no source and throwing when the
// source returns none.
std::shared_ptr<TableViewCell> TableView::makeCell(const IndexPath& path) {
  auto ds = dataSource();
  if (!ds) return nullptr;
  auto cell = ds->cellForRow(*this, path);
  if (!cell) inconsistent("The table's data source returned no cell for row " + path.description());
  // Editing and selection are set after the data source hands over the cell, because a reused cell
  // may still carry the state of its former row.
  cell->setEditing(editing_ && ds->canEditRow(*this, path));
  cell->setSelected(selected_.count(path) > 0);
  return cell;
}

// Places what meets the visible rectangle and retires the cells that no longer do. Every row's
// height is asked for, in sight or not, since later positions and the content size depend on the
// sum.
void TableView::relayout() {
  ensureCounts();
  // The origin of the bounds is the scroll offset, so this rectangle can be compared directly with
  // positions in the content.
  Rect visibleRect = bounds();
  double w = visibleRect.width();
  double y = 0;
  if (tableHeaderView_) {
    Rect f = tableHeaderView_->frame();
    // The header view takes the table's width but keeps its own height, which pushes the first
    // section down.
    tableHeaderView_->setFrame(Rect(0, 0, w, f.height()));
    y = f.height();
  }
  // Collects the cells for this pass. Cells are moved here out of visible_, so what is left there
  // after the loop is what went out of sight.
  std::map<IndexPath, std::shared_ptr<TableViewCell>> keep;
  auto d = delegate();
  auto ds = dataSource();
  // Places a section's header or footer. The view is made once and then kept in its cache, even
  // after scrolling out of sight, until recycleAll or reloadData empties it.
  auto placeSupplement = [&](std::map<int, std::shared_ptr<View>>& cache, int s, double top, double h,
                             bool header) {
    if (h <= 0 || !Rect(0, top, w, h).intersects(visibleRect)) return;
    std::shared_ptr<View> view;
    auto it = cache.find(s);
    if (it != cache.end()) {
      view = it->second;
    } else {
      // A view from the delegate takes precedence over a title from the data source.
      if (d) view = header ? d->viewForHeader(*this, s) : d->viewForFooter(*this, s);
      if (!view && ds) {
        std::string title = header ? ds->titleForHeader(*this, s) : ds->titleForFooter(*this, s);
        if (!title.empty()) {
          auto hf = dequeueReusableHeaderFooter({});
          hf->textLabel().setText(title);
          // 0 lets a footer's label use as many lines as it needs, in keeping with footerHeight,
          // which measures the wrapped title.
          hf->textLabel().setNumberOfLines(header ? 1 : 0);
          view = hf;
        }
      }
      if (!view) return;
      cache[s] = view;
      // Sent when the header is first made, not again when the cached one comes back into sight.
      if (header && d) d->willDisplayHeaderView(*this, *view, s);
    }
    view->setFrame(Rect(0, top, w, h));
    if (view->superview() != this) addSubview(view);
  };
  for (int s = 0; s < int(counts_.size()); ++s) {
    double hh = headerHeight(s);
    placeSupplement(headers_, s, y, hh, true);
    y += hh;
    for (int r = 0; r < counts_[size_t(s)]; ++r) {
      IndexPath path{s, r};
      double h = heightOfRow(path);
      Rect rect(0, y, w, h);
      // Moves on before the test below, so that rows skipped as out of sight still take up their
      // room.
      y += h;
      if (h <= 0 || !rect.intersects(visibleRect)) continue;
      std::shared_ptr<TableViewCell> cell;
      auto it = visible_.find(path);
      if (it != visible_.end()) {
        cell = it->second;
        // Taking the cell out of visible_ keeps it from being recycled after the loop.
        visible_.erase(it);
      } else {
        cell = makeCell(path);
        if (!cell) continue;
        // Sent for cells newly brought in, not for those that stay on screen.
        if (d) d->willDisplayCell(*this, *cell, path);
      }
      cell->setFrame(rect);
      if (cell->superview() != this) addSubview(cell);
      keep[path] = cell;
    }
    double fh = footerHeight(s);
    placeSupplement(footers_, s, y, fh, false);
    y += fh;
  }
  // What remains has scrolled out of sight or lost its row.
  for (auto& [path, cell] : visible_) {
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) reusable_[cell->reuseIdentifier()].push_back(cell);
  }
  visible_ = std::move(keep);
  if (tableFooterView_) {
    Rect f = tableFooterView_->frame();
    tableFooterView_->setFrame(Rect(0, y, w, f.height()));
    y += f.height();
  }
  // Follows the bounds rather than the content, so the background stays in place while the rows
  // scroll over it.
  if (backgroundView_) backgroundView_->setFrame(bounds());
  setContentSize({w, y});
}

// Guards relayout against being entered again, for instance by a data source that asks for
// cellForRow while cells are moving between visible_ and keep.
void TableView::layoutSubviews() {
  if (layingOut_) return;
  layingOut_ = true;
  try {
    relayout();
  } catch (...) {
    // Without this, one exception from the data source would leave the flag set and later layouts
    // would return at once.
    layingOut_ = false;
    throw;
  }
  layingOut_ = false;
}

// Lays out first, so that visible_ reflects pending changes. A row out of sight gives null, as it
// has no cell.
std::shared_ptr<TableViewCell> TableView::cellForRow(const IndexPath& path) {
  layoutIfNeeded();
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

// visible_ is ordered by index path, so the cells come from top to bottom.
std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
  layoutIfNeeded();
  std::vector<std::shared_ptr<TableViewCell>> out;
  for (auto& [path, cell] : visible_) out.push_back(cell);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
  layoutIfNeeded();
  std::vector<IndexPath> out;
  for (auto& [path, cell] : visible_) out.push_back(path);
  return out;
}

// Compares by identity among the cells on screen and does not lay out first; a recycled or foreign
// cell gives no path.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
  for (const auto& [path, c] : visible_) {
    if (c.get() == cell) return path;
  }
  return std::nullopt;
}

// The point is in content coordinates. Headers, footers and the space below the rows give no path.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
  for (const IndexPath& path : allIndexPaths()) {
    if (rectForRow(path).contains(p)) return path;
  }
  return std::nullopt;
}

std::shared_ptr<View> TableView::headerViewForSection(int section) {
  layoutIfNeeded();
  auto it = headers_.find(section);
  return it == headers_.end() ? nullptr : it->second;
}

void TableView::scrollToRow(const IndexPath& path, TableViewScrollPosition position, bool animated) {
  Rect r = rectForRow(path);
  // Covers paths outside the table, for which rectForRow returns an empty rectangle.
  if (r.isEmpty()) return;
  Rect b = bounds();
  Point o = b.origin;
  switch (position) {
    case TableViewScrollPosition::Top: o.y = r.minY(); break;
    case TableViewScrollPosition::Middle: o.y = r.midY() - b.height() / 2; break;
    case TableViewScrollPosition::Bottom: o.y = r.maxY() - b.height(); break;
    // Names no place for the row, so this is left to scrollRectToVisible.
    case TableViewScrollPosition::None:
      scrollRectToVisible(r, animated);
      return;
  }
  Point max = maximumContentOffset();
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires, when the content is shorter than the table. For example, centring a row at 88 to 132
  // in a table 480 high asks for 110 - 240 = -130, which becomes 0 without a top inset.
  o.y = std::clamp(o.y, -contentInset().top, std::max(-contentInset().top, max.y));
  setContentOffset(o, animated);
}

// The view's height is read from its own frame at each layout, so it should have one when it is
// handed over.
void TableView::setTableHeaderView(std::shared_ptr<View> v) {
  if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
  tableHeaderView_ = std::move(v);
  if (tableHeaderView_) addSubview(tableHeaderView_);
  setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
  if (tableFooterView_) tableFooterView_->removeFromSuperview();
  tableFooterView_ = std::move(v);
  if (tableFooterView_) addSubview(tableFooterView_);
  setNeedsLayout();
}

void TableView::setBackgroundView(std::shared_ptr<View> v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  // Index 0 puts it behind the cells and headers.
  if (backgroundView_) insertSubview(backgroundView_, 0);
  setNeedsLayout();
}

// Batch updates.

void TableView::beginUpdates() {
  // The counts must be in place before the caller changes its data: applyUpdates compares them
  // with the new ones, and counts first read afterwards would already include the change.
  ensureCounts();
  ++updateDepth_;
}

// Only the outermost call applies the batch. A call without a matching beginUpdates does nothing.
void TableView::endUpdates() {
  if (updateDepth_ == 0) return;
  if (--updateDepth_ > 0) return;
  // The batch is taken out before it is applied, so that a failed check leaves no old changes
  // behind for the next one.
  Updates updates = std::move(pending_);
  pending_ = Updates();
  applyUpdates(updates);
}

// Runs the changes as one batch and reports completion with true once it has been applied. If
// applying throws, the completion is not scheduled.
void TableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
  beginUpdates();
  try {
    if (updates) updates();
  } catch (...) {
    // Drops the whole batch, including outer levels, since the exception skips the endUpdates that
    // would have closed it.
    updateDepth_ = 0;
    pending_ = Updates();
    throw;
  }
  endUpdates();
  if (completion) {
    detail::afterTransition(true, 0.3, [completion = std::move(completion)] { completion(true); });
  }
}

namespace {
// Runs one change as its own batch unless a batch is open.
template <class F>
void inBatch(TableView& table, F change) {
  // Inside an open batch this raises the depth from 1 to 2 and endUpdates lowers it to 1 again, so
  // the change waits for the outer endUpdates. On its own the depth returns to 0 and the change is
  // applied at once.
  table.beginUpdates();
  change();
  table.endUpdates();
}
}  // namespace

// Paths of inserted rows count in the table as it is after the update. The animation is not used,
// here or in the other changes.
void TableView::insertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  inBatch(*this, [&] { pending_.insertedRows.insert(pending_.insertedRows.end(), paths.begin(), paths.end()); });
}
// Paths of deleted rows count in the table as it was before the update, whatever else the batch
// holds.
void TableView::deleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  inBatch(*this, [&] { pending_.deletedRows.insert(pending_.deletedRows.end(), paths.begin(), paths.end()); });
}
void TableView::reloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  inBatch(*this, [&] { pending_.reloadedRows.insert(pending_.reloadedRows.end(), paths.begin(), paths.end()); });
}
// The source counts before the update and the target after it; the same goes for moveSection.
void TableView::moveRow(const IndexPath& from, const IndexPath& to) {
  inBatch(*this, [&] { pending_.movedRows.emplace_back(from, to); });
}
void TableView::insertSections(const std::vector<int>& sections, TableViewRowAnimation) {
  inBatch(*this, [&] {
    pending_.insertedSections.insert(pending_.insertedSections.end(), sections.begin(), sections.end());
  });
}
void TableView::deleteSections(const std::vector<int>& sections, TableViewRowAnimation) {
  inBatch(*this, [&] {
    pending_.deletedSections.insert(pending_.deletedSections.end(), sections.begin(), sections.end());
  });
}
void TableView::reloadSections(const std::vector<int>& sections, TableViewRowAnimation) {
  inBatch(*this, [&] {
    pending_.reloadedSections.insert(pending_.reloadedSections.end(), sections.begin(), sections.end());
  });
}
void TableView::moveSection(int from, int to) {
  inBatch(*this, [&] { pending_.movedSections.emplace_back(from, to); });
}

// Checks a batch against the old counts and the data source's new ones, then carries the selection
// over. Deletions, reloads and move sources use old indices; insertions and move targets use new
// ones. Selection, counts and cells are replaced after the last check, so a rejected batch leaves
// them as they were.
void TableView::applyUpdates(const Updates& u) {
  hideRowActions();
  ensureCounts();
  // A copy of the counts before the update, against which old indices are checked.
  const std::vector<int> old = counts_;
  const int oldSections = int(old.size());
  auto ds = dataSource();
  const int newSections = ds ? std::max(0, ds->numberOfSections(*this)) : 0;

  auto contains = [](const std::vector<int>& list, int v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  for (int s : u.deletedSections) {
    if (s < 0 || s >= oldSections)
      inconsistent("attempt to delete section " + std::to_string(s) + ", but there are only " +
                   std::to_string(oldSections) + " sections before the update");
  }
  for (int s : u.insertedSections) {
    if (s < 0 || s >= newSections)
      inconsistent("attempt to insert section " + std::to_string(s) + " but there are only " +
                   std::to_string(newSections) + " sections after the update");
  }
  // The sizes of the lists are what counts, so each section should be listed once: deleting {1, 1}
  // would expect two sections fewer. Moves change nothing here, as a moved section leaves one
  // place and takes another.
  int inserted = int(u.insertedSections.size()), deleted = int(u.deletedSections.size());
  if (newSections != oldSections + inserted - deleted) {
    std::ostringstream why;
    why << "Invalid update: invalid number of sections.  The number of sections contained in the table view "
           "after the update ("
        << newSections << ") must be equal to the number of sections contained in the table view before the update ("
        << oldSections << "), plus or minus the number of sections inserted or deleted (" << inserted
        << " inserted, " << deleted << " deleted).";
    inconsistent(why.str());
  }

  // Which old section each new section continues (-1: inserted).
  std::vector<int> newToOld(size_t(newSections), -1);
  std::vector<int> oldToNew(size_t(oldSections), -1);
  {
    // Marks the new places already claimed by an insertion or a move; the remaining sections must
    // flow around them.
    std::vector<bool> fixed(size_t(newSections), false);
    for (int s : u.insertedSections) fixed[size_t(s)] = true;
    std::vector<int> movedFrom;
    for (auto [from, to] : u.movedSections) {
      if (from < 0 || from >= oldSections || to < 0 || to >= newSections)
        inconsistent("attempt to move section " + std::to_string(from) + " to " + std::to_string(to) +
                     ", which is outside the table");
      fixed[size_t(to)] = true;
      newToOld[size_t(to)] = from;
      movedFrom.push_back(from);
    }
    // The sections neither deleted nor moved keep their order and fill the free places. With three
    // old sections, deleting 0 and inserting 2 leaves survivors {1, 2}, so newToOld becomes {1, 2,
    // -1}.
    std::vector<int> survivors;
    for (int s = 0; s < oldSections; ++s) {
      if (!contains(u.deletedSections, s) && !contains(movedFrom, s)) survivors.push_back(s);
    }
    size_t next = 0;
    for (int n = 0; n < newSections; ++n) {
      if (fixed[size_t(n)]) continue;
      if (next < survivors.size()) newToOld[size_t(n)] = survivors[next++];
    }
    for (int n = 0; n < newSections; ++n) {
      if (newToOld[size_t(n)] >= 0) oldToNew[size_t(newToOld[size_t(n)])] = n;
    }
  }

  std::vector<int> now(static_cast<size_t>(newSections));
  // ds cannot be null in this loop, because without a data source newSections is 0.
  for (int n = 0; n < newSections; ++n) now[size_t(n)] = std::max(0, ds->numberOfRows(*this, n));

  for (const IndexPath& p : u.deletedRows) {
    if (p.section < 0 || p.section >= oldSections || p.row < 0 || p.row >= old[size_t(p.section)])
      inconsistent("attempt to delete row " + std::to_string(p.row) + " from section " +
                   std::to_string(p.section) + " which only contains " +
                   std::to_string(p.section >= 0 && p.section < oldSections ? old[size_t(p.section)] : 0) +
                   " rows before the update");
  }
  // Reloaded rows are checked for existence and change no count.
  for (const IndexPath& p : u.reloadedRows) {
    if (p.section < 0 || p.section >= oldSections || p.row < 0 || p.row >= old[size_t(p.section)])
      inconsistent("attempt to reload row " + std::to_string(p.row) + " from section " +
                   std::to_string(p.section) + " which does not exist before the update");
  }
  for (const IndexPath& p : u.insertedRows) {
    if (p.section < 0 || p.section >= newSections || p.row < 0 || p.row >= now[size_t(p.section)])
      inconsistent("attempt to insert row " + std::to_string(p.row) + " into section " +
                   std::to_string(p.section) + ", but there are only " +
                   std::to_string(p.section >= 0 && p.section < newSections ? now[size_t(p.section)] : 0) +
                   " rows in section " + std::to_string(p.section) + " after the update");
  }
  for (auto [from, to] : u.movedRows) {
    if (from.section < 0 || from.section >= oldSections || from.row < 0 || from.row >= old[size_t(from.section)] ||
        to.section < 0 || to.section >= newSections || to.row < 0 || to.row >= now[size_t(to.section)])
      inconsistent("attempt to move index path " + from.description() + " to index path " + to.description() +
                   ", which is outside the table");
  }

  for (int n = 0; n < newSections; ++n) {
    int o = newToOld[size_t(n)];
    // An inserted section is new as a whole, so its rows need not be listed as inserted and there
    // is no old count to compare with.
    if (o < 0 || contains(u.insertedSections, n)) continue;
    // Insertions are matched by the new index n and deletions by the old index o. If section 0 is
    // deleted along with row 2 of section 1, that row counts against new section 0, whose o is 1.
    int ins = countIf<IndexPath>(u.insertedRows, [&](const IndexPath& p) { return p.section == n; });
    int del = countIf<IndexPath>(u.deletedRows, [&](const IndexPath& p) { return p.section == o; });
    using Move = std::pair<IndexPath, IndexPath>;
    int in = countIf<Move>(u.movedRows, [&](const Move& m) { return m.second.section == n; });
    int out = countIf<Move>(u.movedRows, [&](const Move& m) { return m.first.section == o; });
    // A section of 5 rows with 2 inserted, 1 deleted and 1 moved out must now have 5.
    int expected = old[size_t(o)] + ins - del + in - out;
    if (now[size_t(n)] != expected) {
      std::ostringstream why;
      why << "Invalid update: invalid number of rows in section " << n
          << ".  The number of rows contained in an existing section after the update (" << now[size_t(n)]
          << ") must be equal to the number of rows contained in that section before the update ("
          << old[size_t(o)] << "), plus or minus the number of rows inserted or deleted from that section ("
          << ins << " inserted, " << del << " deleted) and plus or minus the number of rows moved into or out of "
          << "that section (" << in << " moved in, " << out << " moved out).";
      inconsistent(why.str());
    }
  }

  // Where each surviving old row goes, for the selection.
  std::map<IndexPath, IndexPath> moved;
  for (auto [from, to] : u.movedRows) moved[from] = to;
  std::set<IndexPath> newSelection;
  for (int n = 0; n < newSections; ++n) {
    int o = newToOld[size_t(n)];
    if (o < 0 || contains(u.insertedSections, n)) continue;
    // The old rows that were neither deleted nor moved, in order; they will fill the places left
    // free in the new section.
    std::vector<int> survivors;
    for (int r = 0; r < old[size_t(o)]; ++r) {
      IndexPath p{o, r};
      if (moved.count(p)) continue;
      if (std::find(u.deletedRows.begin(), u.deletedRows.end(), p) != u.deletedRows.end()) continue;
      survivors.push_back(r);
    }
    // New rows already claimed by insertions or moves, like fixed for the sections above.
    std::vector<bool> taken(size_t(now[size_t(n)]), false);
    for (const IndexPath& p : u.insertedRows) {
      if (p.section == n) taken[size_t(p.row)] = true;
    }
    for (auto [from, to] : u.movedRows) {
      if (to.section == n) taken[size_t(to.row)] = true;
    }
    size_t next = 0;
    // Pairs free new rows with survivors in order. Deleting row 1 of four leaves {0, 2, 3}, so a
    // selection on row 3 goes to row 2. Deleted rows are in no pair and lose their selection.
    for (int r = 0; r < now[size_t(n)] && next < survivors.size(); ++r) {
      if (taken[size_t(r)]) continue;
      if (selected_.count({o, survivors[next]})) newSelection.insert({n, r});
      ++next;
    }
  }
  // Moved rows were left out of the pairing, so their selection goes straight to the target, even
  // in an inserted section.
  for (const auto& [from, to] : moved) {
    if (selected_.count(from)) newSelection.insert(to);
  }
  selected_ = std::move(newSelection);
  counts_ = std::move(now);
  // The cells are stored under their old paths and would show at the wrong rows if kept.
  // Rebuilding them also takes care of reloaded rows and sections, which need no step of their
  // own.
  recycleAll();
  setNeedsLayout();
}

// Selection.

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
  return std::vector<IndexPath>(selected_.begin(), selected_.end());
}

// Selects from code, without telling the delegate. No path clears the selection, and a path
// outside the table is ignored.
void TableView::selectRow(const std::optional<IndexPath>& path, bool animated, TableViewScrollPosition position) {
  if (!path) {
    // Loops over a copy, because deselectRow erases from selected_ and would invalidate the
    // iterator in use.
    for (const IndexPath& p : std::vector<IndexPath>(selected_.begin(), selected_.end())) deselectRow(p, animated);
    return;
  }
  if (path->section < 0 || path->section >= numberOfSections() || path->row < 0 ||
      path->row >= numberOfRows(path->section))
    return;
  if (!allowsMultipleSelection_) {
    for (const IndexPath& p : std::vector<IndexPath>(selected_.begin(), selected_.end())) {
      if (p != *path) deselectRow(p, animated);
    }
  }
  selected_.insert(*path);
  // A row out of sight is just recorded; makeCell gives its cell the selected state when it comes
  // into view.
  auto it = visible_.find(*path);
  if (it != visible_.end()) it->second->setSelected(true, animated);
  if (position != TableViewScrollPosition::None) scrollToRow(*path, position, animated);
}

// Like selectRow, tells the delegate nothing. A row that is not selected or not on screen is no
// error.
void TableView::deselectRow(const IndexPath& path, bool animated) {
  selected_.erase(path);
  auto it = visible_.find(path);
  if (it != visible_.end()) it->second->setSelected(false, animated);
}

void TableView::setEditing(bool editing, bool animated) {
  hideRowActions();
  editing_ = editing;
  // A row that cannot be edited stays as it was: not indented, no controls.
  auto ds = dataSource();
  // Reaches the cells on screen; makeCell applies the same state to those made later.
  for (auto& [path, cell] : visible_) cell->setEditing(editing && (!ds || ds->canEditRow(*this, path)), animated);
  setNeedsLayout();
}

// Walks up from the table itself and stops at the nearest view that has a controller.
ViewController* TableView::owningController() const {
  for (const View* v = this; v; v = v->superview()) {
    if (v->viewController()) return v->viewController();
  }
  return nullptr;
}

bool TableView::userSelectCell(TableViewCell& cell) {
  auto path = indexPathForCell(&cell);
  return path && userSelectRow(*path);
}

// Handles a person's tap, with the delegate's say at each step. False means the row does not take
// the tap; true means it was handled, even where the delegate then declined the selection.
bool TableView::userSelectRow(const IndexPath& path) {
  hideRowActions();
  if (editing_ ? !allowsSelectionDuringEditing_ : !allowsSelection_) return false;
  // Holds the table for the whole call, since a delegate callback or a segue may release its last
  // other owner.
  auto keep = std::static_pointer_cast<View>(shared_from_this());
  auto d = delegate();
  if (d && !d->shouldHighlightRow(*this, path)) return false;
  std::optional<IndexPath> target = path;
  // The delegate may answer with another row, which is selected instead, or with none.
  if (d) target = d->willSelectRow(*this, path);
  if (!target) return true;
  // With multiple selection, tapping a selected row deselects it, unless the delegate answers with
  // no path.
  if (allowsMultipleSelection_ && selected_.count(*target)) {
    std::optional<IndexPath> out = *target;
    if (d) out = d->willDeselectRow(*this, *target);
    if (out) {
      deselectRow(*out, false);
      if (d) d->didDeselectRow(*this, *out);
    }
    return true;
  }
  // The other rows are deselected here rather than left to selectRow, which would do so without
  // telling the delegate.
  if (!allowsMultipleSelection_) {
    for (const IndexPath& p : std::vector<IndexPath>(selected_.begin(), selected_.end())) {
      if (p == *target) continue;
      std::optional<IndexPath> out = p;
      if (d) out = d->willDeselectRow(*this, p);
      if (!out) continue;
      deselectRow(*out, false);
      if (d) d->didDeselectRow(*this, *out);
    }
  }
  selectRow(*target, false, TableViewScrollPosition::None);
  // A prototype cell's segue runs before the delegate hears of the selection.
  if (auto cell = cellForRow(*target); cell && !cell->segueIdentifier().empty()) {
    if (ViewController* vc = owningController()) vc->triggerSegue(cell->segueIdentifier(), cell.get());
  }
  if (d) d->didSelectRow(*this, *target);
  return true;
}

std::vector<std::string> TableView::rowActionTitles(const IndexPath& path) {
  std::vector<std::string> titles;
  for (const auto& button : rowActionButtons(path)) titles.push_back(button.title);
  return titles;
}

// Tries three sources in order: the delegate's trailing swipe configuration, its edit actions,
// then the standard delete button. The first that answers decides, so an empty configuration
// yields no buttons at all. performRowAction must keep to the same order, as it lists these titles
// when it finds no match.
std::vector<TableView::RowActionButton> TableView::rowActionButtons(const IndexPath& path) {
  std::vector<RowActionButton> buttons;
  auto d = delegate();
  auto ds = dataSource();
  if (!ds || !ds->canEditRow(*this, path)) return buttons;
  auto red = Color::withRGBA(1, 59 / 255.0, 48 / 255.0);
  auto gray = Color::systemGray();
  if (d) {
    if (auto config = d->trailingSwipeActions(*this, path)) {
      for (const auto& a : config->actions) {
        ColorPtr color = a->backgroundColor();
        if (!color) color = a->style() == ContextualActionStyle::Destructive ? red : gray;
        buttons.push_back({a->title(), color});
      }
      return buttons;
    }
    if (auto actions = d->editActionsForRow(*this, path)) {
      for (const auto& a : *actions) {
        ColorPtr color = a->backgroundColor();
        // The default differs from swipe actions: here whatever is not Normal is red, while above
        // whatever is not Destructive is grey.
        if (!color) color = a->style() == TableViewRowActionStyle::Normal ? gray : red;
        buttons.push_back({a->title(), color});
      }
      return buttons;
    }
  }
  if (!d || d->editingStyleForRow(*this, path) == TableViewCellEditingStyle::Delete)
    buttons.push_back({d ? d->titleForDeleteConfirmationButton(*this, path) : "Delete", red});
  return buttons;
}

void TableView::revealRowActions(const IndexPath& path) {
  hideRowActions();
  // Set after hideRowActions, which would clear it again.
  revealed_ = path;
  if (auto cell = cellForRow(path)) cell->setNeedsLayout();
}

// Finds the cell by the revealed path, so it has to run before visible_ is emptied or the rows
// change places.
void TableView::hideRowActions() {
  if (!revealed_) return;
  auto it = visible_.find(*revealed_);
  revealed_.reset();
  if (it != visible_.end()) it->second->setNeedsLayout();
}

// Runs the first action whose title matches exactly. On failure it returns false and, if why is
// given, stores a reason there.
bool TableView::performRowAction(const IndexPath& path, const std::string& title, std::string* why) {
  auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  // Keeps the table alive while an action runs, which may remove it from the screen and its
  // owners.
  auto keep = std::static_pointer_cast<View>(shared_from_this());
  hideRowActions();
  auto d = delegate();
  auto ds = dataSource();
  // A person names the row by what it shows: the answer names what a
  // swipe on it offers.
  if (!ds || !ds->canEditRow(*this, path)) return fail("the row has no swipe actions");
  if (d) d->willBeginEditingRow(*this, path);
  bool done = false;
  // Set once the delegate supplies a configuration or a list, so that a title not found there does
  // not fall through to the standard delete.
  bool decided = false;
  if (d) {
    if (auto config = d->trailingSwipeActions(*this, path)) {
      decided = true;
      for (const auto& a : config->actions) {
        if (a->title() != title) continue;
        auto cell = cellForRow(path);
        // A row out of sight has no cell, so the table itself stands in as the source view.
        View& source = cell ? static_cast<View&>(*cell) : static_cast<View&>(*this);
        a->perform(source, [](bool) {});
        done = true;
        break;
      }
    } else if (auto actions = d->editActionsForRow(*this, path)) {
      decided = true;
      for (const auto& a : *actions) {
        if (a->title() != title) continue;
        a->perform(path);
        done = true;
        break;
      }
    }
  }
  if (!decided) {
    TableViewCellEditingStyle style = d ? d->editingStyleForRow(*this, path) : TableViewCellEditingStyle::Delete;
    std::string deleteTitle = d ? d->titleForDeleteConfirmationButton(*this, path) : "Delete";
    if (style == TableViewCellEditingStyle::Delete && title == deleteTitle) {
      ds->commitEditingStyle(*this, TableViewCellEditingStyle::Delete, path);
      done = true;
    }
  }
  // Sent whether or not an action ran, to pair with willBeginEditingRow.
  if (d) d->didEndEditingRow(*this, path);
  if (done) return true;
  std::string offered;
  for (const auto& t : rowActionTitles(path)) offered += (offered.empty() ? "" : ", ") + t;
  return fail("the row offers no action \"" + title + "\"; swipe actions: " + offered);
}

// Moves a row as a drag in editing mode would. The data source must make the same change in
// moveRow, because the counts are adjusted here and not read again.
bool TableView::userMoveRow(const IndexPath& from, const IndexPath& proposed) {
  auto ds = dataSource();
  if (!ds || !editing_ || !ds->canMoveRow(*this, from)) return false;
  auto d = delegate();
  IndexPath to = d ? d->targetIndexPathForMove(*this, from, proposed) : proposed;
  ensureCounts();
  if (to.section < 0 || to.section >= int(counts_.size())) return false;
  // The counts change before the row is clamped. Within one section they cancel out; a target
  // section of 3 rows grows to 4, so row 3, the place after its last row, becomes allowed.
  counts_[size_t(from.section)]--;
  counts_[size_t(to.section)]++;
  to.row = std::clamp(to.row, 0, counts_[size_t(to.section)] - 1);
  // The selection is taken off the old path and put back on the clamped target.
  bool wasSelected = selected_.erase(from) > 0;
  ds->moveRow(*this, from, to);
  if (wasSelected) selected_.insert(to);
  recycleAll();
  setNeedsLayout();
  return true;
}

// Joins the header view's own text with that of its contents, by a space when both exist. A
// missing or hidden header gives nothing.
std::string TableView::tableHeaderText() const {
  if (!tableHeaderView_ || tableHeaderView_->isHidden()) return {};
  std::string header = tableHeaderView_->screenText();
  std::string inner = ScreenText::inlineText(*tableHeaderView_);
  return header.empty() ? inner : (inner.empty() ? header : header + " " + inner);
}

// Reports the state of the last layout without starting one, by section. Rows without a cell are
// summed up: of 10 rows with 8 on screen, the section ends with "(2 more rows)".
std::string TableView::screenText() const {
  std::ostringstream out;
  out << "Table" << (editing_ ? " (editing)" : "");
  if (std::string text = tableHeaderText(); !text.empty()) out << "\n  " << text;
  auto ds = dataSource_.lock();
  auto* self = const_cast<TableView*>(this);
  for (int s = 0; s < int(counts_.size()); ++s) {
    out << "\n  Section " << s;
    auto h = headers_.find(s);
    if (h != headers_.end() && !h->second->isHidden()) {
      std::string text = ScreenText::inlineText(*h->second);
      if (!text.empty()) out << " " << text;
    }
    int hidden = 0;
    for (int r = 0; r < counts_[size_t(s)]; ++r) {
      auto it = visible_.find({s, r});
      if (it == visible_.end()) {
        ++hidden;
        continue;
      }
      out << "\n    " << it->second->screenText();
    }
    if (hidden) out << "\n    (" << hidden << " more row" << (hidden == 1 ? "" : "s") << ")";
    auto f = footers_.find(s);
    if (f != footers_.end() && !f->second->isHidden()) {
      std::string text = ScreenText::inlineText(*f->second);
      if (!text.empty()) out << "\n    Footer " << text;
    }
  }
  (void)ds;
  (void)self;
  return out.str();
}

// Numbers rows from 1 through all sections. With sections of 3 and 2 rows, the first row of
// section 1 is number 4.
int TableView::rowNumber(const IndexPath& path) const {
  ensureCounts();
  int number = path.row + 1;
  for (int s = 0; s < path.section && s < int(counts_.size()); ++s) number += counts_[size_t(s)];
  return number;
}

// The reverse of rowNumber. For number 4 with sections of 3 and 2 rows, left starts at 3, drops to
// 0 after section 0, and gives row 0 of section 1. Empty sections are passed over, and numbers out
// of range give nothing.
std::optional<IndexPath> TableView::indexPathForRowNumber(int number) const {
  ensureCounts();
  if (number < 1) return std::nullopt;
  int left = number - 1;
  for (int s = 0; s < int(counts_.size()); ++s) {
    if (left < counts_[size_t(s)]) return IndexPath::forRow(left, s);
    left -= counts_[size_t(s)];
  }
  return std::nullopt;
}

int TableView::numberOfAllRows() const {
  ensureCounts();
  int total = 0;
  for (int n : counts_) total += n;
  return total;
}

// Describes the rows in sight, with counts of those above and below instead of a count per
// section. Of 10 rows with rows 3 to 5 visible, it gives "3 rows above" and "4 rows below". The
// optional numbers are those indexPathForRowNumber accepts.
std::string TableView::personScreenText(bool numbered) const {
  std::ostringstream out;
  out << "Table" << (editing_ ? " (editing)" : "");
  if (std::string text = tableHeaderText(); !text.empty()) out << "\n  " << text;
  auto rows = [](int n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); };
  // The rows on screen lie together: those before them are above, those
  // after them below.
  int above = 0, below = 0;
  for (int s = 0; s < int(counts_.size()); ++s) {
    bool sectionShown = false;
    for (int r = 0; r < counts_[size_t(s)]; ++r) {
      auto it = visible_.find({s, r});
      if (it == visible_.end()) {
        // With nothing visible, all rows land in above, which the end of the method reports as off
        // screen.
        ++(visible_.empty() || IndexPath{s, r} < visible_.begin()->first ? above : below);
        continue;
      }
      if (!sectionShown) {
        sectionShown = true;
        // Written once, before the first visible row. By then above is final, as the remaining
        // hidden rows count as below.
        if (above && visible_.begin()->first == IndexPath{s, r}) out << "\n  " << rows(above) << " above";
        auto h = headers_.find(s);
        if (h != headers_.end() && !h->second->isHidden()) {
          if (std::string text = ScreenText::inlineText(*h->second); !text.empty()) out << "\n  " << text;
        }
      }
      out << "\n  ";
      if (numbered) out << rowNumber({s, r}) << ". ";
      out << it->second->screenText();
    }
    auto f = footers_.find(s);
    // A section without rows shows its footer all the same where it lies
    // in sight (an empty list's hint).
    const bool footerInSight =
        sectionShown || (counts_[size_t(s)] == 0 && f != footers_.end() && f->second->frame().intersects(bounds()));
    if (footerInSight && f != footers_.end() && !f->second->isHidden()) {
      if (std::string text = ScreenText::inlineText(*f->second); !text.empty()) out << "\n  " << text;
    }
  }
  if (visible_.empty() && above) out << "\n  " << rows(above) << " off screen";
  if (below) out << "\n  " << rows(below) << " below";
  return out.str();
}

}  // namespace ui
