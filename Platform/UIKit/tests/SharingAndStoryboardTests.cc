/*
 * Exercises the ways one screen hands over to another, and the images, colours and text sizes that
 * screens draw with. Small activities and controllers record what they are asked in strings, and
 * the tests compare these logs whole, so an extra, missing or reordered callback fails. Taps go
 * through Input by the text on the screen, with Input::settle() called where a transition has to
 * finish first. The asset catalogue is a shared object, so the test that points it at a directory
 * clears it again at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/ActivityViewController.h"
#include "Platform/UIKit/AssetCatalog.h"
#include "Platform/UIKit/GraphicsContext.h"
#include "Platform/UIKit/ImagePickerController.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/Previewing.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/SystemColors.h"
#include "Platform/UIKit/TableViewController.h"
#include "Platform/UIKit/TableViewHeaderFooterView.h"
#include "Platform/UIKit/testing/InterfaceTest.h"
#include "Platform/UIKit/tests/test_support.h"

namespace ui {
namespace {

using Strings = std::vector<std::string>;
using SharingTest = testing::InterfaceTest;

struct NoteItem {
  std::string text;
};

class ShareAsImage : public Activity {
 public:
  std::string prepared;
  std::string activityType() const override { return "NTConvertToImageActivity"; }
  std::string activityTitle() const override { return "Share as Image"; }
  // The items are type-erased, so a note is told from a string by its stored type; one NoteItem
  // among them is enough.
  bool canPerform(const ActivityItems& items) const override {
    for (const auto& i : items) {
      if (i.type() == typeid(NoteItem)) return true;
    }
    return false;
  }
  void prepare(const ActivityItems& items) override {
    for (const auto& i : items) {
      // The pointer form of any_cast gives null for another type instead of throwing, so strings
      // are passed over. With several notes, the text of the last one remains.
      if (auto* note = std::any_cast<NoteItem>(&i)) prepared = note->text;
    }
  }
  // This relies on prepare() having run, since it uses the text kept there: for the note "Shopping
  // list" the new sheet gets the string "card of Shopping list".
  std::shared_ptr<ViewController> activityViewController() override {
    return ActivityViewController::make({std::string("card of " + prepared)});
  }
};

TEST_F(SharingTest, ShareSheetOffersWhatAppliesAndRunsTheChoice) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto custom = std::make_shared<ShareAsImage>();

  auto plain = ActivityViewController::make({std::string("just text")}, {custom});
  EXPECT_EQ(plain->activityTitles(), (Strings{"Copy", "Print"}));  // no note item: no custom activity

  auto sheet = ActivityViewController::make({std::string("Shopping list"), NoteItem{"Shopping list"}}, {custom});
  // Print is taken out here, which leaves Copy and the custom activity that the NoteItem makes
  // applicable.
  sheet->setExcludedActivityTypes({kActivityTypePrint});
  Strings completions;
  sheet->setCompletionHandler([&](const std::string& type, bool done) {
    completions.push_back(type + (done ? " done" : " cancelled"));
  });
  EXPECT_EQ(sheet->activityTitles(), (Strings{"Copy", "Share as Image"}));
  root->presentViewController(sheet, true);
  Input::settle();
  ASSERT_TRUE(Input::tap("Share as Image")) << Input::lastFailure();
  EXPECT_EQ(custom->prepared, "Shopping list");
  // The activity's own sheet replaced the first one.
  auto second = std::dynamic_pointer_cast<ActivityViewController>(root->presentedViewController());
  ASSERT_TRUE(second);
  ASSERT_TRUE(Input::tap("Copy"));
  EXPECT_EQ(ActivityViewController::pasteboardText(), "card of Shopping list");
  // The activity reports its end, and the first sheet's handler must then have run exactly once,
  // with the activity's own type. The Copy in the second sheet adds no entry, as the handler was
  // set on the first.
  custom->activityDidFinish(true);
  EXPECT_EQ(completions, Strings{"NTConvertToImageActivity done"});
}

// Escape cancels the sheet once: pressed again while it leaves, it is
// not the sheet's to take.
TEST_F(SharingTest, EscapeCancelsTheShareSheetOnce) {
  auto root = std::make_shared<ViewController>();
  show(root);
  auto sheet = ActivityViewController::make({std::string("Shopping list")});
  Strings completions;
  sheet->setCompletionHandler([&](const std::string& type, bool done) {
    completions.push_back(type + (done ? " done" : " cancelled"));
  });
  root->presentViewController(sheet, true);
  Input::settle();
  EXPECT_TRUE(sheet->accessibilityPerformEscape());
  // The first escape has begun the dismissal but nothing has settled yet, so this one reaches a
  // sheet already leaving and is refused.
  EXPECT_FALSE(sheet->accessibilityPerformEscape());
  Input::settle();
  // No activity was chosen, so nothing stands before " cancelled". There is one entry although
  // escape was pressed twice.
  EXPECT_EQ(completions, Strings{" cancelled"});
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(SharingTest, ImagePickerSources) {
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
  ImagePickerController picker;
  EXPECT_THROW(picker.setSourceType(ImagePickerSourceType::Camera), ns::Exception);
}

// Storyboard scenes and segues.
class ListScene : public TableViewController {
 public:
  Strings log;
  bool editingBlocks = true;
  void viewDidLoad() override {
    // The factory gives its cells the "show" segue, so a tap on a row starts it without any code
    // in didSelectRow.
    tableView().registerCell("Cell", [] {
      auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
      cell->setSegueIdentifier("show");
      return cell;
    });
    // The name must match the target of the board's "done" segue: unwinding finds this action by
    // it and passes in the controller being left.
    registerUnwindAction("doneSettings:", [this](StoryboardSegue& segue) {
      log.push_back("unwind from " + segue.sourceViewController()->title());
    });
  }
  int numberOfRows(TableView&, int) override { return 2; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& path) override {
    auto cell = table.dequeueReusableCell("Cell", path);
    cell->textLabel().setText(path.row == 0 ? "Work" : "Home");
    return cell;
  }
  bool shouldPerformSegue(const std::string& identifier, void*) override {
    log.push_back("should " + identifier);
    return !(editingBlocks && isEditing());
  }
  void prepareForSegue(StoryboardSegue& segue, void*) override {
    // The selected row names the destination, so a selection left over from a tap would title the
    // settings scene "Work" or "Home".
    auto path = tableView().indexPathForSelectedRow();
    segue.destinationViewController()->setTitle(path ? (path->row == 0 ? "Work" : "Home") : "Settings");
    log.push_back("prepare " + segue.identifier());
  }
  void didSelectRow(TableView&, const IndexPath&) override { log.push_back("did select"); }
};

TEST_F(SharingTest, SeguesFromCellsAndCodeAndUnwinding) {
  auto board = Storyboard::named("Main");
  board->registerScene("FoldersViewController", [] { return std::make_shared<ListScene>(); });
  board->registerScene("NotesViewController", [] { return std::make_shared<ViewController>(); });
  board->registerScene("Settings", [] { return std::make_shared<ViewController>(); });
  // Not the board itself: a scene of the board holding it would keep both
  // alive once the boards are let go.
  std::weak_ptr<Storyboard> weakBoard = board;
  // The closing true makes this the initial scene, the one instantiateInitialViewController()
  // builds; it in turn builds the folder list from the same board.
  board->registerScene("Root", [weakBoard] {
    return std::make_shared<NavigationController>(weakBoard.lock()->instantiateViewController("FoldersViewController"));
  }, true);
  board->registerSegue("FoldersViewController", {"show", SegueKind::Show, "NotesViewController"});
  board->registerSegue("FoldersViewController", {"settings", SegueKind::PresentModally, "Settings"});
  // An unwind segue names an action, not a scene: it leads back to the controller that registered
  // "doneSettings:".
  board->registerSegue("Settings", {"done", SegueKind::Unwind, "doneSettings:"});

  auto nav = std::dynamic_pointer_cast<NavigationController>(board->instantiateInitialViewController());
  ASSERT_TRUE(nav);
  auto list = std::dynamic_pointer_cast<ListScene>(nav->topViewController());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->sceneIdentifier(), "FoldersViewController");
  show(nav);

  ASSERT_TRUE(Input::tap("Home"));
  // The segue runs before the delegate hears of the selection.
  EXPECT_EQ(list->log, (Strings{"should show", "prepare show", "did select"}));
  EXPECT_EQ(nav->topViewController()->title(), "Home");
  Input::goBack();

  list->log.clear();
  list->setEditing(true, false);
  // A table by default takes no selection while editing; without this the tap would select nothing
  // and the log would stay empty.
  list->tableView().setAllowsSelectionDuringEditing(true);
  ASSERT_TRUE(Input::tap("Work"));
  EXPECT_EQ(list->log, (Strings{"should show", "did select"}));  // refused while editing
  EXPECT_EQ(nav->topViewController(), list);
  list->setEditing(false, false);

  list->log.clear();
  // Clears the row chosen by the last tap, so prepareForSegue falls back to "Settings", the title
  // that the unwinding logs later.
  list->tableView().selectRow(std::nullopt, false, TableViewScrollPosition::None);
  list->performSegue("settings", nullptr);  // from code: not asked
  Input::settle();
  auto settings = list->presentedViewController();
  ASSERT_TRUE(settings);
  settings->performSegue("done", nullptr);
  Input::settle();
  EXPECT_EQ(list->log, (Strings{"prepare settings", "unwind from Settings"}));
  EXPECT_EQ(nav->presentedViewController(), nullptr);

  EXPECT_THROW(list->performSegue("missing", nullptr), ns::Exception);
  EXPECT_THROW(board->instantiateViewController("Nowhere"), ns::Exception);
}

class PreviewingList : public ListScene, public PreviewingDelegate {
 public:
  std::shared_ptr<ViewController> previewingViewController(PreviewingContext& context, Point location) override {
    // The location is in the table's coordinates, because the test registers the table view as the
    // source. A point on no row gives null, which means no preview.
    auto path = tableView().indexPathForRowAtPoint(location);
    if (!path) return nullptr;
    context.setSourceRect(tableView().rectForRow(*path));
    auto preview = std::make_shared<ViewController>();
    preview->setTitle(path->row == 0 ? "Work" : "Home");
    return preview;
  }
  void commitViewController(PreviewingContext&, std::shared_ptr<ViewController> controller) override {
    showViewController(controller, this);
  }
};

TEST_F(SharingTest, PeekAndPopThroughTheInputLayer) {
  auto list = std::make_shared<PreviewingList>();
  auto nav = std::make_shared<NavigationController>(list);
  show(nav);
  list->registerForPreviewing(std::static_pointer_cast<PreviewingDelegate>(list), list->tableViewShared());
  auto preview = Input::peek("Home");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->title(), "Home");
  EXPECT_EQ(nav->topViewController(), list);  // a peek opens nothing
  // The peek before was at "Home"; popping "Work" previews and commits that other row, so the
  // title on top comes from it.
  ASSERT_TRUE(Input::pop("Work"));
  EXPECT_EQ(nav->topViewController()->title(), "Work");
  EXPECT_EQ(Input::peek("Nothing"), nullptr);
}

TEST_F(SharingTest, AssetCatalogueTemplatesPatternsAndAppearance) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(device().directory()) / "Assets";
  fs::create_directories(dir);
  // A 2x2-point ball at 3x: opaque centre, transparent corner.
  GraphicsContext::beginImageContext({2, 2}, false, 3);
  GraphicsContext::current()->setFillColor(cg::Rgba::black());
  GraphicsContext::current()->fillEllipse(Rect(0, 0, 2, 2));
  auto ball = GraphicsContext::imageFromCurrentContext();
  GraphicsContext::endImageContext();
  ns::Data png = ball->pngData();
  // The ball is 6 x 6 pixels. The "@3x" in the file name carries the scale, so the image read back
  // is again 2 x 2 points and not 6 x 6.
  std::ofstream(dir / "AddButton-Ball@3x.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  // Colours come in two spellings: a hex string, where F0, 3E and 0E are 240, 62 and 14, and a
  // dictionary of components with an alpha of its own.
  std::ofstream(dir / "Colors.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<plist version=\"1.0\"><dict>"
                                         "<key>PinTintColor</key><string>#F03E0E</string>"
                                         "<key>SelectedCellColor</key><dict><key>red</key><real>0.5</real>"
                                         "<key>green</key><real>0.5</real><key>blue</key><real>0.5</real>"
                                         "<key>alpha</key><real>0.25</real></dict>"
                                         "</dict></plist>\n";
  AssetCatalog::shared().setDirectory(dir.string());

  auto image = Image::named("AddButton-Ball");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (Size{2, 2}));
  EXPECT_EQ(image->scale(), 3);
  EXPECT_EQ(Image::named("Missing"), nullptr);
  auto pin = AssetCatalog::shared().color("PinTintColor");
  ASSERT_TRUE(pin);
  EXPECT_TRUE(pin->isEqual(*Color::withRGBA(240 / 255.0, 62 / 255.0, 14 / 255.0)));
  EXPECT_NEAR(AssetCatalog::shared().color("SelectedCellColor")->alpha(), 0.25, 1e-9);

  // A template takes the tint through its alpha.
  auto templated = image->withRenderingMode(ImageRenderingMode::AlwaysTemplate);
  cg::ImageContext ctx({2, 2}, false, 3);
  cg::Rgba tint{240 / 255.0, 62 / 255.0, 14 / 255.0, 1};
  templated->draw(ctx, Rect(0, 0, 2, 2), &tint);
  auto drawn = ctx.makeImage();
  EXPECT_EQ(drawn->pixel(3, 3), (cg::Pixel{240, 62, 14, 255}));
  // Edges keep the image's own coverage.
  EXPECT_NEAR(drawn->pixel(0, 0).a, image->bitmap()->pixel(0, 0).a, 1);
  // The circle's centre is (3, 3) and its radius 3 pixels. The corner pixel's nearest point to it,
  // (1, 1), is about 2.83 away, so the circle just touches that pixel and covers little of it.
  EXPECT_LT(drawn->pixel(0, 0).a, 64);

  auto pattern = colorWithPatternImage(image);
  EXPECT_EQ(std::dynamic_pointer_cast<const PatternColor>(pattern)->patternImage(), image);
  // A pattern's components are the average of its pixels, unpremultiplied
  // (opaque red beside blue at half coverage), each cut to eight bits.
  auto bitmap = std::make_shared<const cg::Image>(2, 1, std::vector<uint32_t>{0xFFFF0000u, 0x80000080u});
  auto halves = colorWithPatternImage(std::make_shared<Image>(bitmap));
  // The second pixel stores blue 128 at alpha 128, which unpremultiplied is 255. Blue is then (0 +
  // 255) / 2 = 127.5, cut to 127, and red likewise from (255 + 0) / 2. Alpha is (255 + 128) / 2 =
  // 191.5, cut to 191. Averaging the stored values would have given blue 64.
  EXPECT_EQ(halves->redComponent(), 127 / 255.0);
  EXPECT_EQ(halves->greenComponent(), 0.0);
  EXPECT_EQ(halves->blueComponent(), 127 / 255.0);
  EXPECT_EQ(halves->alpha(), 191 / 255.0);

  // Appearance defaults reach labels inside section headers only.
  Appearance::shared().addWhenContainedIn<Label, TableViewHeaderFooterView>(
      [](Label& label) { label.setTextColor(secondaryLabelColor()); });
  auto root = std::make_shared<ViewController>();
  show(root);
  auto header = std::make_shared<TableViewHeaderFooterView>();
  header->textLabel().setText("Folders");
  auto plainLabel = std::make_shared<Label>();
  root->view()->addSubview(header);
  root->view()->addSubview(plainLabel);
  EXPECT_TRUE(header->textLabel().textColor()->isEqual(*secondaryLabelColor()));
  EXPECT_TRUE(plainLabel->textColor()->isEqual(*Color::black()));
  AssetCatalog::shared().setDirectory({});
}

// An image is looked up by a name within a directory: without either there
// is none, even where the file name left over ("dir/.png", or the name
// taken from the root of the file system) is a picture.
TEST_F(SharingTest, AnAssetCatalogueWithoutADirectoryOrANameHasNoImage) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(device().directory()) / "Assets";
  fs::create_directories(dir);
  const ns::Data png = testing::smallPNG();
  // The file named just ".png" is what an empty name would lead to once the extension is added, so
  // a lookup that skipped the check on the name would find a real picture.
  for (const char* file : {".png", "Body.png"})
    std::ofstream(dir / file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  ASSERT_TRUE(AssetCatalog::imageInDirectory(dir.string(), "Body"));

  EXPECT_EQ(AssetCatalog::imageInDirectory(dir.string(), ""), nullptr);
  // The path has lost its leading slash. Joined to an empty directory with a slash between, it
  // would be the full path of Body.png again, a file that exists, so null shows that the empty
  // directory itself is refused.
  EXPECT_EQ(AssetCatalog::imageInDirectory("", (dir.relative_path() / "Body").string()), nullptr);
}

TEST_F(SharingTest, LabelsSizeToTheirText) {
  Label label;
  label.setFont(Font::systemFont(17));
  label.setText("Short");
  // Zero does not limit a single line: the size is that of the whole text, so the longer text
  // comes out wider at the same height.
  Size one = label.sizeThatFits({0, 0});
  label.setText("A much longer line of text than that");
  Size longer = label.sizeThatFits({0, 0});
  EXPECT_GT(longer.width, one.width);
  EXPECT_EQ(longer.height, one.height);
  // Zero lines means no limit, so at half its width the text has to wrap onto at least two lines.
  label.setNumberOfLines(0);
  Size wrapped = label.sizeThatFits({longer.width / 2, 0});
  EXPECT_LE(wrapped.width, std::ceil(longer.width / 2));
  EXPECT_GE(wrapped.height, one.height * 2);
  label.sizeToFit();
  // The fitted size must be a fixed point: measuring again within it gives the same size, so a
  // second sizeToFit would not shrink or rewrap the label.
  EXPECT_EQ(label.bounds().size, label.sizeThatFits(label.bounds().size));
}

}  // namespace
}  // namespace ui
