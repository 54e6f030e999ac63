// The pictures of texts as they are drawn: decoded once into the size
// drawn and kept while their attachment lives, within the bytes of pixels
// held (those drawn longest ago let go first); a damaged one is said to
// be, and a picture not shown says why within its frame.
#include "Platform/UIKit/DecodedPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Dispatch/detail/ThreadPool.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/TextLayout.h"
#include "Platform/Graphics/testing/LargePictures.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using DecodedPicturesTest = testing::InterfaceTest;

std::shared_ptr<const TextAttachment> filled(int width, int height, cg::Rgba colour) {
  return TextAttachment::withPNG(cg::Image::filled(width, height, colour)->pngData());
}

TEST_F(DecodedPicturesTest, APictureIsDecodedOnceAndADamagedOneIsSaidToBe) {
  auto& pictures = DecodedPictures::shared();
  auto red = filled(30, 20, cg::Rgba{1, 0, 0, 1});
  const DecodedPictures::Picture decoded = pictures.picture(red, Size{30, 20}, 2, false);
  ASSERT_TRUE(decoded.image);
  EXPECT_EQ(decoded.refusal, "");
  EXPECT_FALSE(decoded.pending);
  EXPECT_EQ(decoded.image->bitmap()->pixelWidth(), 30);  // no more pixels than it has
  EXPECT_EQ(pictures.picture(red, Size{30, 20}, 2, false).image, decoded.image);

  ns::Data cut = cg::Image::filled(30, 20, cg::Rgba{1, 0, 0, 1})->pngData();
  cut.resize(cut.size() - 12);
  const DecodedPictures::Picture damaged = pictures.picture(TextAttachment::withPNG(cut), Size{30, 20}, 1, false);
  EXPECT_FALSE(damaged.image);
  EXPECT_EQ(damaged.refusal, "a damaged picture");
}

// A box is decoded into the whole pixels it covers at its scale (a
// rounding error of arithmetic adds none, a box too small for one still
// has one), here or aside, and boxes of the same pixels share one decoding.
TEST_F(DecodedPicturesTest, ABoxIsDecodedIntoTheWholePixelsItCovers) {
  auto& pictures = DecodedPictures::shared();
  auto wide = filled(40, 20, cg::Rgba{1, 0, 0, 1});
  auto wideAside = filled(40, 20, cg::Rgba{1, 0, 0, 1});
  struct Case {
    Size points;
    double scale;
    int width, height;
  };
  for (const Case& c : {Case{{10, 5}, 2, 20, 10}, Case{{7.2, 3.6}, 1, 8, 4},
                        Case{{10.0000005, 5.0000005}, 1, 10, 5}, Case{{0, 0}, 1, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.points.width << " x " << c.points.height << " at " << c.scale);
    const auto decoded = pictures.picture(wide, c.points, c.scale, false).image;
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bitmap()->pixelWidth(), c.width);
    EXPECT_EQ(decoded->bitmap()->pixelHeight(), c.height);

    ASSERT_TRUE(pictures.picture(wideAside, c.points, c.scale, true).pending);
    pictures.awaitAside();
    const auto decodedAside = pictures.picture(wideAside, c.points, c.scale, true).image;
    ASSERT_TRUE(decodedAside);
    EXPECT_EQ(decodedAside->bitmap()->pixelWidth(), c.width);
    EXPECT_EQ(decodedAside->bitmap()->pixelHeight(), c.height);
  }
  EXPECT_EQ(pictures.picture(wide, Size{0, 0}, 1, false).image.get(),
            pictures.picture(wide, Size{0.5, 0.5}, 1, false).image.get());
  EXPECT_EQ(pictures.picture(wide, Size{10, 5}, 2, false).image.get(),
            pictures.picture(wide, Size{20, 10}, 1, false).image.get());

  const DecodedPictures::Picture none = pictures.picture(nullptr, Size{10, 10}, 1, false);
  EXPECT_FALSE(none.image);
  EXPECT_EQ(none.refusal, "no picture");
}

