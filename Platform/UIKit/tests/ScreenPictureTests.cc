// The screen as a picture: sizes, how views compose, what the kinds of
// views draw, windows above windows and the keyboard, read back pixel by
// pixel at places the frames fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/DatePicker.h"
#include "Platform/UIKit/DecodedPictures.h"
#include "Platform/UIKit/GraphicsContext.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/LayerAnimation.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/BarButtonItem.h"
#include "Platform/UIKit/NavigationBar.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/ProgressViews.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/Switch.h"
#include "Platform/UIKit/TableViewController.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using cg::Pixel;
using cg::testing::darkPixels;
using cg::testing::pixelAt;

class ScreenPictureTest : public testing::InterfaceTest {
 protected:
  // A key window filled white with `views` in it.
  std::shared_ptr<Window> showViews(const std::vector<std::shared_ptr<View>>& views) {
    // A call replaces the fixture's hold on the window before, so a test may call this in a loop
    // and start from a new window each time.
    window_ = std::make_shared<Window>();
    window_->setBackgroundColor(Color::white());
    // Views are stacked in list order, the last on top; the blending test counts on its blue view
    // lying over the red box.
    for (const auto& v : views) window_->addSubview(v);
    window_->makeKeyAndVisible();
    return window_;
  }
  static std::shared_ptr<View> box(const Rect& frame, ColorPtr color) {
    auto v = View::make(frame);
    v->setBackgroundColor(std::move(color));
    return v;
  }
};

// Each colour channel may be off by 3, and alpha is not compared. Half of 255 is 127.5, so a blend
// may round to 127 or 128 and still match 128.
void expectNear(Pixel actual, Pixel expected, const char* what) {
  EXPECT_NEAR(actual.r, expected.r, 3) << what;
  EXPECT_NEAR(actual.g, expected.g, 3) << what;
  EXPECT_NEAR(actual.b, expected.b, 3) << what;
}

// A place of the picture and the colour it must have there.
struct Spot {
  double x, y;
  Pixel colour;
  const char* what;
};

void expectSpots(const cg::Image& picture, std::initializer_list<Spot> spots) {
  for (const Spot& s : spots) expectNear(pixelAt(picture, s.x, s.y), s.colour, s.what);
}

TEST_F(ScreenPictureTest, HasTheSizeAndScaleOfTheDevicesScreen) {
  struct Case {
    ns::UserInterfaceIdiom idiom;
    ns::DeviceOrientation orientation;
    int width, height;
    double scale;
  } cases[] = {
      {ns::UserInterfaceIdiom::Phone, ns::DeviceOrientation::Portrait, 1170, 2532, 3},
      {ns::UserInterfaceIdiom::Pad, ns::DeviceOrientation::Portrait, 1640, 2360, 2},
      {ns::UserInterfaceIdiom::Phone, ns::DeviceOrientation::LandscapeLeft, 2532, 1170, 3},
  };
  // The sizes are points times scale: 390 x 844 at 3 gives 1170 x 2532, and 820 x 1180 at 2 gives
  // 1640 x 2360. The landscape case swaps width and height.
  for (const auto& c : cases) {
    ns::DeviceFacts facts = ns::Device::current().facts();
    facts.idiom = c.idiom;
    facts.orientation = c.orientation;
    ns::Device::current().setFacts(facts);
    auto picture = ScreenPicture::capture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelWidth(), c.width);
    EXPECT_EQ(picture->pixelHeight(), c.height);
    EXPECT_EQ(picture->scale(), c.scale);
    EXPECT_TRUE(picture->isOpaque());
  }
}

