/*
 * Drives a table view through its data source and delegate callbacks: batch updates and their
 * consistency checks, selection, swipes, row moves, static sections and footers. NamesController
 * holds the rows in `data`; a test changes `data` first and then announces the change, because the
 * table checks the announced changes against the counts it asks for. Taps and swipes go through
 * Input, and the controller's `log` shows which callbacks arrived in which order. shown() reads
 * the table back through its cells, to be compared with the data.
 */
#include <gtest/gtest.h>

#include "Platform/UIKit/TableViewHeaderFooterView.h"

#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/GestureRecognizer.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/TableViewController.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using Sections = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

// A list of names per section; the test changes `data` and tells the table.
class NamesController : public TableViewController {
 public:
  Sections data;
  Strings headers;
  Strings log;
  bool editable = true;

  void viewDidLoad() override {
    // Has to happen before the first cellForRow: dequeuing with an index path throws for an
    // identifier that was not registered.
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
  std::string titleForHeader(TableView&, int section) override {
    // Sections past the end of `headers` get an empty title, so a test that sets no headers needs
    // no special care.
    return size_t(section) < headers.size() ? headers[size_t(section)] : std::string();
  }
  bool canEditRow(TableView&, const IndexPath&) override { return editable; }
  bool canMoveRow(TableView&, const IndexPath&) override { return true; }
  void commitEditingStyle(TableView& table, TableViewCellEditingStyle, const IndexPath& path) override {
    log.push_back("commit delete " + path.description());
    auto& rows = data[size_t(path.section)];
    // The row leaves `data` before the table is told, because deleteRows compares the new row
    // count with what the data source answers.
    rows.erase(rows.begin() + path.row);
    table.deleteRows({path});
  }
  void moveRow(TableView&, const IndexPath& from, const IndexPath& to) override {
    // Copied, since the erase below would leave a reference dangling. `to.row` counts positions
    // after the removal: moving [1, 1] to [1, 0] in {"Work", "Home"} first leaves {"Work"} and
    // then inserts "Home" in front of it.
    std::string name = data[size_t(from.section)][size_t(from.row)];
    auto& src = data[size_t(from.section)];
    src.erase(src.begin() + from.row);
    auto& dst = data[size_t(to.section)];
    dst.insert(dst.begin() + to.row, name);
  }
  std::optional<IndexPath> willSelectRow(TableView&, const IndexPath& path) override {
    log.push_back("will select " + path.description());
    // Handing back the same path lets the selection go ahead on the row that was tapped.
    return path;
  }
  void didSelectRow(TableView&, const IndexPath& path) override {
    log.push_back("did select " + path.description());
  }
  IndexPath targetIndexPathForMove(TableView&, const IndexPath&, const IndexPath& proposed) override {
    // Keeps section 0 closed to drops: a proposed [0, 0] becomes [1, 0], while a path in another
    // section stands as it is.
    return proposed.section == 0 ? IndexPath{1, 0} : proposed;
  }
};

class TableViewTest : public testing::InterfaceTest {
 protected:
  std::shared_ptr<NamesController> controller = std::make_shared<NamesController>();
  // Looked up through the controller on each call, because a test may put a new controller in
  // place.
  TableView& table() { return controller->tableView(); }

