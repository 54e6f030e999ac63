// Replacing runtime-class methods with blocks, and the view controllers'
// appearance methods wrapped as the measurement reporters do.
#include <gtest/gtest.h>

#include "Libraries/TelemetryFoundation/ZULSwizzler.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using Describe = std::string(const rt::Class& receiver);

// The text is captured by value, so the block owns its string and stays usable after the caller's
// argument is gone.
rt::IMP describing(std::string text) {
  return rt::implementationWithBlock<Describe>([text](const rt::Class&) { return text; });
}

// Looks the method up anew on each call, so it shows what a caller would reach now, inherited
// methods included. It answers "(none)" when the lookup gives nothing that can be called with the
// Describe signature.
std::string describe(const std::shared_ptr<rt::Class>& cls) {
  auto method = rt::functionOf<Describe>(ZULSwizzler::currentImplementationForClass(cls, "describe", false));
  return method ? method(*cls) : "(none)";
}

TEST(ZULSwizzlerTest, AnInheritedMethodIsReplacedInTheSubclassOnly) {
  // The subclass names its superclass by string, so both classes are registered before anything is
  // looked up through the inheritance.
  auto base = std::make_shared<rt::Class>("ZULSwizzlerTestBase");
  auto derived = std::make_shared<rt::Class>("ZULSwizzlerTestDerived", std::vector<std::string>{},
                                             "ZULSwizzlerTestBase");
  rt::registerClass(base);
  rt::registerClass(derived);
  base->setMethod("describe", describing("base"), rt::MethodKind::Instance);
  // The last argument picks the kind of method: false asks for instance methods, true for class
  // methods. The inherited "describe" counts as existing for the subclass, but only as the kind it
  // was set as.
  EXPECT_TRUE(ZULSwizzler::selectorExistsInClass("describe", derived, false));
  EXPECT_FALSE(ZULSwizzler::selectorExistsInClass("describe", derived, true));

  // The block calls what it saved first, as callers do.
  auto saved = rt::functionOf<Describe>(ZULSwizzler::currentImplementationForClass(derived, "describe", false));
  // The saved function has to be fetched before the swizzle. Fetched inside the block, the lookup
  // would find the block itself and recurse without end.
  ASSERT_TRUE(saved);
  EXPECT_TRUE(ZULSwizzler::swizzleClass(
      derived, "describe", false,
      rt::implementationWithBlock<Describe>([saved](const rt::Class& self) { return "wrapped " + saved(self); })));
  // The wrapper puts "wrapped " before what the saved base method returns, while the base class
  // still answers with its own text.
  EXPECT_EQ(describe(derived), "wrapped base");
  EXPECT_EQ(describe(base), "base");

  // A block of another signature would leave callers unable to call it.
  EXPECT_FALSE(ZULSwizzler::swizzleClass(derived, "describe", false,
                                         rt::implementationWithBlock<void(const rt::Class&)>([](const rt::Class&) {})));
  // The refused block must leave the earlier replacement in place, not restore the inherited
  // method or remove it.
  EXPECT_EQ(describe(derived), "wrapped base");
}

// Callers check first, but a method neither the class nor its superclass
// has is added all the same, as an own method with the block's signature.
TEST(ZULSwizzlerTest, AMethodTheClassLacksIsAddedWithTheBlocksSignature) {
  auto base = std::make_shared<rt::Class>("ZULSwizzlerTestLackingBase");
  auto cls = std::make_shared<rt::Class>("ZULSwizzlerTestLacking", std::vector<std::string>{},
                                         "ZULSwizzlerTestLackingBase");
  rt::registerClass(base);
  rt::registerClass(cls);
  // Each round uses its own selector on the same class, so what the first round added cannot
  // satisfy the checks of the second.
  for (bool isClassSelector : {false, true}) {
    SCOPED_TRACE(isClassSelector ? "class method" : "instance method");
    const std::string selector = isClassSelector ? "make" : "describe";
    ASSERT_FALSE(ZULSwizzler::selectorExistsInClass(selector, cls, isClassSelector));
    rt::IMP block = describing("added");
    EXPECT_TRUE(ZULSwizzler::swizzleClass(cls, selector, isClassSelector, block));
    // The stored implementation is compared with the block that was passed in, and then also
    // called, which shows that the signature was kept along with it.
    EXPECT_EQ(ZULSwizzler::currentImplementationForClass(cls, selector, isClassSelector), block);
    auto added = rt::functionOf<Describe>(ZULSwizzler::currentImplementationForClass(cls, selector, isClassSelector));
    ASSERT_TRUE(added);
    EXPECT_EQ(added(*cls), "added");
    EXPECT_FALSE(ZULSwizzler::selectorExistsInClass(selector, base, isClassSelector)) << "the superclass keeps none";
    EXPECT_FALSE(ZULSwizzler::selectorExistsInClass(selector, cls, !isClassSelector)) << "the other kind keeps none";
  }
}