TEST_F(ScreenPictureTest, ViewsComposeAsLayers) {
  // Half transparent red with an opaque blue child: one layer, so where
  // the child lies it is blue at half over white, not blue over pink.
  auto faded = box(Rect(10, 100, 40, 40), Color::red());
  faded->setAlpha(0.5);
  // The child's frame is in its parent's coordinates: on the screen it covers 30 to 70 across and
  // 120 to 160 down, so (40, 130) lies in both. One layer at half over white gives (128, 128, 255)
  // there; fading each view by itself would give about (128, 64, 191).
  faded->addSubview(box(Rect(20, 20, 40, 40), Color::blue()));
  // Rounded and clipping: its corner shows what lies behind.
  auto rounded = box(Rect(100, 100, 60, 60), Color::withRGBA(0, 1, 0));
  rounded->layer().setCornerRadius(20);
  rounded->setClipsToBounds(true);
  // The child fills the whole box, so an unclipped corner would be black at (101, 101). That point
  // is 19 points left of and above the arc's centre (120, 120), about 27 away and so outside the
  // radius of 20.
  rounded->addSubview(box(Rect(0, 0, 60, 60), Color::black()));
  auto bordered = box(Rect(200, 100, 60, 60), nullptr);
  // The border lies inside the frame, from x 200 to 204 on the left, so 201 hits it and 230 shows
  // the white behind the unfilled box.
  bordered->layer().setBorderWidth(4);
  bordered->layer().setBorderColor(Color::blue());
  auto shadowed = box(Rect(300, 100, 40, 40), Color::white());
  shadowed->layer().setShadowColor(Color::black());
  shadowed->layer().setShadowOpacity(1);
  shadowed->layer().setShadowRadius(0);
  // The shadow is the box's shape moved 10 down, covering y 110 to 150. The box hides it down to
  // 140, so y 145 is in the strip that shows, sharp because the radius is 0.
  shadowed->layer().setShadowOffset({0, 10});
  auto hidden = box(Rect(10, 300, 40, 40), Color::red());
  hidden->setHidden(true);
  auto turned = box(Rect(100, 300, 40, 10), Color::black());
  // The turn is about the centre (120, 305), so the bar covers x 115 to 125 and y 285 to 325. Of
  // the two places sampled, (120, 292) is black only when turned and (135, 305) only when not.
  turned->setTransform(AffineTransform::rotation(std::acos(-1.0) / 2));  // now 10 wide, 40 high
  showViews({faded, rounded, bordered, shadowed, hidden, turned});

  expectSpots(*ScreenPicture::capture(), {
      {12, 102, {255, 128, 128, 255}, "red at half"},
      {40, 130, {128, 128, 255, 255}, "the child composed with its parent"},
      {101, 101, {255, 255, 255, 255}, "a clipped corner"},
      {130, 130, {0, 0, 0, 255}, "the child inside the clip"},
      {201, 130, {0, 0, 255, 255}, "the border"},
      {230, 130, {255, 255, 255, 255}, "inside the border"},
      {320, 145, {0, 0, 0, 255}, "the shadow below"},
      {20, 320, {255, 255, 255, 255}, "a hidden view"},
      {120, 292, {0, 0, 0, 255}, "turned upright"},
      {135, 305, {255, 255, 255, 255}, "beside the turned view"},
  });
}

// Draws itself blue, multiplied with what lies under it.
class MultipliedBlue : public View {
 public:
  using View::View;
  void drawRect(const Rect& rect) override {
    cg::ImageContext& context = *GraphicsContext::current();
    // Blue multiplied with red is black, since no channel is non-zero in both. Drawn first into an
    // empty layer of its own, the view would have no red to multiply with and would come out blue.
    context.setBlendMode(cg::BlendMode::Multiply);
    context.setFillColor(cg::Rgba{0, 0, 1, 1});
    context.fillRect(rect);
  }
};