TEST_F(DecodedPicturesTest, APictureIsLetGoWithItsAttachment) {
  auto& pictures = DecodedPictures::shared();
  std::weak_ptr<const Image> held;
  {
    auto gone = filled(30, 20, cg::Rgba{1, 0, 0, 1});
    held = pictures.picture(gone, Size{30, 20}, 1, false).image;
    ASSERT_FALSE(held.expired());
  }
  // The next picture decoded finds its attachment gone.
  auto other = filled(10, 10, cg::Rgba{0, 0, 1, 1});
  ASSERT_TRUE(pictures.picture(other, Size{10, 10}, 1, false).image);
  EXPECT_TRUE(held.expired());
}

// The memory of an attachment let go may be handed to the next one made;
// here it is for certain, the new attachment made in the very place of
// the old one, under an owner of its own. The new one has a picture of its
// own, decoded anew (the old one's is not drawn meanwhile), and the bytes
// the old one held no longer count among those held.
TEST_F(DecodedPicturesTest, AnAttachmentMadeWhereOneLetGoLayHasAPictureOfItsOwn) {
  auto& pictures = DecodedPictures::shared();
  const Size half{8192, 4096};
  std::optional<TextAttachment> place;
  place.emplace(cg::testing::plainPicture(8192, 4096, cg::Rgba{1, 0, 0, 1}), kPNGFileType);
  {
    // 128 MB (of 2^20 bytes): half the bytes held.
    const std::shared_ptr<const TextAttachment> red(std::make_shared<int>(), &*place);
    ASSERT_TRUE(pictures.picture(red, half, 1, false).image);
  }
  place.emplace(cg::Image::filled(30, 20, cg::Rgba{0, 0, 1, 1})->pngData(), kPNGFileType);
  std::shared_ptr<const TextAttachment> blue(std::make_shared<int>(), &*place);
  const DecodedPictures::Picture asked = pictures.picture(blue, half, 1, true);
  EXPECT_TRUE(asked.pending);
  EXPECT_FALSE(asked.image) << "the picture of the attachment let go, drawn for the new one";
  pictures.awaitAside();
  std::weak_ptr<const Image> blueHeld;
  {
    const ImagePtr shown = pictures.picture(blue, half, 1, true).image;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->bitmap()->pixelWidth(), 30);
    EXPECT_EQ(shown->bitmap()->pixel(15, 10), (cg::Pixel{0, 0, 255, 255}));
    blueHeld = shown;
  }

  // Another half: with the small blue one, all fits.
  auto green = TextAttachment::withPNG(cg::testing::plainPicture(8192, 4096, cg::Rgba{0, 1, 0, 1}));
  ASSERT_TRUE(pictures.picture(green, half, 1, false).image);
  EXPECT_FALSE(blueHeld.expired()) << "let go past bytes still counted for the attachment let go";

  // Their attachments gone, the next picture decoded lets go of their
  // pixels, for the tests that follow.
  blue.reset();
  green.reset();
  ASSERT_TRUE(pictures.picture(filled(1, 1, cg::Rgba{0, 0, 1, 1}), Size{1, 1}, 1, false).image);
}

