// A button's override record in a keyed archive: its colours, icons and
// font go in under their field names and come back as set; what was never
// set stays unset.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Libraries/UIComponents/QBAlertViewButtonProperties.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/PropertyList.h"

namespace {

using Props = QBAlertViewButtonProperties;

// Each icon is a single flat colour, so one pixel stands for the whole bitmap in sameIcon. All
// icons share the 3 x 2 size, which leaves the colour to tell them apart.
ui::ImagePtr icon(cg::Rgba color) { return ui::Image::withBitmap(cg::Image::filled(3, 2, color)); }

// Archives the record and decodes it again by class name. A failure on either side is recorded
// with the error's text and gives null, so a caller has to assert the result before using it. The
// raw bytes are copied to `archive`, when one is given, before decoding starts, so they are there
// to inspect even if decoding fails.
std::shared_ptr<Props> roundTrip(const std::shared_ptr<Props>& props, ns::Data* archive = nullptr) {
  // Comes before both the archiving and the decoding by class name. Both tests pass through here,
  // so it may run more than once in one process.
  Props::registerCoding();
  ns::Error error;
  auto data = ns::KeyedArchiver::archivedDataWithRootObject(props, true, &error);
  EXPECT_TRUE(data) << error.description();
  if (!data) return nullptr;
  if (archive) *archive = *data;
  auto back = ns::KeyedUnarchiver::unarchivedObjectOfClass(Props::kClassName, *data, &error).objectAs<Props>();
  EXPECT_TRUE(back) << error.description();
  return back;
}

// The keys of the root object in the archive's own layout.
std::set<std::string> rootKeys(const ns::Data& archive) {
  ns::Error error;
  auto plist = ns::propertyListFromData(archive, &error);
  std::set<std::string> keys;
  // A keyed archive does not hold the root object under $top. It holds a UID there, an index into
  // the $objects array, and the dictionary at that index carries the object's encoded fields. A
  // UID of 1 means the keys are those of $objects[1].
  const ns::Value* top = plist ? plist->find("$top") : nullptr;
  const ns::Value* root = top ? top->find("root") : nullptr;
  const ns::Value* uid = root ? root->find(ns::kPropertyListUIDKey) : nullptr;
  const ns::Array* objects = plist && plist->find("$objects") ? plist->find("$objects")->asArray() : nullptr;
  // Any missing piece, a negative UID or one past the end gives an empty set, which fails the
  // caller's comparison without indexing the array. With 5 objects, 4 is the last index accepted.
  if (!uid || !objects || uid->integerValue() < 0 || size_t(uid->integerValue()) >= objects->size()) return keys;
  if (const ns::Dictionary* fields = (*objects)[uid->integerValue()].asDictionary())
    for (const auto& [key, value] : *fields) keys.insert(key);
  return keys;
}

// Null matches nothing, not even another null, so a colour lost on the way fails the check instead
// of comparing equal to a missing one.
bool sameColor(const Props::ColorPtr& a, const Props::ColorPtr& b) { return a && b && a->isEqual(*b); }
// Null fails here too. The first pixel and the size are enough because the icons of this test are
// filled with one colour.
bool sameIcon(const ui::ImagePtr& a, const ui::ImagePtr& b) {
  return a && b && a->bitmap()->pixel(0, 0) == b->bitmap()->pixel(0, 0) && a->size() == b->size();
}

TEST(AlertButtonPropertiesArchive, ObjectFieldsComeBackSetScalarsStayBehind) {
  auto props = std::make_shared<Props>();
  props->setTitleColor(ui::Color::withRGBA(0.1, 0.2, 0.3, 1));
  props->setTitleColorHighlighted(ui::Color::withRGBA(0.4, 0.5, 0.6, 0.5));
  props->setTitleColorDisabled(ui::Color::withRGBA(0.7, 0.8, 0.9, 1));
  props->setBackgroundColor(ui::Color::withRGBA(1, 0, 0, 1));
  props->setBackgroundColorHighlighted(ui::Color::withRGBA(0, 1, 0, 1));
  props->setBackgroundColorDisabled(ui::Color::withRGBA(0, 0, 1, 0.25));
  props->setIconImage(icon({1, 0, 0, 1}));
  props->setIconImageHighlighted(icon({0, 1, 0, 1}));
  props->setIconImageDisabled(icon({0, 0, 1, 1}));
  props->setFont(ui::Font::boldSystemFont(21));
  // The scalars get values unlike their defaults, 3 lines against 1 and disabled against enabled,
  // so that a default after decoding proves the value was not carried over.
  props->setNumberOfLines(3);
  props->setEnabled(false);
  props->setIconPosition(1);

  ns::Data archive;
  auto back = roundTrip(props, &archive);
  ASSERT_TRUE(back);
  // The whole set is compared, so an extra key fails as well as a missing one, and a newly
  // archived field has to be added here. "$class" is the archiver's own reference to the object's
  // class, not a field of the record.
  EXPECT_EQ(rootKeys(archive),
            (std::set<std::string>{"$class", "titleColor", "titleColorHighlighted", "titleColorDisabled",
                                   "backgroundColor", "backgroundColorHighlighted", "backgroundColorDisabled",
                                   "iconImage", "iconImageHighlighted", "iconImageDisabled", "font"}));

  // Both columns are needed: a getter can answer with a default while its field is unset, as
  // numberOfLines() does below, so an equal value alone would not prove that the override came
  // back. They are computed while the table is built, before the loop runs.
  const struct {
    const char* field;
    bool set;
    bool same;
  } fields[] = {
      {"titleColor", back->userTitleColor(), sameColor(back->titleColor(), props->titleColor())},
      {"titleColorHighlighted", back->userTitleColorHighlighted(),
       sameColor(back->titleColorHighlighted(), props->titleColorHighlighted())},
      {"titleColorDisabled", back->userTitleColorDisabled(),
       sameColor(back->titleColorDisabled(), props->titleColorDisabled())},
      {"backgroundColor", back->userBackgroundColor(), sameColor(back->backgroundColor(), props->backgroundColor())},
      {"backgroundColorHighlighted", back->userBackgroundColorHighlighted(),
       sameColor(back->backgroundColorHighlighted(), props->backgroundColorHighlighted())},
      {"backgroundColorDisabled", back->userBackgroundColorDisabled(),
       sameColor(back->backgroundColorDisabled(), props->backgroundColorDisabled())},
      {"iconImage", back->userIconImage(), sameIcon(back->iconImage(), props->iconImage())},
      {"iconImageHighlighted", back->userIconImageHighlighted(),
       sameIcon(back->iconImageHighlighted(), props->iconImageHighlighted())},
      {"iconImageDisabled", back->userIconImageDisabled(),
       sameIcon(back->iconImageDisabled(), props->iconImageDisabled())},
      {"font", back->userFont(),
       back->font() && back->font()->fontName() == props->font()->fontName() && back->font()->pointSize() == 21},
  };
  for (const auto& c : fields) {
    // Names the field in a failure message, since the checks in the loop are the same lines for
    // each row.
    SCOPED_TRACE(c.field);
    EXPECT_TRUE(c.set);
    EXPECT_TRUE(c.same);
  }

  // Scalars and flags are not archived: they come back unset, at their defaults.
  EXPECT_FALSE(back->userNumberOfLines());
  // 3 went in and 1 comes out: the getter still answers for an unset field, and the user flag
  // above is what tells a default from an override.
  EXPECT_EQ(back->numberOfLines(), 1u);
  EXPECT_FALSE(back->userEnabled());
  EXPECT_TRUE(back->enabled());
  EXPECT_FALSE(back->userIconPosition());
  // Alignment, line break mode, scale factor and font fitting were not set on the original either.
  // These checks guard against decoding marking a field as overridden by itself.
  EXPECT_FALSE(back->userTextAlignment());
  EXPECT_FALSE(back->userLineBreakMode());
  EXPECT_FALSE(back->userMinimumScaleFactor());
  EXPECT_FALSE(back->userAdjustsFontSizeTofitWidth());
}

// A record that overrides only the disabled icon overrides only that after
// the round trip: the fields it never had do not take the alert's values away.
TEST(AlertButtonPropertiesArchive, FieldsWithoutAValueStayUnset) {
  auto props = std::make_shared<Props>();
  props->setIconImageDisabled(icon({0, 0, 1, 1}));
  auto back = roundTrip(props);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->userIconImageDisabled());
  EXPECT_TRUE(sameIcon(back->iconImageDisabled(), props->iconImageDisabled()));
  // A key absent from the archive has to decode as "not set", not as an override with a null
  // value, or the button would lose what the alert provides.
  EXPECT_FALSE(back->userTitleColor());
  EXPECT_FALSE(back->userTitleColorHighlighted());
  EXPECT_FALSE(back->userTitleColorDisabled());
  EXPECT_FALSE(back->userBackgroundColor());
  EXPECT_FALSE(back->userBackgroundColorHighlighted());
  EXPECT_FALSE(back->userBackgroundColorDisabled());
  EXPECT_FALSE(back->userIconImage());
  EXPECT_FALSE(back->userIconImageHighlighted());
  EXPECT_FALSE(back->userFont());
}

}  // namespace
