/*
 * Exercises the runtime's registry of named classes, the methods set on them, and the class,
 * superclass and member names and values read from C++ types. Tests register class objects through
 * free functions and look them up again by name, so the registry is state they share. Each test
 * that registers uses names of its own, which keeps one from seeing another's classes. Methods
 * pass through typed wrappers, and members are read from an instance by address.
 */
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Runtime/Superclass.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// A protocol is an abstract C++ class here, and a class object conforms by deriving from it.
// RTTestGreeter derives from this one.
class Greeter {
 public:
  virtual ~Greeter() = default;
  virtual std::string greeting() const = 0;
};

// No class here derives from this one, so questions about it have to come out negative.
class Farewell {
 public:
  virtual ~Farewell() = default;
};

// The class object itself implements the protocol, which is what lets classAs lead from rt::Class
// to Greeter. The selector list is separate data from the C++ method of that name, and text_ tells
// apart two instances registered under one name.
class RTTestGreeter : public rt::Class, public Greeter {
 public:
  explicit RTTestGreeter(std::string text) : rt::Class("RTTestGreeter", {"greeting"}), text_(std::move(text)) {}
  std::string greeting() const override { return text_; }

 private:
  std::string text_;
};

TEST(RuntimeTest, ClassesAreFoundByNameAndAnswerForTheirProtocolsAndOperations) {
  // Needs the name to be free at the start; the unregistering at the end keeps that true when the
  // test is repeated in one process.
  EXPECT_EQ(rt::classFromString("RTTestGreeter"), nullptr);
  // A null class has to be tolerated, and the registration after it must still work.
  rt::registerClass(nullptr);
  rt::registerClass(std::make_shared<RTTestGreeter>("hello"));

  std::shared_ptr<rt::Class> found = rt::classFromString("RTTestGreeter");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name(), "RTTestGreeter");
  EXPECT_TRUE(rt::conformsToProtocol<Greeter>(*found));
  EXPECT_FALSE(rt::conformsToProtocol<Farewell>(*found));
  EXPECT_EQ(rt::classAs<Farewell>(found), nullptr);
  ASSERT_TRUE(rt::classAs<Greeter>(found));
  EXPECT_EQ(rt::classAs<Greeter>(found)->greeting(), "hello");

  EXPECT_TRUE(found->respondsToSelector("greeting"));
  // The colon is part of a selector, so this is a different one from "greeting".
  EXPECT_FALSE(found->respondsToSelector("greeting:"));
  EXPECT_FALSE(found->respondsToSelector(""));

  // A later class of the same name replaces the first.
  rt::registerClass(std::make_shared<RTTestGreeter>("again"));
  EXPECT_EQ(rt::classAs<Greeter>(rt::classFromString("RTTestGreeter"))->greeting(), "again");

  // Taken back, it is no longer found; its holders keep it.
  rt::unregisterClass("RTTestGreeter");
  // Taking back a name that is already gone must do no harm.
  rt::unregisterClass("RTTestGreeter");
  EXPECT_EQ(rt::classFromString("RTTestGreeter"), nullptr);
  // found was taken before the replacement, so it still owns the first object, the one that says
  // "hello".
  EXPECT_EQ(found->name(), "RTTestGreeter");
}

using Speak = std::string(const rt::Class& receiver);

// The block ignores its receiver and returns a fixed text, so the answer shows which setMethod
// call supplied the implementation. The text is captured by copy because the block outlives this
// call.
rt::IMP speaking(std::string text) {
  return rt::implementationWithBlock<Speak>([text](const rt::Class&) { return text; });
}

TEST(RuntimeTest, MethodsAreInheritedThroughSuperclassNamesAndOverriddenWhereSet) {
  auto base = std::make_shared<rt::Class>("RTTestBase");
  auto derived = std::make_shared<rt::Class>("RTTestDerived", std::vector<std::string>{}, "RTTestBase");
  // Names itself as its superclass: a lookup that followed such names without a stop would never
  // return.
  auto looping = std::make_shared<rt::Class>("RTTestLoop", std::vector<std::string>{}, "RTTestLoop");
  rt::registerClass(base);
  rt::registerClass(derived);
  rt::registerClass(looping);
  base->setMethod("speak", speaking("base"), rt::MethodKind::Instance);
  base->setMethod("make", speaking("class"), rt::MethodKind::Class);

  // Looks the selector up along the superclass names, then calls what it finds with cls as
  // receiver. "(none)" stands for an empty function, which cannot be called.
  auto speak = [](const rt::Class& cls, rt::MethodKind kind, const char* selector) {
    auto method = rt::functionOf<Speak>(rt::methodImplementation(cls, selector, kind));
    return method ? method(cls) : std::string("(none)");
  };
  EXPECT_EQ(speak(*derived, rt::MethodKind::Instance, "speak"), "base");
  EXPECT_EQ(speak(*derived, rt::MethodKind::Class, "make"), "class");
  EXPECT_EQ(speak(*derived, rt::MethodKind::Class, "speak"), "(none)");  // kinds apart
  // ownMethod leaves the superclass out, so it gives null for the selector that the inherited
  // lookup above answered with "base".
  EXPECT_EQ(derived->ownMethod("speak", rt::MethodKind::Instance), nullptr);
  EXPECT_EQ(speak(*looping, rt::MethodKind::Instance, "speak"), "(none)");

  // Null although derived inherits a "speak": the result concerns only the class's own methods.
  EXPECT_EQ(derived->setMethod("speak", speaking("derived"), rt::MethodKind::Instance), nullptr);
  EXPECT_EQ(speak(*derived, rt::MethodKind::Instance, "speak"), "derived");
  EXPECT_EQ(speak(*base, rt::MethodKind::Instance, "speak"), "base");

  // A different signature is not this function.
  EXPECT_FALSE(rt::functionOf<void(const rt::Class&)>(derived->ownMethod("speak", rt::MethodKind::Instance)));
  // A null function must give a null implementation, not a wrapper around nothing.
  EXPECT_EQ(rt::implementationWithBlock<Speak>(nullptr), nullptr);
}