// A shadow that cannot show (no opacity, a clear colour or none) changes
// nothing of how a view is drawn: what it draws still blends with what
// lies under it on the screen.
TEST_F(ScreenPictureTest, AShadowThatCannotShowChangesNothingDrawn) {
  struct Case {
    const char* what;
    ColorPtr colour;
    double opacity;
  };
  // Each case lacks a visible colour, an opacity or both, so either lack alone must be enough to
  // leave the drawing untouched.
  for (const Case& c : {Case{"no shadow", nullptr, 0}, Case{"no opacity", Color::black(), 0},
                        Case{"a clear colour", Color::clear(), 1}, Case{"no colour", nullptr, 1}}) {
    SCOPED_TRACE(c.what);
    auto blue = std::make_shared<MultipliedBlue>(Rect(100, 100, 40, 40));
    blue->layer().setShadowColor(c.colour);
    blue->layer().setShadowOpacity(c.opacity);
    showViews({box(Rect(100, 100, 40, 40), Color::red()), blue});
    expectSpots(*ScreenPicture::capture(), {{120, 120, {0, 0, 0, 255}, "blue multiplied with red"}});
  }
}

// The shadow's blur is twice the layer's radius: a shadow of radius 4 still
// darkens the screen 2 points past its edge, and nothing 10 points past.
TEST_F(ScreenPictureTest, ALayersShadowIsBlurredByItsRadius) {
  auto shadowed = box(Rect(300, 100, 40, 40), Color::white());
  shadowed->layer().setShadowColor(Color::black());
  shadowed->layer().setShadowOpacity(1);
  shadowed->layer().setShadowRadius(4);
  shadowed->layer().setShadowOffset({0, 10});
  showViews({shadowed});
  auto picture = ScreenPicture::capture();
  // The box ends at y 140 and its shadow, moved 10 down, at 150, so y 152 is 2 points past the
  // edge and y 160 is 10 past.
  const Pixel past = pixelAt(*picture, 320, 152);
  EXPECT_LT(past.r, 230) << "2 points past the shadow's edge";
  EXPECT_GT(past.r, 25) << "2 points past the shadow's edge";
  expectSpots(*picture, {{320, 160, {255, 255, 255, 255}, "10 points past the shadow's edge"}});
}

TEST_F(ScreenPictureTest, ALayersRunningTurnIsDrawnAtThePicturesTimeAndSaysSo) {
  // 40 wide and 10 high; a quarter turn stands it upright.
  auto bar = box(Rect(100, 300, 40, 10), Color::black());
  auto still = box(Rect(10, 10, 40, 10), Color::black());
  showViews({bar, still});
  // From 0 to pi in one second: at 0.5 seconds the angle is a quarter turn, and the bar stands
  // upright about its centre (120, 305), covering y 285 to 325.
  Animation turn = Animation::basic("transform.rotation.z", 0.0, std::acos(-1.0));
  turn.duration = 1;
  bar->layer().animations().add(turn, "turn");
  ns::Clock::advance(0.5);
  // Called for its effect, not its answer: what earlier pictures reported is taken away, so the
  // next answer belongs to the capture in between.
  takeMotionShown();
  expectSpots(*ScreenPicture::capture(), {
      {120, 292, {0, 0, 0, 255}, "upright half way through"},
      {135, 305, {255, 255, 255, 255}, "beside it half way through"},
  });
  EXPECT_TRUE(takeMotionShown()) << "the next picture shows the turn further on";

  // That makes 1.5 seconds in all, past the duration of 1. The finished turn leaves nothing
  // behind, and the bar lies along its own frame again.
  ns::Clock::advance(1);
  expectSpots(*ScreenPicture::capture(), {
      {135, 305, {0, 0, 0, 255}, "lying again once the turn is over"},
      {120, 292, {255, 255, 255, 255}, "above it once the turn is over"},
  });
  EXPECT_FALSE(takeMotionShown()) << "a still screen is drawn once";

  // The other name of the same turn, kept at its end.
  Animation kept = Animation::basic("transform.rotation", 0.0, std::acos(-1.0) / 2);
  kept.duration = 1;
  // Both settings are needed to hold the end: the animation stays after it completes, and filling
  // forwards keeps its last value in force. At 2 seconds the bar is still at pi / 2.
  kept.removedOnCompletion = false;
  kept.fillMode = FillMode::Forwards;
  bar->layer().animations().add(kept, "turn");
  ns::Clock::advance(2);
  expectSpots(*ScreenPicture::capture(), {{120, 292, {0, 0, 0, 255}, "kept upright at its end"}});
  // Held at its end, the turn no longer changes, so no further picture is called for although the
  // animation is still attached.
  EXPECT_FALSE(takeMotionShown());
}