TEST(ZULSwizzlerTest, AReaderBetweenTwoReplacementsSeesTheFirst) {
  auto cls = std::make_shared<rt::Class>("ZULSwizzlerTestTwice");
  cls->setMethod("describe", describing("own"), rt::MethodKind::Class);
  rt::IMP first = describing("first");
  rt::IMP second = describing("second");
  ASSERT_TRUE(ZULSwizzler::swizzleClass(cls, "describe", true, first));
  EXPECT_EQ(ZULSwizzler::currentImplementationForClass(cls, "describe", true), first);
  ASSERT_TRUE(ZULSwizzler::swizzleClass(cls, "describe", true, second));
  EXPECT_EQ(ZULSwizzler::currentImplementationForClass(cls, "describe", true), second);
  // Both replacements were made on the class method, so a lookup of the instance method with the
  // same name still finds nothing.
  EXPECT_EQ(ZULSwizzler::currentImplementationForClass(cls, "describe", false), nullptr);
}

// The class has a real "describe", so each null answer comes from the one bad argument and not
// from an empty class. Replacing refuses a null class and a null implementation by returning
// false.
TEST(ZULSwizzlerTest, ANullClassOrSelectorAnswersNull) {
  auto cls = std::make_shared<rt::Class>("ZULSwizzlerTestEmpty");
  cls->setMethod("describe", describing("own"), rt::MethodKind::Instance);
  EXPECT_EQ(ZULSwizzler::currentImplementationForClass(nullptr, "describe", false), nullptr);
  EXPECT_EQ(ZULSwizzler::currentImplementationForClass(cls, "", false), nullptr);
  EXPECT_EQ(ZULSwizzler::currentImplementationForClass(cls, "missing", false), nullptr);
  EXPECT_FALSE(ZULSwizzler::swizzleClass(nullptr, "describe", false, describing("x")));
  EXPECT_FALSE(ZULSwizzler::swizzleClass(cls, "describe", false, nullptr));
}

// Wraps two appearance methods on the view controller class shared by the whole process, and
// records a line for each call. The blocks capture this fixture, so they must be gone from the
// class before it is destroyed; TearDown sees to that with the saved implementations.
class AppearanceWrapTest : public ui::testing::InterfaceTest {
 protected:
  void SetUp() override {
    cls = rt::classFromString(ui::kViewControllerClassName);
    ASSERT_TRUE(cls);
    for (const char* selector : {"viewDidAppear:", "viewDidDisappear:"}) {
      rt::IMP saved = ZULSwizzler::currentImplementationForClass(cls, selector, false);
      ASSERT_TRUE(saved);
      // Stored before the replacement is tried, so TearDown can put the method back even if a
      // later assertion ends SetUp early.
      originals.emplace_back(selector, saved);
      // Taken from the saved implementation and copied into the block, so each wrapper calls the
      // method it replaced and not itself.
      auto call = rt::functionOf<ui::ViewControllerAppearanceMethod>(saved);
      ASSERT_TRUE(ZULSwizzler::swizzleClass(
          cls, selector, false,
          rt::implementationWithBlock<ui::ViewControllerAppearanceMethod>(
              [this, call, selector](ui::ViewController& controller, bool animated) {
                // The original runs before the report is added, so a line in reports means that
                // the wrapped method has already returned.
                call(controller, animated);
                reports.push_back(std::string(selector) + " " + controller.title());
              })));
    }
  }
  // Installs the saved implementations again through the same call that replaced them. Left in
  // place, the wrappers would write to the reports of a destroyed fixture when a later test shows
  // a controller.
  void TearDown() override {
    for (const auto& [selector, imp] : originals) ZULSwizzler::swizzleClass(cls, selector, false, imp);
  }

  std::shared_ptr<rt::Class> cls;
  std::vector<std::pair<std::string, rt::IMP>> originals;
  std::vector<std::string> reports;
};

// Counts its own callback, so the wrapped one is seen to run too.
class CountingController : public ui::ViewController {
 public:
  // The call to the base class is kept, so overriding the method does not cut off the base class's
  // own handling of the appearance.
  void viewDidAppear(bool animated) override {
    ViewController::viewDidAppear(animated);
    ++appeared;
  }
  int appeared = 0;
};

TEST_F(AppearanceWrapTest, AWrappedViewDidAppearRunsOncePerAppearanceInANavigationPush) {
  auto root = std::make_shared<CountingController>();
  root->setTitle("Folders");
  auto nav = std::make_shared<ui::NavigationController>(root);
  show(nav);
  auto pushed = std::make_shared<CountingController>();
  pushed->setTitle("Note");
  // Showing the navigation controller already makes the root appear, so its reports are dropped
  // and only those of the push are compared.
  reports.clear();

  nav->pushViewController(pushed, true);
  // Moves time on so that the animated transition can finish before its callbacks are counted.
  advance(1);
  EXPECT_EQ(pushed->appeared, 1);
  EXPECT_EQ(reports, (std::vector<std::string>{"viewDidDisappear: Folders", "viewDidAppear: Note"}));

  reports.clear();
  nav->popViewController(false);
  advance(1);
  // Two in all: once when the navigation controller was shown and once when the pop uncovered it.
  EXPECT_EQ(root->appeared, 2);
  EXPECT_EQ(reports, (std::vector<std::string>{"viewDidDisappear: Note", "viewDidAppear: Folders"}));
}

}  // namespace

