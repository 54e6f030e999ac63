// Dragging a row to reorder it, as a person at the host program does.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/TableViewController.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using Sections = std::vector<std::vector<std::string>>;

// Names per section; the first section's rows stay where they are, and
// drops into it land at the top of the second.
class ReorderController : public TableViewController {
 public:
  // The model behind the table. Whoever replaces it while the table is shown has to call
  // reloadData() afterwards.
  Sections data;
  // Counts calls of moveRow, so a test can tell a refused drag from one that put the row back.
  int moves = 0;

  void viewDidLoad() override {
    tableView().registerCell("Cell", [] {
      return std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
    });
  }
  int numberOfSections(TableView&) override { return int(data.size()); }
  int numberOfRows(TableView&, int section) override { return int(data[size_t(section)].size()); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& path) override {
    auto cell = table.dequeueReusableCell("Cell", path);
    cell->textLabel().setText(data[size_t(path.section)][size_t(path.row)]);
    return cell;
  }
  // Rows of the first section can be edited too, so that canMoveRow alone keeps them from being
  // dragged.
  bool canEditRow(TableView&, const IndexPath&) override { return true; }
  bool canMoveRow(TableView&, const IndexPath& path) override { return path.section > 0; }
  // The target row is counted with the moved row already taken out, so the erase must come before
  // the insert. Moving "a" from row 0 to row 2 of a, b, c, d leaves b, c, d and then gives b, c,
  // a, d.
  void moveRow(TableView&, const IndexPath& from, const IndexPath& to) override {
    ++moves;
    // A copy, because the erase below destroys the original string.
    std::string name = data[size_t(from.section)][size_t(from.row)];
    auto& src = data[size_t(from.section)];
    src.erase(src.begin() + from.row);
    // May be the same vector as src; its iterators are taken only after the erase, so they are
    // valid.
    auto& dst = data[size_t(to.section)];
    dst.insert(dst.begin() + to.row, name);
  }
  // A drop proposed anywhere in section 0 is sent to row 0 of section 1. Dropping "c" on "All"
  // therefore ends as c, a, b, d, and "All" keeps its section to itself.
  IndexPath targetIndexPathForMove(TableView&, const IndexPath&, const IndexPath& proposed) override {
    return proposed.section == 0 ? IndexPath{1, 0} : proposed;
  }
};

class InputDragRowTest : public testing::InterfaceTest {
 protected:
  std::shared_ptr<ReorderController> controller = std::make_shared<ReorderController>();

  // Reads the names back from the table's cells and not from the model, so a table that failed to
  // follow a move is noticed. A row without a cell gives "?", which shows up as a mismatch.
  Sections shown() {
    Sections out;
    auto& table = controller->tableView();
    for (int s = 0; s < table.numberOfSections(); ++s) {
      out.emplace_back();
      for (int r = 0; r < table.numberOfRows(s); ++r) {
        auto cell = table.cellForRow({s, r});
        out.back().push_back(cell ? cell->textLabel().text() : "?");
      }
    }
    return out;
  }
};

TEST_F(InputDragRowTest, MovesTheRowToTheTargetsPlace) {
  struct Case {
    std::string row, target;
    Sections after;
  };
  const Case cases[] = {
      {"a", "c", {{"All"}, {"b", "c", "a", "d"}}},  // down: lands where "c" was
      {"d", "b", {{"All"}, {"a", "d", "b", "c"}}},  // up: lands where "b" was
      {"c", "All", {{"All"}, {"c", "a", "b", "d"}}},  // redirected by the delegate
      {"b", "b", {{"All"}, {"a", "b", "c", "d"}}},  // onto itself: stays
  };
  show(controller);
  // Rows can be dragged only while the table is editing; the next test checks the refusal
  // otherwise.
  controller->setEditing(true, false);
  for (const auto& c : cases) {
    // Each case starts from the same order, so that no result depends on the drags before it.
    controller->data = {{"All"}, {"a", "b", "c", "d"}};
    controller->tableView().reloadData();
    EXPECT_TRUE(Input::dragRow(c.row, c.target)) << c.row << ": " << Input::lastFailure();
    EXPECT_EQ(controller->data, c.after) << c.row << " onto " << c.target;
    // The model was compared above; this compares what the table shows after the move.
    EXPECT_EQ(shown(), c.after) << c.row << " onto " << c.target;
  }
}

TEST_F(InputDragRowTest, RefusesWhatCannotMoveAndSaysWhy) {
  controller->data = {{"All"}, {"a", "b"}};
  show(controller);
  struct Case {
    bool editing;
    std::string row, target, why;
  };
  // Each case breaks one condition: editing is off, the dragged row is not there, the target is
  // not there, or the row is in the section that canMoveRow refuses.
  const Case cases[] = {
      {false, "a", "b", "not editing"},
      {true, "zz", "b", "no table row shows \"zz\""},
      {true, "a", "zz", "no table row shows \"zz\""},
      {true, "All", "b", "cannot move"},
  };
  for (const auto& c : cases) {
    controller->setEditing(c.editing, false);
    EXPECT_FALSE(Input::dragRow(c.row, c.target)) << c.row;
    // Only part of the message is compared, so its wording around the reason may change.
    EXPECT_NE(Input::lastFailure().find(c.why), std::string::npos) << Input::lastFailure();
  }
  // None of the refusals may have reached moveRow, not even to move a row and put it back.
  EXPECT_EQ(controller->moves, 0);
  EXPECT_EQ(controller->data, (Sections{{"All"}, {"a", "b"}}));
}

// With no list on screen, moving a row by number or scrolling is refused
// and says so, rather than acting on nothing.
TEST_F(InputDragRowTest, WithNoListOnScreenRowsNeitherMoveNorScroll) {
  show(std::make_shared<ViewController>());
  // Makes sure there really is no table to act on, as the refusals below depend on it.
  ASSERT_EQ(Input::numberedTable(), nullptr);
  for (const auto& act : std::vector<std::function<bool()>>{
           [] { return Input::dragRow(1, 2); }, [] { return Input::scroll(1); }, [] { return Input::scroll(-1); }}) {
    EXPECT_FALSE(act());
    EXPECT_NE(Input::lastFailure().find("no list on screen"), std::string::npos) << Input::lastFailure();
  }
}

}  // namespace
}  // namespace ui
