// A layer's animations as values: where each stands at a given time, once,
// repeated, reversed, kept or dropped when done, and inside a group.
#include <gtest/gtest.h>

#include "Platform/UIKit/LayerAnimation.h"

namespace {

TEST(LayerAnimationTest, ValueFollowsDurationRepeatFillAndGroup) {
  // From 0 to 10 over a second, begun at 100, on a layer whose own value is 3.
  auto ramp = [] {
    // Returns a new animation on each call, so every variant below differs from the plain ramp
    // only in what is set on it.
    ui::Animation a = ui::Animation::basic("strokeEnd", 0.0, 10.0);
    a.duration = 1;
    a.beginTime = 100;
    return a;
  };
  struct Case {
    const char* name;
    ui::Animation animation;
    double at;
    double value;
  };
  ui::Animation kept = ramp(), repeated = ramp(), reversed = ramp(), toOwn = ramp(), other = ramp();
  kept.removedOnCompletion = false;
  kept.fillMode = ui::FillMode::Forwards;
  // Two and a half passes of one second. At 102.25 the third pass is a quarter done, giving 2.5;
  // from 102.5 on the value rests where it stopped, half way, at 5.
  repeated.repeatCount = 2.5;
  repeated.removedOnCompletion = false;
  repeated.fillMode = ui::FillMode::Forwards;
  // The way back takes another second. At 101.75 three quarters of it are done, so 10 has fallen
  // to 2.5.
  reversed.autoreverses = true;
  // Without an end value the animation runs to the layer's own 3, so half way from 0 is 1.5.
  toOwn.toValue.reset();
  other.keyPath = "strokeStart";
  // The member gets no start of its own and runs in the group's time: 100.25 is a quarter of its
  // second. At 101.5 it is over although the group lasts until 102, so the layer's own 3 is back.
  ui::Animation member = ui::Animation::basic("strokeEnd", 0.0, 10.0);
  member.duration = 1;
  ui::Animation group = ui::Animation::group({member});
  group.duration = 2;
  group.beginTime = 100;
  const Case cases[] = {
      {"before its start", ramp(), 99.5, 3},
      {"half way", ramp(), 100.5, 5},
      {"done and dropped", ramp(), 101.5, 3},
      {"done and kept", kept, 101.5, 10},
      {"third pass", repeated, 102.25, 2.5},
      {"stopped half way through its third pass", repeated, 110, 5},
      {"on its way back", reversed, 101.75, 2.5},
      {"towards the layer's own value", toOwn, 100.5, 1.5},
      {"another key path", other, 100.5, 3},
      {"a group's member, in the group's time", group, 100.25, 2.5},
      {"a group's member done before the group", group, 101.5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::AnimationList list;
    list.add(c.animation, "key");
    // The 3 passed in is the layer's own value, returned whenever no animation applies to the key
    // path.
    EXPECT_NEAR(list.value("strokeEnd", 3, c.at), c.value, 1e-9);
  }
}

TEST(LayerAnimationTest, TimingFunctionsEaseTheFraction) {
  struct Case {
    const char* name;
    ui::MediaTimingFunction function;
    double at, value;
  };
  // Fractions outside 0 to 1 are held at the ends: -1 gives 0 and 2 gives 1.
  const Case cases[] = {
      {"linear", ui::MediaTimingFunction::linear(), 0.3, 0.3},
      {"ease in and out, a quarter", ui::MediaTimingFunction::easeInEaseOut(), 0.25, 0.129162},
      {"ease in and out, the middle", ui::MediaTimingFunction::easeInEaseOut(), 0.5, 0.5},
      {"ease in", ui::MediaTimingFunction::easeIn(), 0.5, 0.315357},
      {"before the start", ui::MediaTimingFunction::easeOut(), -1, 0},
      {"past the end", ui::MediaTimingFunction::easeOut(), 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.function.valueAt(c.at), c.value, 1e-6);
  }
}

TEST(LayerAnimationTest, AddingUnderATakenKeyReplacesAndStampsTheStart) {
  ui::AnimationList list;
  ui::Animation a = ui::Animation::basic("strokeEnd", 0.0, 1.0);
  list.add(a, "one");
  list.add(a, "two");
  a.toValue = 2.0;
  list.add(a, "one");
  // Replacing also changes the order: "one" was added first but moves behind "two".
  EXPECT_EQ(list.keys(), (std::vector<std::string>{"two", "one"}));
  ASSERT_TRUE(list.find("one"));
  EXPECT_EQ(list.find("one")->toValue, 2.0);
  // The animation was added with no start time set, so the stamp must come from add().
  EXPECT_GT(list.find("one")->beginTime, 0) << "begun now";
  list.remove("two");
  EXPECT_FALSE(list.has("two"));
}

}  // namespace