  // What the table shows, row by row.
  Sections shown() {
    Sections out;
    for (int s = 0; s < table().numberOfSections(); ++s) {
      out.emplace_back();
      for (int r = 0; r < table().numberOfRows(s); ++r) {
        auto cell = table().cellForRow({s, r});
        // A row without a cell shows as "?", so that it fails the comparison instead of
        // dereferencing null.
        out.back().push_back(cell ? cell->textLabel().text() : "?");
      }
    }
    return out;
  }
};

TEST_F(TableViewTest, BatchUpdatesKeepRowsAndSelectionConsistent) {
  controller->data = {{"a", "b", "c"}, {"x", "y"}};
  show(controller);
  table().selectRow(IndexPath{0, 2}, false, TableViewScrollPosition::None);  // "c"
  table().selectRow(IndexPath{1, 1}, false, TableViewScrollPosition::None);  // "y" (single selection)

  controller->data = {{"new", "a", "c"}, {"b", "x", "y"}, {"z"}};
  // Within a batch, the old end of a move counts rows as they were before it, while insertions and
  // the new end count them as they are afterwards. So {0, 1} is "b" in the old data and {1, 0} is
  // its place in the new. The counts agree: section 0 has 3 + 1 - 1 = 3 rows, section 1 has 2 + 1
  // = 3.
  table().performBatchUpdates([&] {
    table().insertRows({{0, 0}});
    table().moveRow({0, 1}, {1, 0});
    table().insertSections({2});
  });
  EXPECT_EQ(shown(), (Sections{{"new", "a", "c"}, {"b", "x", "y"}, {"z"}}));
  // "y" is still the selected row, now one further down.
  EXPECT_EQ(table().indexPathsForSelectedRows(), (std::vector<IndexPath>{{1, 2}}));

  controller->data = {{"new", "c"}, {"b", "x", "y"}};
  table().beginUpdates();
  // Row 1 of section 0 is "a", counted before the batch. The reload of [1, 0] changes no count and
  // can share the batch with the deletions.
  table().deleteRows({{0, 1}});
  table().deleteSections({2});
  table().reloadRows({{1, 0}});
  table().endUpdates();
  EXPECT_EQ(shown(), (Sections{{"new", "c"}, {"b", "x", "y"}}));
}

TEST_F(TableViewTest, InconsistentUpdatesThrowAndLeaveTheTableAlone) {
  // Each case shows {"a", "b"}, swaps in `after` and runs `update`. `reasonStart` is how the
  // exception's reason must begin; null marks the case that must not throw. In the first case 2
  // rows plus 1 inserted make 3, but the data still has 2, so the table refuses.
  struct Case {
    const char* name;
    Sections after;
    std::function<void(TableView&)> update;
    const char* reasonStart;
  } cases[] = {
      {"row inserted without data", {{"a", "b"}},
       [](TableView& t) { t.insertRows({{0, 0}}); }, "Invalid update: invalid number of rows in section 0."},
      {"row inserted past the end", {{"a", "b", "c"}},
       [](TableView& t) { t.insertRows({{0, 5}}); }, "attempt to insert row 5 into section 0, but there are only 3"},
      {"data grew without an insert", {{"a", "b", "c"}},
       [](TableView& t) { t.reloadRows({{0, 0}}); }, "Invalid update: invalid number of rows in section 0."},
      {"deleted row that never was", {{"a"}},
       [](TableView& t) { t.deleteRows({{0, 5}}); }, "attempt to delete row 5 from section 0"},
      {"section inserted without data", {{"a", "b"}},
       [](TableView& t) { t.insertSections({1}); }, "attempt to insert section 1"},
      {"sections removed without a delete", {},
       [](TableView& t) { t.reloadData(); t.beginUpdates(); t.endUpdates(); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller = std::make_shared<NamesController>();
    controller->data = {{"a", "b"}};
    // Showing the table first gives it the old counts. The data then changes behind its back, and
    // `update` is the first it hears of it.
    show(controller);
    controller->data = c.after;
    if (!c.reasonStart) {
      // Consistent after a reload: no exception.
      EXPECT_NO_THROW(c.update(table()));
      continue;
    }
    try {
      c.update(table());
      ADD_FAILURE() << "no exception";
    } catch (const ns::Exception& e) {
      EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
      // A search backwards from position 0 can match only at the very start, so this is a prefix
      // test.
      EXPECT_EQ(e.reason().rfind(c.reasonStart, 0), 0u) << e.reason();
    }
    EXPECT_EQ(table().numberOfRows(0), 2);  // the table's own count is unchanged
    Application::shared().reset();
  }
}

TEST_F(TableViewTest, DequeueingAnUnregisteredIdentifierThrows) {
  show(controller);
  // Without an index path an unknown identifier gives null; with one the call throws instead.
  EXPECT_EQ(table().dequeueReusableCell("Other"), nullptr);
  EXPECT_THROW(table().dequeueReusableCell("Other", IndexPath{0, 0}), ns::Exception);
}

TEST_F(TableViewTest, TappingSwipingAndMovingRowsThroughTheInputLayer) {
  controller->data = {{"All"}, {"Work", "Home"}};
  controller->headers = {"", "Folders"};
  show(controller);
  EXPECT_TRUE(Input::tap("Home"));
  EXPECT_EQ(controller->log, (Strings{"will select [1, 1]", "did select [1, 1]"}));
  EXPECT_EQ(table().indexPathForSelectedRow(), (IndexPath{1, 1}));

  controller->log.clear();
  // The controller supplies no actions of its own, so an editable row offers the default Delete
  // alone.
  EXPECT_EQ(table().rowActionTitles({1, 0}), Strings{"Delete"});
  EXPECT_TRUE(Input::swipeRow("Work", "Delete"));
  EXPECT_EQ(controller->log, Strings{"commit delete [1, 0]"});
  EXPECT_EQ(shown(), (Sections{{"All"}, {"Home"}}));
  // The swipe fails when the row has no action of that title.
  EXPECT_FALSE(Input::swipeRow("Home", "Archive"));

  // A drop above the first section is redirected by the delegate.
  controller->data = {{"All"}, {"Work", "Home"}};
  // `data` was replaced without announcing any insertion, so the table has to reload to learn that
  // section 1 has two rows again.
  table().reloadData();
  EXPECT_FALSE(table().userMoveRow({1, 1}, {0, 0}));  // not editing
  controller->setEditing(true, false);
  // The proposed [0, 0] is sent on to [1, 0], so "Home" lands before "Work" and "All" stays alone
  // in its section.
  EXPECT_TRUE(table().userMoveRow({1, 1}, {0, 0}));
  EXPECT_EQ(controller->data, (Sections{{"All"}, {"Home", "Work"}}));
  EXPECT_EQ(shown(), controller->data);

  // canEditRow now answers false, which takes the default Delete away from the row.
  controller->editable = false;
  EXPECT_FALSE(Input::swipeRow("Home", "Delete"));
}

// A row action lying open over its row is tapped by its title: the
// recognizers above the row hear of the finger first, and a table that
// takes no touches keeps its open actions out of reach.
TEST_F(TableViewTest, AnActionLyingOpenOverItsRowIsTappedByItsTitle) {
  // Counts the touches its recognizer is offered and turns each one down, so the finger is noticed
  // while the tap still goes on to the action.
  struct CountingDelegate : GestureRecognizerDelegate {
    int touches = 0;
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, Point) override {
      ++touches;
      return false;
    }
  };
  controller->data = {{"Work", "Home"}};
  show(controller);
  auto counting = std::make_shared<CountingDelegate>();
  auto recognizer = std::make_shared<TapGestureRecognizer>([](GestureRecognizer&) {});
  recognizer->setDelegate(counting);
  table().addGestureRecognizer(recognizer);

  // With interaction off, neither the action nor the recognizer may hear of the tap: the log stays
  // empty and the count stays at 0.
  table().setUserInteractionEnabled(false);
  table().revealRowActions({0, 1});
  Input::settle();
  EXPECT_FALSE(Input::tap("Delete"));
  // The message is evaluated on failure alone, when the log does have a first entry to print.
  EXPECT_TRUE(controller->log.empty()) << controller->log.front();
  EXPECT_EQ(counting->touches, 0);

  table().setUserInteractionEnabled(true);
  controller->log.clear();
  table().revealRowActions({0, 1});
  Input::settle();
  EXPECT_TRUE(Input::tap("Delete")) << Input::lastFailure();
  EXPECT_EQ(controller->log, Strings{"commit delete [0, 1]"});
  EXPECT_EQ(counting->touches, 1);
}

// A plain table is white; a grouped one is the light grey its white cells
// stand on, so that the gaps between its sections show.
TEST(TableViewBackgroundTest, APlainTableIsWhiteAndAGroupedOneGrey) {
  // A null color fails before it is dereferenced. Each component may be off by less than 0.005, a
  // little over one step of 255, while alpha has to be exactly 1.
  auto near = [](const ColorPtr& c, double r, double g, double b) {
    return c && std::abs(c->redComponent() - r) < 0.005 && std::abs(c->greenComponent() - g) < 0.005 &&
           std::abs(c->blueComponent() - b) < 0.005 &&
           c->alpha() == 1;
  };
  EXPECT_TRUE(near(TableView(TableViewStyle::Plain).backgroundColor(), 1, 1, 1));
  EXPECT_TRUE(near(TableView(TableViewStyle::Grouped).backgroundColor(), 242 / 255.0, 242 / 255.0, 247 / 255.0));
}

TEST_F(TableViewTest, StaticTableAndRowActions) {
  auto settings = std::make_shared<TableViewController>(TableViewStyle::Grouped);
  auto passcode = std::make_shared<TableViewCell>(TableViewCellStyle::Value1);
  passcode->textLabel().setText("Passcode");
  passcode->detailTextLabel()->setText("Off");
  passcode->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
  auto about = std::make_shared<TableViewCell>();
  about->textLabel().setText("About");
  // The two strings of a section are its header and footer titles, in that order. An empty one
  // stands for no title.
  settings->setStaticSections({{"Security", "", {passcode}}, {"", "Version 1.0", {about}}});
  show(settings);
  EXPECT_EQ(settings->tableView().numberOfSections(), 2);
  // The table hands back the very cell it was given, not a copy or a reused one.
  EXPECT_EQ(settings->tableView().cellForRow({0, 0}), passcode);
  EXPECT_TRUE(settings->tableView().rowActionTitles({0, 0}).empty());
  std::string screen = ScreenText::render();
  // The trailing > is how the rendered text shows the disclosure indicator.
  EXPECT_NE(screen.find("\"Passcode\" \"Off\" >"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Footer \"Version 1.0\""), std::string::npos) << screen;
}

// A footer's title wraps over as many lines as it needs: its view grows
// with it, and the rows after it move down.
TEST_F(TableViewTest, ALongFooterWrapsAndPushesTheNextSectionDown) {
  auto settings = std::make_shared<TableViewController>(TableViewStyle::Grouped);
  auto first = std::make_shared<TableViewCell>();
  first->textLabel().setText("Use iCloud");
  auto next = std::make_shared<TableViewCell>();
  next->textLabel().setText("Passcode Lock");
  std::string longFooter = "Use iCloud both to store backups and to sync notes between your devices";
  settings->setStaticSections({{"Sync", longFooter, {first}}, {"Privacy", "Short", {next}}});
  show(settings);
  TableView& table = settings->tableView();
  // The row rectangles are read next, so the layout is brought up to date first.
  table.layoutIfNeeded();
  Rect rows[] = {table.rectForRow({0, 0}), table.rectForRow({1, 0})};
  // Two lines of 13-point text, with room around them, against the usual 38.
  double between = rows[1].minY() - rows[0].maxY();
  // The space between the rows holds the first footer and the second header. Two of the usual
  // heights make 76; asking for more than 86 shows that the footer has grown beyond a single line.
  EXPECT_GT(between, 38 + 38 + 10);
  std::shared_ptr<TableViewHeaderFooterView> footer;
  for (const auto& v : table.subviews()) {
    // Subviews of other kinds cast to null and are passed over.
    auto hf = std::dynamic_pointer_cast<TableViewHeaderFooterView>(v);
    if (hf && hf->textLabel().text() == longFooter) footer = hf;
  }
  ASSERT_TRUE(footer);
  // Zero sets no limit, so the label may wrap over as many lines as the text takes.
  EXPECT_EQ(footer->textLabel().numberOfLines(), 0);
  EXPECT_GT(footer->frame().height(), 38);
}

// Gives each row a trailing action of its own. The handler captures the path by value, because it
// runs later, when the reference passed in may be gone, and it reports its end through `done`.
class ActionsDelegateController : public NamesController {
 public:
  std::shared_ptr<SwipeActionsConfiguration> trailingSwipeActions(TableView&, const IndexPath& path) override {
    auto config = std::make_shared<SwipeActionsConfiguration>();
    config->actions.push_back(ContextualAction::make(
        ContextualActionStyle::Normal, "Move", [this, path](ContextualAction&, View&, ContextualAction::Completion done) {
          log.push_back("move " + path.description());
          done(true);
        }));
    return config;
  }
};

TEST_F(TableViewTest, SwipeConfigurationsComeBeforeTheDefaultDelete) {
  auto c = std::make_shared<ActionsDelegateController>();
  c->data = {{"Note"}};
  show(c);
  // The row is still editable, yet the configuration takes the place of the default Delete instead
  // of adding to it.
  EXPECT_EQ(c->tableView().rowActionTitles({0, 0}), Strings{"Move"});
  EXPECT_FALSE(Input::swipeRow("Note", "Delete"));
  EXPECT_TRUE(Input::swipeRow("Note", "Move"));
  EXPECT_EQ(c->log, Strings{"move [0, 0]"});
}

}  // namespace
}  // namespace ui