// Past the bytes held, the pictures drawn longest ago are let go until the
// rest fit, and no more: a small one drawn since stays, wherever it lies
// among the others.
TEST_F(DecodedPicturesTest, PicturesDrawnLongestAgoAreLetGoPastTheBytesHeld) {
  auto& pictures = DecodedPictures::shared();
  auto red = TextAttachment::withPNG(cg::testing::plainPicture(4096, 4096, cg::Rgba{1, 0, 0, 1}));
  auto green = TextAttachment::withPNG(cg::testing::plainPicture(7200, 7200, cg::Rgba{0, 1, 0, 1}));
  const Size whole{4096, 4096}, aPixel{9000, 1}, greenWhole{7200, 7200};
  // 64 MB (of 2^20 bytes), then 4 bytes of the same picture.
  ASSERT_EQ(pictures.picture(red, whole, 1, false).image->bitmap()->pixelWidth(), 4096);
  ASSERT_EQ(pictures.picture(red, aPixel, 1, false).image->bitmap()->pixelWidth(), 1);
  // 198 MB more: 262 MB in all, past the 256 MB held.
  ASSERT_TRUE(pictures.picture(green, greenWhole, 1, false).image);

  // Asked for aside, what is held comes at once; what was let go is
  // decoded again.
  const uint64_t before = pictures.setAside();
  EXPECT_FALSE(pictures.picture(green, greenWhole, 1, true).pending);
  EXPECT_FALSE(pictures.picture(red, aPixel, 1, true).pending);
  EXPECT_EQ(pictures.setAside(), before);
  EXPECT_TRUE(pictures.picture(red, whole, 1, true).pending);
  EXPECT_EQ(pictures.setAside(), before + 1);
  pictures.awaitAside();

  // Their attachments gone, the next picture decoded lets go of their
  // pixels, for the tests that follow.
  red.reset();
  green.reset();
  ASSERT_TRUE(pictures.picture(filled(1, 1, cg::Rgba{0, 0, 1, 1}), Size{1, 1}, 1, false).image);
}

// The pixels of a picture let go with its attachment count no more among
// those held: the next pictures fill their room, and none drawn since is
// let go for them.
TEST_F(DecodedPicturesTest, ThePixelsOfAPictureLetGoWithItsAttachmentCountNoMore) {
  auto& pictures = DecodedPictures::shared();
  const Size half{8192, 4096};
  {
    // 128 MB (of 2^20 bytes): half the bytes held.
    auto gone = TextAttachment::withPNG(cg::testing::plainPicture(8192, 4096, cg::Rgba{1, 0, 0, 1}));
    ASSERT_TRUE(pictures.picture(gone, half, 1, false).image);
  }
  // Decoded next, it finds the first one's attachment gone.
  auto small = filled(1, 1, cg::Rgba{0, 0, 1, 1});
  const std::weak_ptr<const Image> smallHeld = pictures.picture(small, Size{1, 1}, 1, false).image;
  // Another half: with the small one, within the bytes held.
  auto other = TextAttachment::withPNG(cg::testing::plainPicture(8192, 4096, cg::Rgba{0, 1, 0, 1}));
  ASSERT_TRUE(pictures.picture(other, half, 1, false).image);
  EXPECT_FALSE(smallHeld.expired()) << "let go for the pixels of a picture already let go";

  small.reset();
  other.reset();
  ASSERT_TRUE(pictures.picture(filled(1, 1, cg::Rgba{0, 0, 1, 1}), Size{1, 1}, 1, false).image);
}

// Which picture goes past the bytes held is told by when each was drawn,
// not by its size or its attachment: of two sizes of one attachment, the
// larger drawn first goes, and the smaller drawn since stays.
TEST_F(DecodedPicturesTest, ThePictureDrawnLongestAgoGoesWhateverItsSize) {
  auto& pictures = DecodedPictures::shared();
  auto red = TextAttachment::withPNG(cg::testing::plainPicture(8192, 4096, cg::Rgba{1, 0, 0, 1}));
  // 128 MB (of 2^20 bytes), then 32 MB of the same picture.
  const std::weak_ptr<const Image> whole = pictures.picture(red, Size{8192, 4096}, 1, false).image;
  const std::weak_ptr<const Image> quarter = pictures.picture(red, Size{4096, 2048}, 1, false).image;
  ASSERT_FALSE(whole.expired());
  ASSERT_FALSE(quarter.expired());
  // 128 MB more: 288 MB, past the 256 MB held.
  auto green = TextAttachment::withPNG(cg::testing::plainPicture(8192, 4096, cg::Rgba{0, 1, 0, 1}));
  ASSERT_TRUE(pictures.picture(green, Size{8192, 4096}, 1, false).image);
  EXPECT_TRUE(whole.expired());
  EXPECT_FALSE(quarter.expired());

  red.reset();
  green.reset();
  ASSERT_TRUE(pictures.picture(filled(1, 1, cg::Rgba{0, 0, 1, 1}), Size{1, 1}, 1, false).image);
}