TEST_F(ScreenPictureTest, LabelsButtonsAndImagesDrawWhatTheyShow) {
  auto label = std::make_shared<Label>(Rect(20, 100, 200, 60));
  label->setText("MMMM");
  label->setFont(Font::systemFont(20));
  // A system button takes the tint of where it stands, whenever it was titled.
  auto button = Button::withType(ButtonType::System);
  button->setTitle("WWWW");
  button->setFrame(Rect(20, 200, 200, 44));
  auto tinted = View::make(Rect(0, 0, 390, 300));
  tinted->setTintColor(Color::withRGBA(1, 0, 0));
  tinted->addSubview(button);
  // A template image in the image view's tint.
  auto mask = cg::Image::filled(10, 10, cg::Rgba::black(), 1);
  auto image = std::make_shared<ImageView>(Image::withBitmap(mask)->withRenderingMode(ImageRenderingMode::AlwaysTemplate));
  image->setFrame(Rect(300, 100, 40, 20));
  // The 10 x 10 image grows by the smaller of 40 / 10 and 20 / 10, so by 2, and covers x 310 to
  // 330: 320 is inside it and 302 in the empty margin.
  image->setContentMode(ContentMode::ScaleAspectFit);  // 20 x 20 in the middle
  image->setTintColor(Color::withRGBA(0, 1, 0));
  showViews({label, tinted, image});

  auto picture = ScreenPicture::capture();
  EXPECT_GT(darkPixels(*picture, Rect(20, 110, 100, 40)), 100);
  // One line, centred: the top and bottom of the label stay white.
  EXPECT_EQ(darkPixels(*picture, Rect(20, 100, 200, 12)), 0);
  EXPECT_EQ(darkPixels(*picture, Rect(20, 148, 200, 12)), 0);
  int red = 0;
  // Where the letters fall depends on the font, so the middle of the button is scanned in
  // half-point steps and reddish pixels are counted; the loose limits let partly covered edge
  // pixels in.
  for (double x = 20; x < 220; x += 0.5) {
    Pixel p = pixelAt(*picture, x, 222);
    if (p.r > 200 && p.g < 80 && p.b < 80) ++red;
  }
  EXPECT_GT(red, 10) << "the title in the inherited tint";
  expectNear(pixelAt(*picture, 320, 110), {0, 255, 0, 255}, "the tinted image");
  expectNear(pixelAt(*picture, 302, 110), {255, 255, 255, 255}, "beside the fitted image");
}

class Rows : public TableViewController {
 public:
  int numberOfRows(TableView&, int) override { return 3; }
  std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath& path) override {
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
    cell->textLabel().setText("Row " + std::to_string(path.row));
    return cell;
  }
  bool canMoveRow(TableView&, const IndexPath&) override { return true; }
  std::optional<std::vector<std::shared_ptr<TableViewRowAction>>> editActionsForRow(TableView&,
                                                                                    const IndexPath&) override {
    auto more = TableViewRowAction::make(TableViewRowActionStyle::Normal, "More", nullptr);
    more->setBackgroundColor(Color::withRGBA(0, 0, 1));
    // The list runs from left to right: the last action, "More" in blue, ends at the row's right
    // edge, with "Delete" to its left.
    return std::vector<std::shared_ptr<TableViewRowAction>>{
        TableViewRowAction::make(TableViewRowActionStyle::Destructive, "Delete", nullptr), more};
  }
};