namespace {

// The number only tells the objects apart; the checks compare pointers.
struct Held {
  int n;
};

// The virtual destructor makes the class polymorphic, so an object seen through a base reference
// can still reveal its actual class. The asBase case below depends on it.
class ZULSwizzlerTestHolderBase {
 public:
  virtual ~ZULSwizzlerTestHolderBase() = default;
  std::shared_ptr<Held> inherited = std::make_shared<Held>(Held{0});
};

// Has one member for each way of holding an object, with a filled and an empty case: shared, weak
// and unique. The declaration order is the order expected in the result.
class ZULSwizzlerTestHolder : public ZULSwizzlerTestHolderBase {
 public:
  std::shared_ptr<Held> first = std::make_shared<Held>(Held{1});
  std::shared_ptr<Held> none;
  std::weak_ptr<Held> gone;
  std::weak_ptr<Held> weak;
  std::unique_ptr<Held> owned = std::make_unique<Held>(Held{5});
  std::unique_ptr<Held> ownedNone;
  std::shared_ptr<Held> last = std::make_shared<Held>(Held{4});
};

// The objects an instance holds, as its runtime class lists its members:
// its own class's only, however held, in declaration order, nil (and freed
// weak) ones left out; a class not registered, or registered without
// members, none.
TEST(ZULSwizzlerTest, IvarObjectsAreTheOwnClassesNonNilMembersInOrder) {
  auto base = std::make_shared<rt::Class>("ZULSwizzlerTestHolderBase");
  base->setObjectMembers({rt::objectMember("inherited", &ZULSwizzlerTestHolderBase::inherited)});
  auto cls = std::make_shared<rt::Class>("ZULSwizzlerTestHolder", std::vector<std::string>{},
                                         "ZULSwizzlerTestHolderBase");
  cls->setObjectMembers({rt::objectMember("first", &ZULSwizzlerTestHolder::first),
                         rt::objectMember("none", &ZULSwizzlerTestHolder::none),
                         rt::objectMember("gone", &ZULSwizzlerTestHolder::gone),
                         rt::objectMember("weak", &ZULSwizzlerTestHolder::weak),
                         rt::objectMember("owned", &ZULSwizzlerTestHolder::owned),
                         rt::objectMember("ownedNone", &ZULSwizzlerTestHolder::ownedNone),
                         rt::objectMember("last", &ZULSwizzlerTestHolder::last)});
  rt::registerClass(base);
  rt::registerClass(cls);

  ZULSwizzlerTestHolder holder;
  auto weakTarget = std::make_shared<Held>(Held{3});
  holder.weak = weakTarget;
  // The temporary shared pointer is the only owner and ends with this statement, so the weak
  // pointer is expired by the time the members are read. weakTarget, by contrast, keeps its object
  // alive through the checks.
  holder.gone = std::make_shared<Held>(Held{2});  // freed at once
  const ZULSwizzlerTestHolderBase& asBase = holder;
  // Seven members are listed and three are left out: none, gone and ownedNone. Four remain, and
  // the view through the base reference must give the same four, because the object's actual class
  // decides and not the reference's type.
  for (const auto& objects : {ZULSwizzler::ivarObjectsForObject(holder), ZULSwizzler::ivarObjectsForObject(asBase)}) {
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0], holder.first);
    EXPECT_EQ(objects[1], weakTarget);
    // The raw pointers are compared because this member is a unique pointer, while the result
    // holds shared ones. The result must refer to the same object, not to a copy.
    EXPECT_EQ(objects[2].get(), holder.owned.get());
    EXPECT_EQ(objects[3], holder.last);
  }

  // An object of the base class itself lists the inherited member, which the holder's list left
  // out.
  ZULSwizzlerTestHolderBase plain;
  ASSERT_EQ(ZULSwizzler::ivarObjectsForObject(plain).size(), 1u);
  EXPECT_EQ(ZULSwizzler::ivarObjectsForObject(plain)[0], plain.inherited);

  cls->setObjectMembers({});
  EXPECT_TRUE(ZULSwizzler::ivarObjectsForObject(holder).empty());
  // The superclass is still registered with its member here, so an empty answer also shows that an
  // unregistered class does not fall back to its superclass's list.
  rt::unregisterClass("ZULSwizzlerTestHolder");
  EXPECT_TRUE(ZULSwizzler::ivarObjectsForObject(holder).empty());
  // The registry is shared by the process, so the names are taken out again for the tests that
  // follow.
  rt::unregisterClass("ZULSwizzlerTestHolderBase");
}

}  // namespace