// Past the bytes held, which pictures stay is told by when each was last
// drawn, here or asked for aside: one drawn again counts from then, a new
// one from when it was made; one let go with its attachment holds nothing.
TEST_F(DecodedPicturesTest, WhatStaysPastTheBytesHeldIsWhatWasDrawnLast) {
  auto& pictures = DecodedPictures::shared();
  auto plain = [](int side, cg::Rgba colour) {
    return TextAttachment::withPNG(cg::testing::plainPicture(side, side, colour));
  };
  auto draw = [&](const std::shared_ptr<const TextAttachment>& picture, int side, bool aside) {
    const DecodedPictures::Picture drawn = pictures.picture(picture, Size{double(side), double(side)}, 1, aside);
    EXPECT_TRUE(drawn.image) << "asked for aside, one held comes at once";
    return std::weak_ptr<const Image>(drawn.image);
  };
  // Picture sides: 200 MB (of 2^20 bytes) drawn last before each C, so it
  // stays; A and B take 16 MB each, C and D 32 MB. One of A and B must go
  // when C comes; D is let go with its attachment before either is drawn.
  constexpr int kLarge = 7240, kAB = 2048, kCD = 2896;
  auto large = plain(kLarge, cg::Rgba{1, 1, 0, 1});
  const std::weak_ptr<const Image> largeHeld = draw(large, kLarge, false);
  struct Case {
    const char* steps;  // A or B drawn here, a: A asked for aside, d: D drawn and let go
    char letGo;
  };
  for (const Case& c : {Case{"ABA", 'B'}, Case{"ABa", 'B'}, Case{"AAB", 'A'}, Case{"dAB", 'A'}}) {
    SCOPED_TRACE(c.steps);
    auto a = plain(kAB, cg::Rgba{1, 0, 0, 1});
    auto b = plain(kAB, cg::Rgba{0, 0, 1, 1});
    std::weak_ptr<const Image> aHeld, bHeld;
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'd') {
        draw(plain(kCD, cg::Rgba{0, 1, 1, 1}), kCD, false);
        draw(filled(1, 1, cg::Rgba{0, 0, 1, 1}), 1, false);
      } else {
        (*step == 'B' ? bHeld : aHeld) = draw(*step == 'B' ? b : a, kAB, *step == 'a');
      }
    }
    draw(large, kLarge, false);
    draw(plain(kCD, cg::Rgba{0, 1, 0, 1}), kCD, false);
    EXPECT_EQ(aHeld.expired(), c.letGo == 'A');
    EXPECT_EQ(bHeld.expired(), c.letGo == 'B');
    EXPECT_FALSE(largeHeld.expired());
    a.reset();
    b.reset();
    draw(filled(1, 1, cg::Rgba{0, 0, 1, 1}), 1, false);
  }
  large.reset();
  draw(filled(1, 1, cg::Rgba{0, 0, 1, 1}), 1, false);
}

