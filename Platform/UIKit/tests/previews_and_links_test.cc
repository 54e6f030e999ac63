// A firm press's preview over the screen with the actions it offers, and
// the links a read-only text view finds in its text and opens at a tap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/UIKit/GestureRecognizer.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/PreviewController.h"
#include "Platform/UIKit/Previewing.h"
#include "Platform/UIKit/TableViewController.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/TouchInput.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using Strings = std::vector<std::string>;

// A preview that offers two actions; each notes whether a preview was
// still in front when it ran.
class OfferingPreview : public ViewController, public PreviewActionItems {
 public:
  explicit OfferingPreview(Strings* log, Strings* shown) : log_(log), shown_(shown) {}
  void viewDidAppear(bool) override { shown_->push_back(title() + " appeared"); }
  void viewWillDisappear(bool) override { shown_->push_back(title() + " leaving"); }
  void viewDidDisappear(bool) override { shown_->push_back(title() + " gone"); }
  std::vector<PreviewAction> previewActionItems() override {
    auto note = [log = log_](std::string what) {
      return [log, what] { log->push_back(what + (Input::frontPreview() ? " under the preview" : "")); };
    };
    return {{"Archive", AlertActionStyle::Default, note("Archive")},
            {"Remove", AlertActionStyle::Destructive, note("Remove")}};
  }

 private:
  Strings* log_;
  Strings* shown_;
};