// The virtual destructor makes the type polymorphic; without it typeid on a base reference would
// name the static type.
struct RTTestNamed {
  virtual ~RTTestNamed() = default;
};
struct RTTestNamedChild : RTTestNamed {};

TEST(RuntimeTest, AnObjectsClassNameIsItsDynamicTypeWithoutScopes) {
  RTTestNamedChild child;
  const RTTestNamed& asBase = child;
  EXPECT_EQ(rt::classNameOf(asBase), "RTTestNamedChild");
  EXPECT_EQ(rt::classNameOf(typeid(rt::Class)), "Class");
}

struct RTTestMixin {
  virtual ~RTTestMixin() = default;
};
struct RTTestVirtualBase {
  virtual ~RTTestVirtualBase() = default;
};
struct RTTestGrandchild : RTTestNamedChild {};
// The virtual base comes first on purpose. The search skips it at index 0, returns RTTestNamed at
// index 1 and does not reach RTTestMixin.
struct RTTestMixedChild : virtual RTTestVirtualBase, RTTestNamed, RTTestMixin {};

// The superclass is the first base a class names, skipping a virtual one
// (a shared part, not what the class is a kind of).
TEST(RuntimeTest, AnObjectsSuperclassIsItsFirstPlainBase) {
  struct Case {
    const char* name;
    std::string superclass;
    std::string expected;
  };
  RTTestGrandchild grandchild;
  const RTTestNamed& asBase = grandchild;
  // Grandchild and child take the single-base path, the mixed child the table of bases.
  // RTTestNamed and int match neither cast and give an empty name.
  for (const Case& c : std::vector<Case>{
           {"through a base reference", rt::superclassNameOf(asBase), "RTTestNamedChild"},
           {"one base", rt::superclassNameOf(typeid(RTTestNamedChild)), "RTTestNamed"},
           {"several bases", rt::superclassNameOf(typeid(RTTestMixedChild)), "RTTestNamed"},
           {"no base", rt::superclassNameOf(typeid(RTTestNamed)), ""},
           {"no class", rt::superclassNameOf(typeid(int)), ""},
       }) {
    EXPECT_EQ(c.superclass, c.expected) << c.name;
  }
}

// Members set once at construction read as any other: strong ones as they
// stand, weak ones as they lock.
struct ConstHolder {
  const std::shared_ptr<int> strong = std::make_shared<int>(1);
  const std::weak_ptr<int> weak;
  explicit ConstHolder(const std::shared_ptr<int>& target) : weak(target) {}
};

TEST(RuntimeTest, ConstObjectMembersReadAsTheyHold) {
  auto target = std::make_shared<int>(2);
  const ConstHolder holder(target);
  // The handle is made from a pointer to member and bound to no object; read is given the
  // instance's address.
  const rt::ObjectMember strong = rt::objectMember("strong", &ConstHolder::strong);
  const rt::ObjectMember weak = rt::objectMember("weak", &ConstHolder::weak);
  EXPECT_EQ(strong.read(&holder), holder.strong);
  EXPECT_EQ(weak.read(&holder), target);
  // target is the last owner, since the pointer read above was a temporary, so the weak member has
  // nothing left to lock.
  target.reset();
  EXPECT_EQ(weak.read(&holder), nullptr);
}

// A library's class object, registered from its load hook, and the
// members its class lists from its own file meet in either order.
TEST(RuntimeTest, AClassRegisteredAfterItsMembersKeepsThem) {
  struct Library {
    std::shared_ptr<int> held = std::make_shared<int>(1);
  };
  for (bool membersFirst : {true, false}) {
    SCOPED_TRACE(membersFirst ? "members first" : "class first");
    // A name for each pass keeps the first order's registration out of the second.
    const std::string name = membersFirst ? "RuntimeTestLibraryA" : "RuntimeTestLibraryB";
    auto library = std::make_shared<rt::Class>(name, std::vector<std::string>{"componentsToRegister"});
    if (!membersFirst) rt::registerClass(library);
    rt::registerClassMembers(name, "", {rt::objectMember("held", &Library::held)}, typeid(Library));
    if (membersFirst) rt::registerClass(library);
    auto found = rt::classFromString(name);
    // In both orders the very object registered must be found, with the members attached to it.
    ASSERT_EQ(found, library);
    EXPECT_TRUE(found->respondsToSelector("componentsToRegister"));
    ASSERT_EQ(found->objectMembers().size(), 1u);
    Library instance;
    EXPECT_EQ(found->objectMembers()[0].read(&instance), instance.held);
    // A class that lists members of its own keeps those.
    auto replacement = std::make_shared<rt::Class>(name);
    // Two entries against the earlier one make the outcome visible: a size of 1 would mean the old
    // list won, 3 that the lists were merged.
    replacement->setObjectMembers(
        {rt::objectMember("other", &Library::held), rt::objectMember("more", &Library::held)});
    rt::registerClass(replacement);
    EXPECT_EQ(rt::classFromString(name)->objectMembers().size(), 2u);
    rt::unregisterClass(name);
  }
}

}  // namespace