// The bytes held are filled to the last byte before any picture is let go,
// and a pixel past them lets one go; only pictures with pixels are let go,
// so a damaged one, which holds none, stays however long ago it was drawn.
TEST_F(DecodedPicturesTest, TheBytesHeldAreFilledToTheLastAndADamagedPictureHoldsNone) {
  auto& pictures = DecodedPictures::shared();
  ns::Data cut = cg::Image::filled(30, 20, cg::Rgba{1, 0, 0, 1})->pngData();
  cut.resize(cut.size() - 12);
  auto damaged = TextAttachment::withPNG(cut);
  auto first = TextAttachment::withPNG(cg::testing::plainPicture(8192, 4096, cg::Rgba{1, 0, 0, 1}));
  auto second = TextAttachment::withPNG(cg::testing::plainPicture(8192, 4096, cg::Rgba{0, 1, 0, 1}));
  auto third = filled(1, 1, cg::Rgba{0, 0, 1, 1});
  const Size half{8192, 4096}, small{1, 1};
  EXPECT_EQ(pictures.picture(damaged, Size{30, 20}, 1, false).refusal, "a damaged picture");
  // Two halves of the 256 MB (of 2^20 bytes) held: all of it, not past it.
  const std::weak_ptr<const Image> firstHeld = pictures.picture(first, half, 1, false).image;
  const std::weak_ptr<const Image> secondHeld = pictures.picture(second, half, 1, false).image;
  EXPECT_FALSE(firstHeld.expired());
  EXPECT_FALSE(secondHeld.expired());

  // One pixel more: the first half goes, the oldest with pixels.
  const std::weak_ptr<const Image> thirdHeld = pictures.picture(third, small, 1, false).image;
  EXPECT_TRUE(firstHeld.expired());
  EXPECT_FALSE(secondHeld.expired());
  EXPECT_FALSE(thirdHeld.expired());
  // Asked for aside, the damaged picture is still held: told at once, not
  // decoded again.
  const uint64_t before = pictures.setAside();
  const DecodedPictures::Picture again = pictures.picture(damaged, Size{30, 20}, 1, true);
  EXPECT_FALSE(again.pending);
  EXPECT_EQ(again.refusal, "a damaged picture");
  EXPECT_EQ(pictures.setAside(), before);
  pictures.awaitAside();

  // Their attachments gone, the next picture decoded lets go of their
  // pixels, for the tests that follow.
  damaged.reset();
  first.reset();
  second.reset();
  third.reset();
  ASSERT_TRUE(pictures.picture(filled(1, 1, cg::Rgba{0, 0, 1, 1}), Size{1, 1}, 1, false).image);
}

// Two threads asking for the same picture at once: one decodes it, the
// other waits for it and is told when it is there; both have the one
// decoding.
TEST_F(DecodedPicturesTest, APictureBeingDecodedIsWaitedForByAnotherThread) {
  // 16 megapixels inflated to draw 8 x 8 pixels: long enough a decoding
  // that the thread second to ask finds it under way.
  const auto picture = TextAttachment::withPNG(cg::testing::plainPicture(4096, 4096, cg::Rgba{1, 0, 0, 1}));
  auto ready = std::make_shared<std::atomic<int>>(0);
  std::vector<std::future<ImagePtr>> drawn;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    std::packaged_task<ImagePtr()> ask([picture, ready] {
      ++*ready;
      while (ready->load() < 2) std::this_thread::yield();
      return DecodedPictures::shared().picture(picture, Size{8, 8}, 1, false).image;
    });
    drawn.push_back(ask.get_future());
    threads.emplace_back(std::move(ask));
  }
  // A bound only a thread never woken reaches (the test's clock is
  // virtual: this one is the machine's).
  for (auto& one : drawn)
    if (one.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      for (auto& t : threads) t.detach();
      FAIL() << "a thread waiting for the picture was never told it is there";
    }
  for (auto& t : threads) t.join();
  const ImagePtr first = drawn[0].get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, drawn[1].get());
}

// Decoding aside keeps no action waiting: while a picture waits its turn
// to be decoded, the queues count as idle, and asking for it aside again
// has it pending at once, its one decoding still to come.
TEST_F(DecodedPicturesTest, APictureDecodedAsideKeepsNoActionWaiting) {
  while (dispatch::otherQueuesBusy()) std::this_thread::yield();
  // Every worker taken by upkeep of our own, so the decoding waits for one.
  auto upkeep = dispatch::Queue::create("held workers", dispatch::Queue::Kind::Concurrent);
  dispatch::markAsUpkeep(*upkeep);
  dispatch::Semaphore started, release;
  constexpr size_t kWorkers = dispatch::detail::ThreadPool::kMaxThreads;
  for (size_t i = 0; i < kWorkers; ++i)
    upkeep->async([&] {
      started.signal();
      release.wait();
    });
  for (size_t i = 0; i < kWorkers; ++i) started.wait();

  auto red = filled(30, 20, cg::Rgba{1, 0, 0, 1});
  const uint64_t before = DecodedPictures::shared().setAside();
  EXPECT_TRUE(DecodedPictures::shared().picture(red, Size{30, 20}, 1, true).pending);
  EXPECT_FALSE(dispatch::otherQueuesBusy());
  // Asked again from another thread, so that one kept waiting for the
  // decoding (which no worker is free for) is seen within a bound that only
  // such a wait reaches (the test's clock is virtual: this one is the
  // machine's).
  auto again = std::async(std::launch::async,
                          [red] { return DecodedPictures::shared().picture(red, Size{30, 20}, 1, true).pending; });
  const bool answered = again.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  for (size_t i = 0; i < kWorkers; ++i) release.signal();
  ASSERT_TRUE(answered) << "asked for aside again, it waited for the decoding";
  EXPECT_TRUE(again.get());
  EXPECT_EQ(DecodedPictures::shared().setAside(), before + 1);
  DecodedPictures::shared().awaitAside();
  EXPECT_TRUE(DecodedPictures::shared().picture(red, Size{30, 20}, 1, true).image);
  upkeep->syncBarrier([] {});
}