class RowList : public TableViewController, public PreviewingDelegate {
 public:
  Strings log;
  Strings shown;  // the previews' own appearances
  void viewDidLoad() override {
    tableView().registerCell("Cell", [] { return std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell"); });
  }
  int numberOfRows(TableView&, int) override { return 2; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& path) override {
    auto cell = table.dequeueReusableCell("Cell", path);
    cell->textLabel().setText(path.row == 0 ? "Work" : "Home");
    return cell;
  }
  void didSelectRow(TableView&, const IndexPath& path) override { log.push_back("selected " + std::to_string(path.row)); }
  // A preview that offers no actions (a list's, say) when false.
  bool offers = true;
  std::shared_ptr<ViewController> previewingViewController(PreviewingContext&, Point location) override {
    auto path = tableView().indexPathForRowAtPoint(location);
    if (!path) return nullptr;
    std::shared_ptr<ViewController> preview = std::make_shared<ViewController>();
    if (offers) preview = std::make_shared<OfferingPreview>(&log, &shown);
    preview->setTitle(path->row == 0 ? "Work" : "Home");
    return preview;
  }
  void commitViewController(PreviewingContext&, std::shared_ptr<ViewController> controller) override {
    log.push_back("opened " + controller->title());
    showViewController(controller, this);
  }
};

class PreviewsTest : public testing::InterfaceTest {
 protected:
  void SetUp() override {
    list_ = std::make_shared<RowList>();
    nav_ = std::make_shared<NavigationController>(list_);
    show(nav_);
    list_->registerForPreviewing(std::static_pointer_cast<PreviewingDelegate>(list_), list_->tableViewShared());
    advance(1);
  }
  Point rowCentre(int row) {
    auto cell = list_->tableView().cellForRow(IndexPath{0, row});
    return cell->convertPointTo({cell->bounds().midX(), cell->bounds().midY()}, nullptr);
  }
  std::shared_ptr<RowList> list_;
  std::shared_ptr<NavigationController> nav_;
};

TEST_F(PreviewsTest, AnActionRunsOnceThePreviewIsGoneAndTheCardOpensIt) {
  ASSERT_TRUE(Input::firmPress("Home")) << Input::lastFailure();
  ASSERT_TRUE(Input::frontPreview());
  EXPECT_FALSE(Input::firmPress("Home")) << "one preview at a time";
  ASSERT_TRUE(Input::tap("Remove")) << Input::lastFailure();
  EXPECT_FALSE(Input::frontPreview());
  EXPECT_EQ(list_->log, Strings{"Remove"});

  // Going back puts it away; a tap on it opens it.
  ASSERT_TRUE(Input::firmPressRow(1)) << Input::lastFailure();
  ASSERT_TRUE(Input::goBack());
  EXPECT_FALSE(Input::frontPreview());
  EXPECT_EQ(nav_->topViewController(), list_);
  ASSERT_TRUE(Input::firmPress("Work"));
  EXPECT_EQ(Input::numberedTable(), nullptr) << "the list under a preview is out of reach";
  ASSERT_TRUE(Input::tap("Preview")) << Input::lastFailure();
  EXPECT_FALSE(Input::frontPreview());
  EXPECT_EQ(nav_->topViewController()->title(), "Work");
  EXPECT_EQ(list_->log, (Strings{"Remove", "opened Work"}));
}

// A preview put away has left the screen, to its last step; opened after
// that, it appears anew.
TEST_F(PreviewsTest, APreviewPutAwayHasLeftTheScreenAndAppearsAnewWhenOpened) {
  ASSERT_TRUE(Input::firmPress("Home")) << Input::lastFailure();
  ASSERT_TRUE(Input::goBack());
  EXPECT_EQ(list_->shown, (Strings{"Home appeared", "Home leaving", "Home gone"}));
  list_->shown.clear();
  ASSERT_TRUE(Input::firmPress("Work")) << Input::lastFailure();
  ASSERT_TRUE(Input::tap("Preview")) << Input::lastFailure();
  Input::settle();
  EXPECT_EQ(list_->shown, (Strings{"Work appeared", "Work leaving", "Work gone", "Work appeared"}));
}

// A touch beside the card and its actions (the dimmed screen) puts the
// preview away, whatever the preview offers; it opens nothing.
TEST_F(PreviewsTest, ATapBesideThePreviewPutsItAway) {
  for (bool offers : {true, false}) {
    SCOPED_TRACE(offers ? "with actions" : "without actions");
    list_->offers = offers;
    ASSERT_TRUE(Input::firmPress("Home")) << Input::lastFailure();
    ASSERT_TRUE(Input::frontPreview());
    // The margin left of the card, level with its middle.
    Point beside(4, 300);
    TouchInput::began(beside);
    TouchInput::ended(beside);
    Input::settle();
    EXPECT_FALSE(Input::frontPreview());
    EXPECT_EQ(nav_->topViewController(), list_);
    EXPECT_EQ(list_->log, Strings{});
  }
}

// Going back, and opening it without a tap (pop), reach a preview whatever
// it shows: one with no actions of its own has only its card in front.
TEST_F(PreviewsTest, APreviewWithoutActionsGoesBackAndOpens) {
  list_->offers = false;
  ASSERT_TRUE(Input::firmPress("Home")) << Input::lastFailure();
  ASSERT_TRUE(Input::frontPreview());
  ASSERT_TRUE(Input::goBack()) << Input::lastFailure();
  EXPECT_FALSE(Input::frontPreview());
  EXPECT_EQ(nav_->topViewController(), list_);
  ASSERT_TRUE(Input::firmPress("Work")) << Input::lastFailure();
  ASSERT_TRUE(Input::commitPreview()) << Input::lastFailure();
  EXPECT_FALSE(Input::frontPreview());
  EXPECT_EQ(nav_->topViewController()->title(), "Work");
  EXPECT_EQ(list_->log, Strings{"opened Work"});
}

// A second tap on an action while the preview is on its way out runs
// nothing more: the action runs once.
TEST_F(PreviewsTest, ASecondTapOnAnActionRunsItOnce) {
  ASSERT_TRUE(Input::firmPress("Home")) << Input::lastFailure();
  View* remove = Input::find("Remove");
  ASSERT_TRUE(remove);
  Point p = remove->convertPointTo({remove->bounds().midX(), remove->bounds().midY()}, nullptr);
  TouchInput::began(p);
  TouchInput::ended(p);
  TouchInput::began(p);
  TouchInput::ended(p);
  Input::settle();
  EXPECT_FALSE(Input::frontPreview());
  EXPECT_EQ(list_->log, Strings{"Remove"});
}

// A touch held in place past the firm press's time shows the preview and
// its lift does nothing more; a shorter one is a tap.
TEST_F(PreviewsTest, APressHeldPastItsTimeShowsThePreviewAndAShorterOneTaps) {
  struct Case {
    double held;
    bool previews;
  };
  for (const Case& c : {Case{TouchInput::kFirmPressSeconds / 2, false}, Case{TouchInput::kFirmPressSeconds, true}}) {
    SCOPED_TRACE(c.held);
    list_->log.clear();
    Point p = rowCentre(1);
    TouchInput::began(p);
    advance(c.held);
    EXPECT_EQ(Input::frontPreview() != nullptr, c.previews);
    TouchInput::ended(p);
    Input::settle();
    EXPECT_EQ(Input::frontPreview() != nullptr, c.previews);
    EXPECT_EQ(list_->log, c.previews ? Strings{} : Strings{"selected 1"});
    if (c.previews) ASSERT_TRUE(Input::goBack());
    if (!c.previews) nav_->popToRootViewController(false);
    Input::settle();
  }
}

// A delegate that may refuse links.
class LinkDelegate : public TextViewDelegate {
 public:
  bool allows = true;
  bool shouldInteractWithURL(TextView&, const std::string&, ns::Range) override { return allows; }
};

TEST_F(PreviewsTest, AReadOnlyTextViewOpensTheLinkOrNumberTappedAndNothingElse) {
  auto holder = std::make_shared<ViewController>();
  // Wide enough for the text to stay on one line.
  auto text = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  const std::string shown = "555 123 4567 or www.example.com now";
  text->setText(shown);
  text->setDataDetectorTypes(kDataDetectorAll);
  auto delegate = std::make_shared<LinkDelegate>();
  text->setDelegate(delegate);
  int recognized = 0;
  text->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++recognized; }));
  holder->view()->addSubview(text);
  show(holder);
  // Inside the second character of `word`, on the line's middle (the
  // space after a link's last letter for "m now").
  auto inside = [&](const std::string& word) {
    text->setEditable(false);
    double y = text->touchPoint("www.example.com").y;
    size_t index = shown.find(word) + 1;  // ASCII: the same in UTF-16
    for (double x = 0; x < text->bounds().width(); x += 0.5) {
      if (text->characterIndexAt({x, y}) > index) return Point{x - 0.5, y};
    }
    return Point{0, y};
  };
  struct Case {
    const char* name;
    bool editable, allows;
    std::string word;
    Strings opened;
    int recognized;
  };
  const Case cases[] = {
      {"a web address", false, true, "www.example.com", {"http://www.example.com"}, 0},
      {"a phone number", false, true, "123", {"tel:5551234567"}, 0},
      {"a word beside them", false, true, "now", {}, 1},
      {"the character just after a link", false, true, "m now", {}, 1},
      {"the character just before a link", false, true, "r www", {}, 1},
      {"a link the delegate refuses", false, false, "example", {}, 0},
      {"a link while editable", true, true, "example", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Point p = inside(c.word);
    Application::shared().reset();
    recognized = 0;
    text->setEditable(c.editable);
    delegate->allows = c.allows;
    ASSERT_TRUE(Input::tapView(*text, p)) << Input::lastFailure();
    EXPECT_EQ(Application::shared().openedURLs(), c.opened);
    EXPECT_EQ(recognized, c.recognized);
    text->resignFirstResponder();
  }
}

// Every reader of the screen sees a read-only view's links between marks,
// where the line begins or ends with one too, and an editable view shows
// none.
TEST_F(PreviewsTest, AReadOnlyTextViewsScreenMarksEachLinkWhereverItStands) {
  struct Case {
    const char* text;
    bool editable;
    const char* shown;
  };
  const Case cases[] = {
      {"555 123 4567 or www.example.com now", false, "\"<555 123 4567> or <www.example.com> now\""},
      {"call www.example.com", false, "\"call <www.example.com>\""},
      {"www.example.com", false, "\"<www.example.com>\""},
      {"first\nwww.example.com\nlast", false, "\"<www.example.com>\""},
      {"call www.example.com", true, "\"call www.example.com\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto holder = std::make_shared<ViewController>();
    auto text = std::make_shared<TextView>(Rect(0, 100, 390, 300));
    text->setText(c.text);
    text->setDataDetectorTypes(kDataDetectorAll);
    text->setEditable(c.editable);
    holder->view()->addSubview(text);
    show(holder);
    const std::string screen = text->screenText();
    EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
  }
}

}  // namespace
}  // namespace ui