TEST_F(ScreenPictureTest, TablesShowSelectionEditingAndSwipedRows) {
  auto rows = std::make_shared<Rows>();
  auto nav = std::make_shared<NavigationController>(rows);
  rows->setTitle("Rows");
  show(nav);
  // The rows start under the bar: 47 + 44 points down, 44 points each.
  const double top = 91;
  rows->tableView().selectRow(IndexPath{0, 1}, false, TableViewScrollPosition::None);
  auto picture = ScreenPicture::capture();
  expectNear(pixelAt(*picture, 200, top + 44 + 4), {209, 209, 214, 255}, "the selected row");
  expectNear(pixelAt(*picture, 200, top + 4), {255, 255, 255, 255}, "a row not selected");
  // The bottom pixel row of the first row.
  Pixel separator = pixelAt(*picture, 200, top + 44 - 0.75);
  EXPECT_LT(separator.r, 250) << "the line between rows";
  EXPECT_EQ(pixelAt(*picture, 5, top + 44 - 0.75), (Pixel{255, 255, 255, 255})) << "separators start inset";

  rows->setEditing(true, false);
  rows->tableView().revealRowActions(IndexPath{0, 2});  // editing closes it: not shown
  rows->tableView().setEditing(true, false);
  picture = ScreenPicture::capture();
  // Rows are 44 high with their middle at 22; at 15 the sample meets the red of the control and
  // not the minus.
  expectNear(pixelAt(*picture, 19, top + 15), {255, 59, 48, 255}, "the delete control, above its minus");
  Pixel grip = pixelAt(*picture, 390 - 21, top + 22);
  EXPECT_LT(grip.r, 200) << "the reorder control";

  rows->setEditing(false, false);
  rows->tableView().revealRowActions(IndexPath{0, 2});
  picture = ScreenPicture::capture();
  expectNear(pixelAt(*picture, 389, top + 88 + 22), {0, 0, 255, 255}, "the last action at the end");
  // "Delete" stands before "More": red somewhere left of the blue.
  int red = 0;
  for (double x = 200; x < 389; x += 1) {
    // Row 2 spans y 179 to 223. Four points below its top is above the words in the buttons, and
    // the exact match counts the plain red of "Delete" alone.
    Pixel p = pixelAt(*picture, x, top + 88 + 4);
    if (p.r == 255 && p.g == 59 && p.b == 48) ++red;
  }
  EXPECT_GT(red, 40);
  rows->tableView().userSelectRow(IndexPath{0, 0});  // a tap closes it
  picture = ScreenPicture::capture();
  expectNear(pixelAt(*picture, 389, top + 88 + 22), {255, 255, 255, 255}, "closed again");
}

TEST_F(ScreenPictureTest, NavigationBarsReachUnderTheStatusBarWithTheTitleCentred) {
  auto root = std::make_shared<ViewController>();
  root->setTitle("IIIIIIII");
  auto nav = std::make_shared<NavigationController>(root);
  nav->navigationBar().setBarTintColor(Color::withRGBA(0, 0, 1));
  show(nav);
  auto picture = ScreenPicture::capture();
  // The bar's own 44 points lie from y 47 to 91: y 5 is under the status bar, 80 in the bar and
  // 100 in the content.
  expectNear(pixelAt(*picture, 5, 5), {0, 0, 255, 255}, "the bar's colour under the status bar");
  expectNear(pixelAt(*picture, 5, 80), {0, 0, 255, 255}, "the bar");
  // The strip from 175 to 215 lies around 195, the middle of a screen 390 points wide.
  EXPECT_GT(darkPixels(*picture, Rect(175, 60, 40, 20)), 20) << "the title, dark on the bar";
  // The bar left of the title holds no dark pixels, so the count above found letters and not the
  // blue itself.
  EXPECT_EQ(darkPixels(*picture, Rect(20, 60, 100, 20)), 0);
  expectNear(pixelAt(*picture, 5, 100), {255, 255, 255, 255}, "the content below the bar");
}

