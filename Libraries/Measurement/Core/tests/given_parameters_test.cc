// Parameters as the app gives them through the analytics interface, arrays
// of items among them: the event's own cleaning decides what is kept, and
// the batch the TLS server on 127.0.0.1 receives (gzip, protoc) shows it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/testing/MSRMeasurementTesting.h"
#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"

namespace {

using msr_testing::DecodedEvent;
using msr_testing::UploadTest;

ns::Value item(const std::string& id, ns::Dictionary more = {}) {
  more.set("item_id", id);
  return ns::Value(std::move(more));
}

// One uploaded event: its parameters as the bundle parser reads them, and
// protoc's lines for it (indentation left out, nesting kept).
struct UploadedEvent {
  DecodedEvent decoded;
  std::vector<std::string> lines;

  std::string param(const std::string& name) const {
    return decoded.params.contains(name) ? decoded.params.at(name) : "";
  }
  // The items of its "items" parameter, each as the lines protoc prints
  // for the item's own parameters.
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    int depth = 0;  // within the event
    bool inItems = false;
    for (const std::string& line : lines) {
      const bool opens = line.ends_with("{"), closes = line == "}";
      if (closes) --depth;
      if (inItems && depth == 0) break;
      if (depth == 1 && line == "name: \"items\"") inItems = true;
      if (inItems && depth == 1 && opens) out.emplace_back();
      if (inItems && depth >= 2 && !opens && !closes) out.back() += line + "\n";
      if (opens) ++depth;
    }
    return out;
  }
};

// The events of a batch protoc printed, by name.
std::map<std::string, UploadedEvent> eventsOf(const std::string& batchText) {
  std::map<std::string, UploadedEvent> out;
  std::istringstream text(batchText);
  std::vector<std::string> lines;
  int depth = 0, eventDepth = -1;
  for (std::string line; std::getline(text, line);) {
    line = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
    if (line == "}") --depth;
    if (eventDepth >= 0 && depth == eventDepth) {
      UploadedEvent event;
      event.lines = lines;
      std::string body;
      for (const auto& kept : lines) body += kept + "\n";
      event.decoded = msr_testing::parseBundleText("events {\n" + body + "}\n").events.at(0);
      out[event.decoded.name] = event;
      eventDepth = -1;
      lines.clear();
    } else if (eventDepth >= 0) {
      lines.push_back(line);
    } else if (depth == 1 && line == "events {") {
      eventDepth = depth;
    }
    if (line.ends_with("{")) ++depth;
  }
  return out;
}

// Whether protoc's lines hold the parameter with that value line.
bool holds(const std::string& text, const std::string& name, const std::string& value) {
  return text.find("name: \"" + name + "\"\n" + value + "\n") != std::string::npos;
}

class GivenParametersTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    // An app's bundle: its identifier names the app of the bundles made.
    installMainBundle({{"CFBundleIdentifier", "com.tavrix.Quillbox"}});
    // The engine is the analytics interface's, started as the app starts it.
    MSRMeasurementSetSharedInstanceForTesting(engine_);
    MSRAnalytics::setAnalyticsEnabled(true);
    MSRAnalytics::unsuspendOperationQueue();
  }
  // Every event of every batch the server got, by name.
  std::map<std::string, UploadedEvent> uploaded() {
    std::map<std::string, UploadedEvent> events;
    for (const auto& batch : batches()) events.merge(eventsOf(batch.text));
    return events;
  }
};

TEST_F(GivenParametersTest, ArraysAndTheirItemsMeetTheRulesBeforeTheyAreUploaded) {
  ns::Array many;
  std::vector<std::string> first200;
  for (int i = 0; i < 201; ++i) {
    many.push_back(item("i" + std::to_string(i)));
    if (i < 200) first200.push_back("i" + std::to_string(i));
  }
  ns::Dictionary tooManyCustom;
  for (int i = 0; i < 28; ++i) tooManyCustom.set("custom" + std::to_string(i + 10), i);
  struct Case {
    const char* name;
    ns::Dictionary parameters;
    std::vector<std::string> itemIDs;  // the items uploaded, in order
    std::string error, errorName;      // "_err" and "_ev" of the event; "" for none
    std::string itemText;              // lines the first uploaded item holds
  } cases[] = {
      {"level_up", {{"items", ns::Array{item("a")}}, {"score", 5}}, {}, "21", "level_up", ""},
      {"add_to_cart", {{"products", ns::Array{item("a")}}}, {}, "20", "products", ""},
      {"view_item_list", {{"items", many}}, first200, "17", "items", ""},
      {"view_cart", {{"items", ns::Array{item("a"), ns::Value("not an item"), item("c")}}}, {"a", "c"}, "4",
       "items[1]", ""},
      {"select_item", {{"items", ns::Array{item("a", {{"nested", ns::Array{item("x")}}})}}}, {"a"}, "", "",
       "name: \"_err\"\nint_value: 22\n"},
      {"add_to_wishlist", {{"items", ns::Array{item("a", {{"item_name", std::string(101, 'n')}})}}}, {"a"}, "", "",
       "name: \"_err\"\nint_value: 4\n"},
      {"begin_checkout", {{"items", ns::Array{item("a", tooManyCustom)}}}, {"a"}, "", "",
       "name: \"_err\"\nint_value: 28\n"},
  };
  for (const auto& c : cases) MSRAnalytics::logEventWithName(c.name, c.parameters);
  MSRAnalyticsWaitForTesting();
  worker([] {});
  uploadOnce();

  auto events = uploaded();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(events.contains(c.name));
    const UploadedEvent& event = events[c.name];
    auto items = event.items();
    std::vector<std::string> ids;
    for (const auto& text : items) {
      size_t at = text.find("name: \"item_id\"\nstring_value: \"");
      ids.push_back(at == std::string::npos ? "?" : text.substr(at + 31, text.find('"', at + 31) - at - 31));
    }
    EXPECT_EQ(ids, c.itemIDs);
    EXPECT_EQ(event.param("products"), "");
    EXPECT_EQ(event.param("_err"), c.error);
    EXPECT_EQ(event.param("_ev"), c.errorName.empty() ? "" : "\"" + c.errorName + "\"");
    if (!c.itemText.empty()) {
      ASSERT_FALSE(items.empty());
      EXPECT_NE(items[0].find(c.itemText), std::string::npos) << items[0];
    }
  }
  // What was kept of the items, and of the event beside them.
  EXPECT_EQ(events["level_up"].param("score"), "5");
  const std::string wishlistItem = events["add_to_wishlist"].items().at(0);
  EXPECT_TRUE(holds(wishlistItem, "_ev", "string_value: \"item_name\""));
  EXPECT_TRUE(holds(wishlistItem, "_el", "int_value: 101"));
  EXPECT_EQ(wishlistItem.find("nnnn"), std::string::npos);
  EXPECT_EQ(events["select_item"].items().at(0).find("\"x\""), std::string::npos) << "the nested array is gone";
  const std::string checkoutItem = events["begin_checkout"].items().at(0);
  EXPECT_TRUE(holds(checkoutItem, "custom10", "int_value: 0"));
  EXPECT_TRUE(holds(checkoutItem, "custom36", "int_value: 26"));
  EXPECT_FALSE(holds(checkoutItem, "custom37", "int_value: 27")) << "the last name in order goes";
}

}  // namespace
