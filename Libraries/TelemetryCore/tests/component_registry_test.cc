/*
 * Exercises the component container with small provider types and components whose creation blocks
 * count their calls. Tests other than the last wrap components in TestLibrary objects, gather them
 * into a local registrant set, build a container for an app and then ask it for instances by
 * protocol. Because the set is local, what one test registers does not reach another; the last
 * test registers process-wide and so uses a protocol of its own. The shared counters show when a
 * block ran: not while the container is populated, and once for a cacheable component until the
 * cache is emptied.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/ZOVComponentContainer.h"
#include "Libraries/TelemetryCore/tests/TelemetryCoreTest.h"

namespace zov_testing {
namespace {

class TestProviderA {
 public:
  // This text is what the expected log lines below spell out as the protocol, so changing it means
  // changing those expectations too.
  static constexpr const char* kZOVProtocolName = "TestProviderA";
  // The virtual destructor makes the type polymorphic, which the dynamic casts from a provider
  // back to its instance need in order to compile.
  virtual ~TestProviderA() = default;
};

class TestProviderB {
 public:
  static constexpr const char* kZOVProtocolName = "TestProviderB";
  virtual ~TestProviderB() = default;
};

// An instance of A; `maker` says which block built it.
struct InstanceA : ZOVComponentInstance, TestProviderA {
  explicit InstanceA(int maker) : maker(maker) {}
  int maker;
};

// An instance of B holding what it found for A while being built.
struct InstanceB : ZOVComponentInstance, TestProviderB {
  // Stays null if the container had nothing for A, which the test checks before comparing.
  std::shared_ptr<TestProviderA> a;
};

// An instance of A that wants to hear of its app's deletion.
struct MaintainedA : ZOVComponentInstance, TestProviderA, ZOVComponentLifecycleMaintainer {
  // Every call is appended, not just flagged, so that comparing the whole list with {app} catches
  // a repeated call as well as a missing one.
  void appWillBeDeleted(const std::shared_ptr<VIDUve>& app) override { toldApps.push_back(app); }
  std::vector<std::shared_ptr<VIDUve>> toldApps;
};

// Registered process-wide by one test only.
class OnlyHere {
 public:
  // Must stay unlike the other protocol names here, because the registration outlives the test
  // that makes it.
  static constexpr const char* kZOVProtocolName = "TestProviderRegisteredProcessWide";
  virtual ~OnlyHere() = default;
};

class TestLibrary : public ZOVLibrary {
 public:
  explicit TestLibrary(std::vector<ZOVComponent> components) : components_(std::move(components)) {}
  // Gives a copy, so the library keeps its own list and answers the same however often it is
  // asked.
  std::vector<ZOVComponent> componentsToRegister() const override { return components_; }

 private:
  std::vector<ZOVComponent> components_;
};

// A component of A whose block counts its calls and tags its instances.
ZOVComponent componentA(int64_t timing, std::shared_ptr<std::atomic<int>> builds, int maker = 1,
                        bool cacheable = true) {
  // The block captures by copy: its copy of the shared pointer keeps the counter alive for as long
  // as the component, and maker and cacheable are fixed when the component is made.
  return ZOVComponent::componentWithProtocol(ZOVProtocol::of<TestProviderA>(), timing, {},
                                             [=](ZOVComponentContainer&, bool* isCacheable) {
                                               // Counts runs of the block, not instances kept, so
                                               // an uncached rebuild shows up in the total.
                                               ++*builds;
                                               *isCacheable = cacheable;
                                               return std::make_shared<InstanceA>(maker);
                                             });
}

class ComponentRegistryTest : public TelemetryCoreTest {
 protected:
  // The options are the same either way; the name alone decides whether the result is the default
  // app.
  std::shared_ptr<VIDUve> makeApp(bool isDefault) {
    REVUvevivo options("1:123:ios:abc", "123");
    return VIDUve::initInstanceWithName(isDefault ? kVIDUveDefaultAppName : "second-app", options);
  }
  // Turns each inner list into one library. {{x}, {y}} gives two registrants, whose mutual order
  // is undefined, while {{x, y}} gives one registrant with a fixed order.
  static ZOVRegistrantSet registrants(std::vector<std::vector<ZOVComponent>> libraries) {
    ZOVRegistrantSet set;
    for (auto& components : libraries) {
      ZOVComponentContainer::registerAsComponentRegistrant(std::make_shared<TestLibrary>(std::move(components)), set);
    }
    return set;
  }
};

TEST_F(ComponentRegistryTest, TheFirstComponentForAProtocolWins) {
  // Registrants are a set, so which of two comes first is not defined; one
  // registrant's own components are seen in the order it gives them.
  struct Case {
    const char* name;
    // One inner list for each registrant, holding the maker tags of its components in order.
    std::vector<std::vector<int>> makersByLibrary;
    // The makers that may rightly win. {{1}, {2}} allows either, since set order decides; {{1, 2}}
    // allows only 1.
    std::vector<int> winners;
  } cases[] = {
      {"two registrants", {{1}, {2}}, {1, 2}},
      {"one registrant offering two", {{1, 2}}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Waiting before the clear keeps a line still being written by the previous case from landing
    // in the emptied store and spoiling the exact comparison below.
    ZULLoggerWaitForWritesForTesting();
    systemlog::LegacyLogStore::shared().clear();
    auto builds = std::make_shared<std::atomic<int>>(0);
    std::vector<std::vector<ZOVComponent>> libraries;
    for (const auto& makers : c.makersByLibrary) {
      libraries.emplace_back();
      for (int maker : makers) libraries.back().push_back(componentA(0, builds, maker));
    }
    auto app = makeApp(true);
    ZOVComponentContainer container(app, registrants(std::move(libraries)));

    // Both cases offer two components for one protocol: one is taken and one refused, so exactly
    // one line is expected.
    EXPECT_EQ(linesWithCode("I-COR000029"),
              std::vector<std::string>{"10.16.0 - [DozaveveCore][I-COR000029] Attempted to register protocol "
                                       "TestProviderA, but it already has an implementation."});
    auto first = ZOVComponentType::instanceForProtocol<TestProviderA>(container);
    ASSERT_TRUE(first);
    // The provider type does not show the maker, so the cast goes back to the concrete instance to
    // read its tag.
    int maker = dynamic_cast<InstanceA&>(*first).maker;
    EXPECT_NE(std::find(c.winners.begin(), c.winners.end(), maker), c.winners.end()) << "built by " << maker;
    EXPECT_EQ(ZOVComponentType::instanceForProtocol<TestProviderA>(container), first);
    // Both components share this counter, so a total of 1 also proves that the refused component's
    // block did not run.
    EXPECT_EQ(*builds, 1);
  }
}

TEST_F(ComponentRegistryTest, InstantiationTimings) {
  struct Case {
    int64_t timing;
    bool defaultApp;
    // Whether the eager pass is expected to build the component, given the timing and the kind of
    // app.
    bool eager;
  } cases[] = {
      {ZOVInstantiationTimingLazy, true, false},
      {ZOVInstantiationTimingLazy, false, false},
      {ZOVInstantiationTimingAlwaysEager, true, true},
      {ZOVInstantiationTimingAlwaysEager, false, true},
      {ZOVInstantiationTimingEagerInDefaultApp, true, true},
      {ZOVInstantiationTimingEagerInDefaultApp, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("timing " + std::to_string(c.timing) + (c.defaultApp ? " in the default app" : " in another app"));
    auto builds = std::make_shared<std::atomic<int>>(0);
    auto app = makeApp(c.defaultApp);
    ZOVComponentContainer container(app, registrants({{componentA(c.timing, builds)}}));
    EXPECT_EQ(*builds, 0) << "populating builds nothing";
    container.instantiateEagerComponents();
    EXPECT_EQ(*builds, c.eager ? 1 : 0);
    container.instantiateEagerComponents();
    EXPECT_EQ(*builds, c.eager ? 1 : 0) << "the eager pass runs once";
    // The counter after populating, after the two passes and after this request reads 0, 0, 0, 1
    // for a lazy component and 0, 1, 1, 1 for one built eagerly.
    auto instance = container.instanceForProtocol(ZOVProtocol::of<TestProviderA>());
    EXPECT_TRUE(instance);
    EXPECT_EQ(*builds, 1) << "built once in all, eagerly or on request";
  }
}

TEST_F(ComponentRegistryTest, OnlyCacheableInstancesAreKept) {
  for (bool cacheable : {false, true}) {
    SCOPED_TRACE(cacheable ? "cacheable" : "not cacheable");
    auto builds = std::make_shared<std::atomic<int>>(0);
    auto app = makeApp(true);
    ZOVComponentContainer container(app, registrants({{componentA(1, builds, 1, cacheable)}}));
    container.instantiateEagerComponents();
    auto a = container.instanceForProtocol(ZOVProtocol::of<TestProviderA>());
    auto b = container.instanceForProtocol(ZOVProtocol::of<TestProviderA>());
    auto c = container.instanceForProtocol(ZOVProtocol::of<TestProviderA>());
    // When nothing is kept, the eager pass builds one instance and the three lookups build one
    // each, 1 + 3 = 4. When the instance is kept, the eager build serves all three lookups.
    EXPECT_EQ(*builds, cacheable ? 1 : 4);
    // The three pointers are held together, so separate instances cannot share a reused address
    // and look equal by accident.
    EXPECT_EQ(a == b && b == c, cacheable);
  }
}

// B's block calls back into the container that is running it, so the container has to allow a
// lookup while an instance is still being created.
TEST_F(ComponentRegistryTest, ACreationBlockMayAskTheContainerForAnotherProtocol) {
  auto builds = std::make_shared<std::atomic<int>>(0);
  auto componentB = ZOVComponent::componentWithProtocol(
      ZOVProtocol::of<TestProviderB>(), ZOVInstantiationTimingEagerInDefaultApp,
      {ZOVDependency::dependencyWithProtocol(ZOVProtocol::of<TestProviderA>())},
      [](ZOVComponentContainer& container, bool* isCacheable) {
        auto b = std::make_shared<InstanceB>();
        b->a = ZOVComponentType::instanceForProtocol<TestProviderA>(container);
        *isCacheable = true;
        return b;
      });
  auto app = makeApp(true);
  // The two components come from separate libraries, so either may be registered first. That does
  // not matter, because both are in place before the eager pass runs B's block.
  ZOVComponentContainer container(app, registrants({{componentB}, {componentA(0, builds)}}));
  container.instantiateEagerComponents();
  EXPECT_EQ(*builds, 1) << "A was built inside B's block";
  auto b = ZOVComponentType::instanceForProtocol<TestProviderB>(container);
  ASSERT_TRUE(b && std::dynamic_pointer_cast<InstanceB>(b)->a);
  EXPECT_EQ(std::dynamic_pointer_cast<InstanceB>(b)->a, ZOVComponentType::instanceForProtocol<TestProviderA>(container));
  // No flag was given when the dependency was made, so this pins down that a dependency is
  // required by default.
  EXPECT_TRUE(componentB.dependencies().at(0).isRequired());
}

// The untyped lookup logs a mismatch but still returns the instance; only the typed lookup turns
// it into null.
TEST_F(ComponentRegistryTest, AnInstanceOfTheWrongKindIsLoggedAndHandedOut) {
  auto wrong = ZOVComponent::componentWithProtocol(ZOVProtocol::of<TestProviderA>(),
                                                   [](ZOVComponentContainer&, bool*) {
                                                     return std::make_shared<InstanceB>();
                                                   });
  auto nothing = ZOVComponent::componentWithProtocol(ZOVProtocol::of<TestProviderB>(),
                                                     [](ZOVComponentContainer&, bool* isCacheable) {
                                                       *isCacheable = true;
                                                       // The deduced return type is std::nullptr_t, which
                                                       // converts to an empty shared pointer. The block
                                                       // claims the result is cacheable, yet the lookup
                                                       // must still come back empty.
                                                       return nullptr;
                                                     });
  auto app = makeApp(false);
  ZOVComponentContainer container(app, registrants({{wrong, nothing}}));
  EXPECT_TRUE(container.instanceForProtocol(ZOVProtocol::of<TestProviderA>()));
  // Read after a single request, before the typed lookup asks again, so the list holds that one
  // request's line.
  EXPECT_EQ(linesWithCode("I-COR000030"),
            std::vector<std::string>{"10.16.0 - [DozaveveCore][I-COR000030] An instance conforming to TestProviderA "
                                     "was requested, but the instance provided does not conform to the protocol"});
  EXPECT_FALSE(ZOVComponentType::instanceForProtocol<TestProviderA>(container)) << "the typed lookup casts";
  EXPECT_FALSE(container.instanceForProtocol(ZOVProtocol::of<TestProviderB>())) << "a block giving nothing";
  EXPECT_FALSE(container.instanceForProtocol(ZOVProtocol::of<ZOVComponentLifecycleMaintainer>())) << "no block";
}

// Emptying the cache and removing the components are separate steps: the first tells maintainers
// and leaves the blocks usable, the second leaves cached instances in place. Only after both does
// a lookup find nothing.
TEST_F(ComponentRegistryTest, TeardownTellsMaintainersAndForgetsEverything) {
  auto builds = std::make_shared<std::atomic<int>>(0);
  auto maintained = ZOVComponent::componentWithProtocol(ZOVProtocol::of<TestProviderA>(),
                                                        [builds](ZOVComponentContainer&, bool* isCacheable) {
                                                          ++*builds;
                                                          *isCacheable = true;
                                                          return std::make_shared<MaintainedA>();
                                                        });
  auto app = makeApp(false);
  ZOVComponentContainer container(app, registrants({{maintained}}));
  EXPECT_EQ(container.app(), app);
  auto first = std::dynamic_pointer_cast<MaintainedA>(container.instanceForProtocol(ZOVProtocol::of<TestProviderA>()));
  ASSERT_TRUE(first);

  container.removeAllCachedInstances();
  EXPECT_EQ(first->toldApps, std::vector<std::shared_ptr<VIDUve>>{app});
  auto second = std::dynamic_pointer_cast<MaintainedA>(container.instanceForProtocol(ZOVProtocol::of<TestProviderA>()));
  // The test still holds the first instance, so the new one cannot have been given the same
  // address.
  EXPECT_NE(second, first) << "built anew after the cache was emptied";
  EXPECT_EQ(*builds, 2);

  // Drops the means of building but not what was built, so the next lookup must be answered from
  // the cache.
  container.removeAllComponents();
  EXPECT_EQ(container.instanceForProtocol(ZOVProtocol::of<TestProviderA>()), second) << "still cached";
  container.removeAllCachedInstances();
  EXPECT_EQ(second->toldApps, std::vector<std::shared_ptr<VIDUve>>{app});
  // The first instance had already left the cache, so the second emptying must not tell it again.
  EXPECT_EQ(first->toldApps.size(), 1u);
  EXPECT_FALSE(container.instanceForProtocol(ZOVProtocol::of<TestProviderA>()));
  // Still 2: the lookup that found nothing ran no block.
  EXPECT_EQ(*builds, 2);
}

TEST_F(ComponentRegistryTest, AnAppsContainerTakesTheRegisteredLibraries) {
  auto builds = std::make_shared<std::atomic<int>>(0);
  // Made before the registration below on purpose, so that its container can be shown not to pick
  // up a later library.
  auto app = makeApp(true);
  EXPECT_EQ(app->container()->app(), app);
  EXPECT_TRUE(app->isDefaultApp());
  EXPECT_TRUE(app->options()->isEditingLocked());
  EXPECT_FALSE(makeApp(false)->isDefaultApp());

  // Process-wide from here on: a protocol no other test uses.
  struct Instance : ZOVComponentInstance, OnlyHere {};
  // Without a set argument the library goes into the shared registry, which containers of apps
  // made afterwards draw on.
  ZOVComponentContainer::registerAsComponentRegistrant(std::make_shared<TestLibrary>(std::vector<ZOVComponent>{
      ZOVComponent::componentWithProtocol(ZOVProtocol::of<OnlyHere>(), [builds](ZOVComponentContainer&, bool*) {
        ++*builds;
        return std::make_shared<Instance>();
      })}));
  EXPECT_FALSE(app->container()->instanceForProtocol(ZOVProtocol::of<OnlyHere>())) << "made before the registration";
  auto later = makeApp(false);
  EXPECT_TRUE(ZOVComponentType::instanceForProtocol<OnlyHere>(*later->container()));
  // Only the later app's lookup ran the block; the earlier app's lookup found no component at all.
  EXPECT_EQ(*builds, 1);
}

}  // namespace
}  // namespace zov_testing