// The Trash and Action items are drawn as a phone draws them, a bin and a
// box with a rising arrow in the tint, each a glyph's width, not a word.
TEST_F(ScreenPictureTest, TrashAndActionItemsAreGlyphs) {
  auto root = std::make_shared<ViewController>();
  auto trash = BarButtonItem::withSystemItem(BarButtonSystemItem::Trash, nullptr);
  auto action = BarButtonItem::withSystemItem(BarButtonSystemItem::Action, nullptr);
  root->navigationItem().setRightBarButtonItems({action, trash});
  auto nav = std::make_shared<NavigationController>(root);
  nav->navigationBar().setBarTintColor(Color::white());
  nav->navigationBar().setTintColor(Color::black());
  show(nav);
  auto picture = ScreenPicture::capture();
  double left = 1e9;
  for (const auto& item : {trash, action}) {
    auto view = item->view();  // where the bar draws it
    Rect shown = view->convertRectTo(view->bounds(), nullptr);
    EXPECT_GT(shown.width(), 15);
    EXPECT_LE(shown.width(), 24);
    EXPECT_GT(darkPixels(*picture, shown), 60) << "the glyph";
    left = std::min(left, shown.minX());
  }
  // This strip is 55 points wide and ends 5 points before the leftmost glyph, where a word would
  // have reached.
  EXPECT_EQ(darkPixels(*picture, Rect(left - 60, 50, 55, 40)), 0) << "no word beside them";

  // Given a title, a system item shows it as a word; a titled item and an
  // empty one are never glyphs.
  auto renamed = BarButtonItem::withSystemItem(BarButtonSystemItem::Trash, nullptr);
  renamed->setTitle("Empty Bin");
  auto edit = BarButtonItem::withTitle("Edit", BarButtonItemStyle::Plain, nullptr);
  auto blank = BarButtonItem::withTitle("", BarButtonItemStyle::Plain, nullptr);
  root->navigationItem().setLeftBarButtonItems({blank, edit, renamed});
  nav->view()->layoutIfNeeded();
  picture = ScreenPicture::capture();
  for (const auto& item : {renamed, edit}) {
    auto view = item->view();
    ASSERT_TRUE(view);
    EXPECT_GT(view->bounds().width(), 28) << item->title() << ": a word";
  }
  // The bar may give the empty item no view at all, which counts as width 0 here.
  EXPECT_LT(blank->view() ? blank->view()->bounds().width() : 0, 15) << "nothing to draw";
}

TEST_F(ScreenPictureTest, ControlsShowTheirState) {
  auto on = std::make_shared<Switch>();
  on->setFrame(Rect(20, 100, 51, 31));
  on->setOn(true);
  auto off = std::make_shared<Switch>();
  off->setFrame(Rect(100, 100, 51, 31));
  auto progress = std::make_shared<ProgressView>();
  progress->setFrame(Rect(20, 200, 200, 4));
  // The bar is 200 points long from x 20, so at half it is red up to x 120 and blue beyond; 60 and
  // 180 sample the two halves.
  progress->setProgress(0.5);
  progress->setProgressTintColor(Color::withRGBA(1, 0, 0));
  progress->setTrackTintColor(Color::withRGBA(0, 0, 1));
  auto picker = std::make_shared<DatePicker>();
  picker->setFrame(Rect(20, 300, 350, 200));
  // Time zone, locale and date are all fixed, so the wheels show the same words whatever the
  // machine running the test is set to.
  picker->setTimeZoneName("UTC");
  picker->setLocaleIdentifier("en_US");
  picker->setDate(ns::Date(800000000.0));
  showViews({on, off, progress, picker});
  auto picture = ScreenPicture::capture();
  // y 115.5 is the middle of a switch 31 high that starts at 100. The frames end at x 71 and 151,
  // so 60 and 142 both lie near the right end, where the knob covers the track when on and leaves
  // it bare when off.
  expectSpots(*picture, {
      {28, 115.5, {52, 199, 89, 255}, "on: the track, the knob on the right"},
      {60, 115.5, {255, 255, 255, 255}, "on: the knob"},
      {142, 115.5, {234, 234, 235, 255}, "off: the pale track, the knob on the left"},
      {60, 202, {255, 0, 0, 255}, "the part done"},
      {180, 202, {0, 0, 255, 255}, "the part to go"},
  });
  // The picked date stands in the band in the middle, darkest.
  EXPECT_GT(darkPixels(*picture, Rect(30, 384, 330, 32)), 300);
  // The picker spans y 300 to 500 with its middle at 400. The picked band is sampled from 384 to
  // 416, while 350 to 380 lies above it, among the neighbours.
  EXPECT_EQ(darkPixels(*picture, Rect(30, 350, 330, 30), 60), 0) << "the neighbours are faded";
}