// A picture decoded aside wakes the main loop once it is there: the
// screen, which shows its frame meanwhile, is drawn again at once rather
// than at the next key or move.
TEST_F(DecodedPicturesTest, APictureDecodedAsideWakesTheMainLoop) {
  auto& loop = dispatch::RunLoop::main();
  loop.drain();
  const uint64_t runBefore = loop.blocksRun();
  auto blue = filled(30, 20, cg::Rgba{0, 0, 1, 1});
  ASSERT_TRUE(DecodedPictures::shared().picture(blue, Size{30, 20}, 1, true).pending);
  EXPECT_TRUE(loop.runUntil([&] { return loop.blocksRun() > runBefore; }, 120)) << "the main loop was not woken";
  EXPECT_TRUE(DecodedPictures::shared().picture(blue, Size{30, 20}, 1, true).image);
}

// The decodings set aside are counted from none: a program that has set
// none aside is told so, and one set aside counts one. Run in a fresh
// process (a death test runs the program again), as the pictures are
// shared by the whole program.
TEST_F(DecodedPicturesTest, TheDecodingsSetAsideAreCountedFromNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto& pictures = DecodedPictures::shared();
        const uint64_t none = pictures.setAside();
        const bool pending = pictures.picture(filled(30, 20, cg::Rgba{1, 0, 0, 1}), Size{30, 20}, 1, true).pending;
        const uint64_t one = pictures.setAside();
        pictures.awaitAside();
        std::_Exit(none == 0 && pending && one == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Nothing refused, no words: a picture still being decoded aside, and a
// file that is no picture, are drawn as an empty frame.
TEST_F(DecodedPicturesTest, APictureNotRefusedIsDrawnWithoutWords) {
  struct Case {
    const char* what;
    std::shared_ptr<const TextAttachment> attachment;
  };
  for (const Case& c :
       {Case{"a picture decoded aside", filled(200, 100, cg::Rgba{1, 0, 0, 1})},
        Case{"a file that is no picture", std::make_shared<TextAttachment>(ns::Data(64, 'x'), "public.data")}}) {
    SCOPED_TRACE(c.what);
    ns::AttributedString text(std::u16string(1, ns::kAttachmentCharacter));
    text.addAttribute(ns::kAttachmentAttributeName, c.attachment, ns::Range{0, 1});
    TextDrawingOptions options;
    options.decodesPicturesAside = true;
    cg::ImageContext context({200, 200}, false, 1);
    context.setFillColor(cg::Rgba{1, 1, 1, 1});
    context.fillRect(cg::Rect(0, 0, 200, 200));
    drawText(context, text, Rect(0, 0, 200, 200), options);
    DecodedPictures::shared().awaitAside();
    auto drawn = context.makeImage();

    size_t frame = 0, ink = 0;
    for (int y = 0; y < drawn->pixelHeight(); ++y)
      for (int x = 0; x < drawn->pixelWidth(); ++x) {
        const cg::Pixel p = drawn->pixel(x, y);
        frame += p.r == p.g && p.g == p.b && p.r > 128 && p.r < 200;
        ink += p.r < 128;
      }
    EXPECT_GT(frame, 0u) << "no frame drawn";
    EXPECT_EQ(ink, 0u) << "words drawn in the frame";
  }
}

// The words a picture not shown is framed with keep 8 points from either
// side of the frame: a sentence that fits between stays on one line, with
// points to spare or with less than one.
TEST_F(DecodedPicturesTest, APictureNotShownSaysWhyWithinItsFrame) {
  // Declared 40,000 pixels wide: too large to decode at all.
  ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                  0,    0,   0x9C, 0x40, 0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0};
  const std::string said = "Picture not shown: too large a picture to open (40000 x 20000 pixels)";
  cg::TextStyle style;
  style.size = 13;
  const cg::TextLayout sentence({{said, style, {}}}, 0);
  const double lineHeight = sentence.size().height;
  // The frame is as wide as the text: the sentence and its margins, and a
  // few points to spare or less than one.
  for (double width : {std::ceil(sentence.size().width) + 16 + 4, sentence.size().width + 16 + 0.5}) {
    SCOPED_TRACE(width);
    const double side = std::ceil(width);

    ns::AttributedString text(std::u16string(1, ns::kAttachmentCharacter));
    text.addAttribute(ns::kAttachmentAttributeName, TextAttachment::withPNG(png), ns::Range{0, 1});
    cg::ImageContext context({side, side}, false, 1);
    context.setFillColor(cg::Rgba{1, 1, 1, 1});
    context.fillRect(cg::Rect(0, 0, side, side));
    drawText(context, text, Rect(0, 0, width, width));
    auto drawn = context.makeImage();

    // The rows the words' ink is on (the frame is lighter).
    int top = -1, bottom = -1;
    for (int y = 0; y < drawn->pixelHeight(); ++y)
      for (int x = 0; x < drawn->pixelWidth(); ++x)
        if (drawn->pixel(x, y).r < 128 && drawn->pixel(x, y).a == 255) {
          if (top < 0) top = y;
          bottom = y;
        }
    ASSERT_GE(top, 0) << "no words drawn";
    EXPECT_LE(bottom - top + 1, std::ceil(lineHeight)) << "the words take more than a line of " << lineHeight;
  }
}

// Why a picture is not shown is written within its frame, 8 points in from
// either side, when the frame is wider than those margins; a narrower
// frame is left empty.
TEST_F(DecodedPicturesTest, WhyAPictureIsNotShownIsWrittenWithinTheMarginsOfItsFrame) {
  // Declared 20,000 x 40,000 pixels: too large to decode at all; its frame
  // is as wide as the text and twice as tall.
  ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                  0,    0,   0x4E, 0x20, 0, 0, 0x9C, 0x40, 8, 6, 0, 0, 0};
  for (int width : {16, 17, 24, 200}) {
    SCOPED_TRACE(width);
    ns::AttributedString text(std::u16string(1, ns::kAttachmentCharacter));
    text.addAttribute(ns::kAttachmentAttributeName, TextAttachment::withPNG(png), ns::Range{0, 1});
    cg::ImageContext context({double(width), 2.0 * width}, false, 1);
    context.setFillColor(cg::Rgba{1, 1, 1, 1});
    context.fillRect(cg::Rect(0, 0, width, 2 * width));
    drawText(context, text, Rect(0, 0, width, 2 * width));
    auto drawn = context.makeImage();
    // The columns the words' ink is on (the frame is lighter).
    int left = -1, right = -1;
    for (int y = 0; y < drawn->pixelHeight(); ++y)
      for (int x = 0; x < drawn->pixelWidth(); ++x)
        if (drawn->pixel(x, y).r < 128 && drawn->pixel(x, y).a == 255) {
          if (left < 0 || x < left) left = x;
          right = std::max(right, x);
        }
    if (width <= 16) {
      EXPECT_EQ(left, -1) << "words in a frame too narrow for them";
    } else {
      ASSERT_GE(left, 0) << "no words drawn";
      EXPECT_GE(left, 8);
      if (width > 24) EXPECT_LT(right, width - 8);
    }
  }
}

}  // namespace
}  // namespace ui