TEST_F(ScreenPictureTest, RichTextDrawsParagraphStylesAndAttachments) {
  auto centred = std::make_shared<ParagraphStyle>();
  centred->setAlignment(TextAlignment::Center);
  // The style covers the first paragraph with its newline but not the attachment after it, which
  // therefore starts at the left.
  ns::AttributedString text("IIII\n", {{ns::kParagraphStyleAttributeName,
                                          ns::AttributeValue(std::shared_ptr<const ParagraphStyle>(centred))}});
  auto red = cg::Image::filled(30, 30, cg::Rgba{1, 0, 0, 1}, 1);
  text.append(ns::AttributedString(
      std::u16string(1, ns::kAttachmentCharacter),
      {{ns::kAttachmentAttributeName, ns::AttributeValue(TextAttachment::withPNG(red->pngData()))}}));
  auto view = std::make_shared<TextView>(Rect(0, 100, 390, 300));
  view->setAttributedText(text);
  showViews({view});
  // One sample is taken per point, and the red must be exact: a 30 x 30 picture at scale 1 gives
  // about 900 hits.
  auto redPixels = [](const cg::Image& picture) {
    int red = 0;
    for (double y = 120; y < 200; y += 1)
      for (double x = 0; x < 60; x += 1) {
        Pixel p = pixelAt(picture, x, y);
        if (p.r == 255 && p.g == 0 && p.b == 0) ++red;
      }
    return red;
  };
  // The text view's picture is decoded aside: an empty frame meanwhile,
  // the picture once it is there, decoded once.
  auto& pictures = DecodedPictures::shared();
  // The counter belongs to a shared object, so the test compares against its present value rather
  // than zero.
  const uint64_t before = pictures.setAside();
  auto picture = ScreenPicture::capture();
  EXPECT_EQ(redPixels(*picture), 0);
  EXPECT_EQ(pictures.setAside(), before + 1);
  // Without this wait the second capture could come before the decoding is done and show the empty
  // frame again.
  pictures.awaitAside();
  picture = ScreenPicture::capture();
  EXPECT_EQ(pictures.setAside(), before + 1);
  // The centred line: dark in the middle, nothing on the left.
  EXPECT_GT(darkPixels(*picture, Rect(170, 105, 50, 25)), 30);
  EXPECT_EQ(darkPixels(*picture, Rect(0, 105, 150, 25)), 0);
  // The image on the next line, at the text's start (inset 5), its own size.
  EXPECT_NEAR(redPixels(*picture), 30 * 30, 90);
}

// It gives a type name and a text but no drawing of its own, so the picture has nothing to draw it
// by.
class Mystery : public View {
 public:
  using View::View;
  std::string typeName() const override { return "Mystery"; }
  std::string screenText() const override { return "a mystery"; }
};

TEST_F(ScreenPictureTest, AViewItCannotDrawIsOutlinedNotLeftOut) {
  showViews({std::make_shared<Mystery>(Rect(50, 200, 200, 40))});
  auto picture = ScreenPicture::capture();
  // x 50.2 falls in the first column of pixels of the frame, on the outline: much red and little
  // blue, where plain white would give 255 for both.
  Pixel edge = pixelAt(*picture, 50.2, 220);
  EXPECT_GT(edge.r, 150);
  EXPECT_LT(edge.b, 60);
  Pixel inside = pixelAt(*picture, 55, 204);
  EXPECT_NE(inside, (Pixel{255, 255, 255, 255})) << "a tinted fill marks the area";
}

TEST_F(ScreenPictureTest, WindowsAboveTheKeyWindowAndTheKeyboardShow) {
  auto field = std::make_shared<TextField>(Rect(20, 100, 300, 30));
  showViews({field});
  auto above = std::make_shared<Window>();
  above->setWindowLevel(kWindowLevelAlert);
  above->setBackgroundColor(Color::withWhite(0, 0.5));
  above->addSubview(box(Rect(100, 400, 50, 50), Color::withRGBA(0, 1, 0)));
  above->makeKeyAndVisible();
  // The field stands in the window below, yet its keyboard shows over the dimming window: the
  // bottom of the screen has the keyboard's own colour, not a darkened one.
  field->becomeFirstResponder();

  auto picture = ScreenPicture::capture();
  expectNear(pixelAt(*picture, 5, 5), {128, 128, 128, 255}, "white dimmed by the window above");
  expectNear(pixelAt(*picture, 120, 420), {0, 255, 0, 255}, "the window above");
  expectNear(pixelAt(*picture, 200, 843), {209, 212, 217, 255}, "the keyboard");
  // The keyboard is 291 of the 844 points high, so its top is at y 553, and y 552 still shows the
  // dimmed white.
  expectNear(pixelAt(*picture, 200, 844 - 291 - 1), {128, 128, 128, 255}, "above the keyboard");
  field->resignFirstResponder();
  picture = ScreenPicture::capture();
  expectNear(pixelAt(*picture, 200, 843), {128, 128, 128, 255}, "no keyboard");
}

TEST_F(ScreenPictureTest, OneViewAloneIsItsBoundsOnATransparentGround) {
  auto panel = box(Rect(100, 100, 40, 20), Color::blue());
  panel->layer().setCornerRadius(10);
  // The panel is in no window: it is drawn alone, and its bounds of 40 x 20 at scale 2 give 80 x
  // 40 pixels. Its place at (100, 100) plays no part.
  auto picture = ScreenPicture::capture(*panel, 2);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixelWidth(), 80);
  EXPECT_EQ(picture->pixelHeight(), 40);
  // Here the coordinates are pixels, so (40, 20) is the middle. The radius of 10 is half the
  // height, which makes the ends half circles and leaves (0, 0) clear.
  EXPECT_EQ(picture->pixel(40, 20), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(picture->pixel(0, 0).a, 0) << "outside the rounded corner";
}

TEST_F(ScreenPictureTest, WritesAPNGWholeOrReportsWhy) {
  showViews({box(Rect(0, 0, 10, 10), Color::black())});
  std::string dir = ns::Device::current().directory();
  std::string path = dir + "/screen.png";
  ns::Error error;
  ASSERT_TRUE(ScreenPicture::writePNG(path, &error)) << error.localizedDescription();
  auto back = cg::Image::fromFile(path);
  ASSERT_TRUE(back);
  // The file holds pixels, not points: 390 x 3 = 1170. The 10-point box is 30 pixels wide, so
  // pixel (1, 1) lies inside it.
  EXPECT_EQ(back->pixelWidth(), 1170);
  EXPECT_EQ(back->pixel(1, 1), (Pixel{0, 0, 0, 255}));
  // A missing directory makes the write fail with the error filled in; it is not created on the
  // way.
  EXPECT_FALSE(ScreenPicture::writePNG(dir + "/no such directory/screen.png", &error));
  EXPECT_FALSE(error.domain().empty());
  EXPECT_FALSE(std::filesystem::exists(dir + "/no such directory"));
}

}  // namespace
}  // namespace ui
