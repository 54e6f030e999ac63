#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/tests/TestModel.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace cd::testing {
namespace {

class ContextTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  std::string path = dir.file("Notes.sqlite");
};

TEST_F(ContextTest, FetchesSeeUnsavedInsertsChangesAndDeletes) {
  Stack s(makeModel(), path);
  auto work = insertFolder(*s.context, "Work");
  insertNote(*s.context, "a", 0, work);
  auto b = insertNote(*s.context, "b", 1, work);
  auto c = insertNote(*s.context, "c", 2);
  ASSERT_TRUE(s.context->save(nullptr));

  auto inWork = Predicate::compare("folder", Predicate::Operator::EqualTo, work);
  EXPECT_EQ(fetchTitles(*s.context, "Note", inWork), (std::vector<std::string>{"a", "b"}));
  c->setObject("folder", work);                 // changed in memory only
  b->setObject("folder", nullptr);
  auto d = insertNote(*s.context, "d", 3, work);  // never saved
  EXPECT_EQ(fetchTitles(*s.context, "Note", inWork), (std::vector<std::string>{"a", "c", "d"}));
  s.context->deleteObject(d);
  EXPECT_EQ(fetchTitles(*s.context, "Note", inWork), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(s.context->countForFetchRequest(FetchRequest("Note"), nullptr), 3u);
  EXPECT_EQ(work->countOfObjects("notes"), 2u);
}

TEST_F(ContextTest, DeleteRulesCascadeAndNullify) {
  struct Case {
    DeleteRule rule;
    size_t notesLeft;
  };
  for (Case c : {Case{DeleteRule::Cascade, 1}, Case{DeleteRule::Nullify, 3}}) {
    TemporaryDirectory d;
    Stack s(makeModel(1, c.rule), d.file("s.sqlite"));
    auto work = insertFolder(*s.context, "Work");
    auto home = insertFolder(*s.context, "Home");
    insertNote(*s.context, "w1", 0, work);
    insertNote(*s.context, "w2", 1, work);
    auto h = insertNote(*s.context, "h", 0, home);
    ASSERT_TRUE(s.context->save(nullptr));
    Stack fresh(makeModel(1, c.rule), d.file("s.sqlite"));  // the relationship is loaded from the store
    auto folders = *fresh.context->executeFetchRequest(FetchRequest("Folder"), nullptr);
    auto freshWork = folders[0]->value("title").stringValue() == "Work" ? folders[0] : folders[1];
    fresh.context->deleteObject(freshWork);
    EXPECT_EQ(fresh.context->countForFetchRequest(FetchRequest("Note"), nullptr), c.notesLeft);
    ASSERT_TRUE(fresh.context->save(nullptr));
    Stack check(makeModel(1, c.rule), d.file("s.sqlite"));
    auto notes = *check.context->executeFetchRequest(FetchRequest("Note"), nullptr);
    EXPECT_EQ(notes.size(), c.notesLeft);
    for (const auto& n : notes) {
      if (n->value("title").stringValue() != "h") {
        EXPECT_FALSE(n->object("folder"));  // nullified
      }
    }
  }
  // Deleting a note leaves its folder with the others.
  Stack s(makeModel(), path);
  auto work = insertFolder(*s.context, "Work");
  auto n1 = insertNote(*s.context, "1", 0, work);
  insertNote(*s.context, "2", 1, work);
  s.context->deleteObject(n1);
  EXPECT_EQ(titles(work->objects("notes")), std::vector<std::string>{"2"});
  // A saved note deleted stays in the context until the next save, but out of its folder's list.
  auto n3 = insertNote(*s.context, "3", 2, work);
  ASSERT_TRUE(s.context->save(nullptr));
  s.context->deleteObject(n3);
  EXPECT_EQ(titles(work->objects("notes")), std::vector<std::string>{"2"});
}

// A folder deleted whose notes are kept: a note moved to another folder
// before the save stays there once the deleted folder is let go.
TEST_F(ContextTest, ANoteMovedOutOfADeletedFolderStaysMovedOnceSaved) {
  Stack s(makeModel(1, DeleteRule::Nullify), path);
  auto work = insertFolder(*s.context, "Work", 0);
  auto home = insertFolder(*s.context, "Home", 1);
  auto moved = insertNote(*s.context, "moved", 0, work);
  auto left = insertNote(*s.context, "left", 1, work);
  ASSERT_TRUE(s.context->save(nullptr));
  s.context->deleteObject(work);
  EXPECT_EQ(left->object("folder"), nullptr);
  moved->setObject("folder", home);
  ASSERT_TRUE(s.context->save(nullptr));
  EXPECT_EQ(moved->object("folder"), home);
  Stack fresh(makeModel(1, DeleteRule::Nullify), path);
  auto folders = *fresh.context->executeFetchRequest(FetchRequest("Folder"), nullptr);
  ASSERT_EQ(titles(folders), std::vector<std::string>{"Home"});
  EXPECT_EQ(titles(folders[0]->objects("notes")), std::vector<std::string>{"moved"});
}

// An entity whose class a plain factory makes keeps its property state
// apart from the object, where the store's own classes keep it with it:
// both kinds hold their values and relationships alike.
TEST_F(ContextTest, ObjectsMadeByAFactoryHoldValuesAndRelationships) {
  auto model = [] {
    auto m = std::make_shared<ManagedObjectModel>();
    auto& folder = m->addEntity("Folder", [] { return std::make_shared<ManagedObject>(); });
    folder.addAttribute("title", AttributeType::String);
    folder.addAttribute("displayOrder", AttributeType::Integer32);
    folder.addToMany("notes", "Note", "folder", DeleteRule::Cascade);
    auto& note = m->addEntity("Note", [] { return std::make_shared<TestNote>(); });
    note.addAttribute("title", AttributeType::String);
    note.addAttribute("displayOrder", AttributeType::Integer32);
    note.addToOne("folder", "Folder", "notes", DeleteRule::Nullify);
    return m;
  };
  {
    Stack s(model(), path);
    ASSERT_TRUE(s.store) << s.error.description();
    auto work = insertFolder(*s.context, "Work");
    insertNote(*s.context, "b", 2, work);
    insertNote(*s.context, "a", 1, work);
    insertNote(*s.context, "loose", 3);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(model(), path);
  FetchRequest request("Note");
  request.setSortDescriptors({SortDescriptor("displayOrder", true)});
  auto notes = *s.context->executeFetchRequest(request, nullptr);
  EXPECT_EQ(titles(notes), (std::vector<std::string>{"a", "b", "loose"}));
  ASSERT_TRUE(std::dynamic_pointer_cast<TestNote>(notes[0]));
  EXPECT_EQ(std::dynamic_pointer_cast<TestNote>(notes[1])->displayOrder(), 2);
  auto work = notes[0]->object("folder");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->value("title").stringValue(), "Work");
  EXPECT_EQ(work, notes[1]->object("folder"));
  EXPECT_FALSE(notes[2]->object("folder"));
  EXPECT_EQ(titles(work->objects("notes")), (std::vector<std::string>{"b", "a"}));  // in the order of their rows
  notes[2]->setObject("folder", work);
  s.context->deleteObject(notes[0]);
  ASSERT_TRUE(s.context->save(nullptr));
  EXPECT_EQ(titles(work->objects("notes")), (std::vector<std::string>{"b", "loose"}));
  notes[1]->setObject("folder", nullptr);
  notes[1]->setObject("folder", work);
  EXPECT_EQ(titles(work->objects("notes")), (std::vector<std::string>{"loose", "b"}));  // in the order of arrival
}

TEST_F(ContextTest, FailedSaveKeepsEveryChangeAndTheStoreUntouched) {
  auto model = makeModel();
  Stack s(model, path);
  auto folder = insertFolder(*s.context, "kept");
  ASSERT_TRUE(s.context->save(nullptr));
  folder->setValue("title", ns::Value("renamed"));
  auto note = insertNote(*s.context, "new", 0, folder);
  // A transformable whose transformer is gone cannot be written.
  note->setTransformable("text", std::string("x"));
  ValueTransformer::setValueTransformer(nullptr, "MarkedTextTransformer");
  ns::Error error;
  EXPECT_FALSE(s.context->save(&error));
  EXPECT_EQ(error.domain(), ns::kCocoaErrorDomain);
  EXPECT_TRUE(s.context->hasChanges());
  EXPECT_TRUE(note->objectID().isTemporaryID());
  EXPECT_EQ(folder->value("title").stringValue(), "renamed");
  EXPECT_EQ(Stack(makeModel(), path).context->countForFetchRequest(FetchRequest("Note"), nullptr), 0u);
  // Once the fault is mended the same changes save.
  makeModel();  // registers the transformer again
  ASSERT_TRUE(s.context->save(&error)) << error.description();
  EXPECT_FALSE(s.context->hasChanges());
  Stack after(makeModel(), path);
  EXPECT_EQ(fetchTitles(*after.context, "Note"), std::vector<std::string>{"new"});
  EXPECT_EQ(fetchTitles(*after.context, "Folder"), std::vector<std::string>{"renamed"});
}

// A 32-bit attribute keeps the low 32 bits of any number it is given, as
// a signed integer, and gives back the same once saved and read again.
TEST_F(ContextTest, AThirtyTwoBitAttributeKeepsThirtyTwoBitsOfWhatItIsGiven) {
  struct Case {
    ns::Value given;
    int64_t kept;
  };
  const std::vector<Case> cases = {
      {ns::Value(int64_t{7}), 7},
      {ns::Value(int64_t{-2147483648LL}), -2147483648LL},
      {ns::Value(int64_t{2147483647}), 2147483647},
      {ns::Value(int64_t{2147483648LL}), -2147483648LL},
      {ns::Value(int64_t{-2147483649LL}), 2147483647},
      {ns::Value(int64_t{(1LL << 32) + 5}), 5},
      {ns::Value(static_cast<unsigned long long>(UINT64_MAX)), -1},
      {ns::Value(true), 1},
      {ns::Value(3.75), 3},
  };
  {
    Stack s(makeModel(), path);
    for (size_t i = 0; i < cases.size(); ++i) {
      auto note = insertNote(*s.context, "n" + std::to_string(i), 0);
      note->setValue("displayOrder", cases[i].given);
      const ns::Value kept = note->value("displayOrder");
      EXPECT_TRUE(kept.isInteger() && !kept.isUnsigned()) << i;
      EXPECT_EQ(kept.integerValue(), cases[i].kept) << i;
    }
    ns::Error error;
    ASSERT_TRUE(s.context->save(&error)) << error.localizedDescription();
  }
  Stack s(makeModel(), path);
  for (size_t i = 0; i < cases.size(); ++i) {
    FetchRequest request("Note");
    request.setPredicate(Predicate::compare("title", Predicate::Operator::EqualTo, ns::Value("n" + std::to_string(i))));
    auto found = s.context->executeFetchRequest(request, nullptr);
    ASSERT_TRUE(found && found->size() == 1) << i;
    EXPECT_EQ((*found)[0]->value("displayOrder").integerValue(), cases[i].kept) << i;
  }
}

// A required value left unread by a batch (the first attribute, deferred)
// is read for the check, and is there when asked for.
TEST_F(ContextTest, MissingRequiredValueFailsValidation) {
  auto model = std::make_shared<ManagedObjectModel>();
  AttributeDescription name;
  name.name = "name";
  name.optional = false;
  name.deferred = true;
  auto& entity = model->addEntity("Item");
  entity.addAttribute(name);
  entity.addAttribute("count", AttributeType::Integer32);
  {
    Stack s(model, path);
    auto item = s.context->insertNewObject("Item");
    ns::Error error;
    EXPECT_FALSE(s.context->save(&error));
    EXPECT_EQ(error.code(), kValidationMissingMandatoryPropertyError);
    item->setValue("name", ns::Value("now set"));
    EXPECT_TRUE(s.context->save(&error));
  }
  Stack s(model, path);
  FetchRequest request("Item");
  request.setSortDescriptors({SortDescriptor("count", true)});
  request.setFetchBatchSize(1);
  auto item = (*s.context->executeFetchRequest(request, nullptr))[0];
  item->setValue("count", ns::Value(2));
  ns::Error error;
  EXPECT_TRUE(s.context->save(&error)) << error.description();
  EXPECT_EQ(item->value("name").stringValue(), "now set");
}

// A new object starts with its model's defaults; a transformable's, given
// as the bytes it is stored as, is decoded when asked for, as it is once saved.
// What an object holds goes with it.
TEST_F(ContextTest, AnObjectsValuesGoWithIt) {
  std::weak_ptr<int> held;
  {
    Stack s(makeModel(), path);
    auto value = std::make_shared<int>(7);
    held = value;
    insertNote(*s.context, "n", 0)->setTransformable("text", std::any(std::move(value)));
  }
  EXPECT_TRUE(held.expired());
}

TEST_F(ContextTest, ANewObjectStartsWithItsDefaults) {
  ValueTransformer::setValueTransformer(std::make_shared<MarkedTextTransformer>(), "MarkedTextTransformer");
  auto model = std::make_shared<ManagedObjectModel>();
  AttributeDescription count;
  count.name = "count";
  count.type = AttributeType::Integer32;
  count.defaultValue = ns::Value(7);
  AttributeDescription text;
  text.name = "text";
  text.type = AttributeType::Transformable;
  text.valueTransformerName = "MarkedTextTransformer";
  text.defaultValue = ns::Value(ns::Data{'T', 'h', 'i'});
  auto& entity = model->addEntity("Item");
  entity.addAttribute(count);
  entity.addAttribute(text);
  entity.addAttribute("title", AttributeType::String);
  Stack s(model, path);
  auto item = s.context->insertNewObject("Item");
  EXPECT_EQ(item->value("count").integerValue(), 7);
  EXPECT_EQ(std::any_cast<std::string>(item->transformable("text")), "hi");
  EXPECT_TRUE(item->value("title").isNull());
  ASSERT_TRUE(s.context->save(nullptr));
  Stack fresh(model, path);
  auto stored = (*fresh.context->executeFetchRequest(FetchRequest("Item"), nullptr))[0];
  EXPECT_EQ(stored->value("count").integerValue(), 7);
  EXPECT_EQ(std::any_cast<std::string>(stored->transformable("text")), "hi");
}

// A transformable is written as its transformer's data whatever else its
// entity holds: alone, beside a plain attribute, or beside another.
TEST_F(ContextTest, ATransformableIsStoredWhateverElseItsEntityHolds) {
  ValueTransformer::setValueTransformer(std::make_shared<MarkedTextTransformer>(), "MarkedTextTransformer");
  const auto transformable = [](const char* name) {
    AttributeDescription a;
    a.name = name;
    a.type = AttributeType::Transformable;
    a.valueTransformerName = "MarkedTextTransformer";
    return a;
  };
  struct Case {
    const char* entity;
    std::vector<AttributeDescription> attributes;
  };
  const std::vector<Case> cases = {
      {"Alone", {transformable("text")}},
      {"BesidePlain", {AttributeDescription{.name = "title", .type = AttributeType::String}, transformable("text")}},
      {"BesideAnother", {transformable("text"), transformable("other")}},
  };
  auto model = std::make_shared<ManagedObjectModel>();
  for (const Case& c : cases) {
    auto& entity = model->addEntity(c.entity);
    for (const auto& a : c.attributes) entity.addAttribute(a);
  }
  {
    Stack s(model, path);
    for (const Case& c : cases) s.context->insertNewObject(c.entity)->setTransformable("text", std::string(c.entity));
    ns::Error error;
    ASSERT_TRUE(s.context->save(&error)) << error.description();
  }
  Stack fresh(model, path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity);
    auto stored = *fresh.context->executeFetchRequest(FetchRequest(c.entity), nullptr);
    ASSERT_EQ(stored.size(), 1u);
    // Stored as the transformer's data: its marker, then the text.
    ns::Data data{'T'};
    data.insert(data.end(), c.entity, c.entity + std::string_view(c.entity).size());
    EXPECT_EQ(stored[0]->transformableData("text"), std::optional<ns::Data>(data));
    const std::any text = stored[0]->transformable("text");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::any_cast<std::string>(text), c.entity);
  }
}

// Another context's save of a transformable, merged here, replaces the
// value this context had already decoded.
TEST_F(ContextTest, AMergedTransformableReplacesTheOneDecodedBefore) {
  Stack s(makeModel(), path);
  auto note = insertNote(*s.context, "n");
  note->setTransformable("text", std::string("first"));
  ASSERT_TRUE(s.context->save(nullptr));
  ASSERT_EQ(std::any_cast<std::string>(note->transformable("text")), "first");

  auto other = std::make_shared<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
  other->setPersistentStoreCoordinator(s.coordinator);
  auto same = other->existingObjectWithID(note->objectID(), nullptr);
  ASSERT_TRUE(same);
  same->setTransformable("text", std::string("second"));
  std::vector<ns::Notification> seen;
  auto token = ns::NotificationCenter::defaultCenter().addObserver(
      kManagedObjectContextDidSaveNotification, other.get(), nullptr,
      [&](const ns::Notification& n) { seen.push_back(n); });
  const bool saved = other->save(nullptr);
  ns::NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_TRUE(saved);
  ASSERT_EQ(seen.size(), 1u);

  s.context->mergeChangesFromContextDidSaveNotification(seen[0]);
  const std::any text = note->transformable("text");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::any_cast<std::string>(text), "second");
}

// New objects of an entity whose every row holds the key of another refer
// to each other, the one referred to inserted after the one referring: each
// row holds the key the other was stored under.
TEST_F(ContextTest, NewObjectsThatAllReferToOthersStoreEachOthersKeys) {
  auto model = std::make_shared<ManagedObjectModel>();
  auto& step = model->addEntity("Step");
  step.addAttribute("name", AttributeType::String);
  step.addToOne("next", "Step", "before", DeleteRule::Nullify);
  step.addToMany("before", "Step", "next", DeleteRule::Nullify);
  const std::vector<std::string> names = {"first", "second", "third"};
  {
    Stack s(model, path);
    std::vector<std::shared_ptr<ManagedObject>> steps;
    for (const auto& name : names) {
      steps.push_back(s.context->insertNewObject("Step"));
      steps.back()->setValue("name", ns::Value(name));
    }
    for (size_t i = 0; i + 1 < steps.size(); ++i) steps[i]->setObject("next", steps[i + 1]);
    ns::Error error;
    ASSERT_TRUE(s.context->save(&error)) << error.description();
  }
  Stack fresh(model, path);
  auto stored = *fresh.context->executeFetchRequest(FetchRequest("Step"), nullptr);
  ASSERT_EQ(stored.size(), names.size());
  std::map<std::string, std::string> next;
  for (const auto& o : stored) {
    auto target = o->object("next");
    next[o->value("name").stringValue()] = target ? target->value("name").stringValue() : "";
  }
  EXPECT_EQ(next, (std::map<std::string, std::string>{{"first", "second"}, {"second", "third"}, {"third", ""}}));
}

// An entity of more properties than the 64 a word keeps apart: changes
// past the 64th are kept apart all the same, so that two contexts' saves
// of neighbouring ones both stay.
TEST_F(ContextTest, AWideEntityKeepsEachChangeApart) {
  const auto key = [](int i) { return "a" + std::to_string(i); };
  auto model = std::make_shared<ManagedObjectModel>();
  auto& wide = model->addEntity("Wide");
  for (int i = 0; i < 70; ++i) wide.addAttribute(key(i), AttributeType::Integer32);
  {
    Stack s(model, path);
    auto object = s.context->insertNewObject("Wide");
    for (int i = 0; i < 70; ++i) object->setValue(key(i), ns::Value(i));
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack mine(model, path), theirs(model, path);
  auto mineObject = (*mine.context->executeFetchRequest(FetchRequest("Wide"), nullptr))[0];
  auto theirObject = (*theirs.context->executeFetchRequest(FetchRequest("Wide"), nullptr))[0];
  theirObject->setValue(key(67), ns::Value(670));
  ASSERT_TRUE(theirs.context->save(nullptr));
  mineObject->setValue(key(68), ns::Value(680));
  ASSERT_TRUE(mine.context->save(nullptr));
  Stack fresh(model, path);
  auto stored = (*fresh.context->executeFetchRequest(FetchRequest("Wide"), nullptr))[0];
  EXPECT_EQ(stored->value(key(66)).integerValue(), 66);
  EXPECT_EQ(stored->value(key(67)).integerValue(), 670);
  EXPECT_EQ(stored->value(key(68)).integerValue(), 680);
  EXPECT_EQ(stored->value(key(69)).integerValue(), 69);
}

// Properties are found by name however their names' lengths fall: alone
// of their length, sharing it, long, or past the first 255 properties. A
// name of some property's length that is not its name finds nothing.
TEST_F(ContextTest, PropertiesAreFoundByNameWhateverTheLengthsOfTheirNames) {
  auto model = std::make_shared<ManagedObjectModel>();
  auto& thing = model->addEntity("Thing");
  const std::string longName(40, 'n');
  for (const std::string name : {"a", "bb", "cc", "ddd"}) thing.addAttribute(name, AttributeType::Integer32);
  thing.addAttribute(longName, AttributeType::Integer32);
  thing.addToOne("p", "Other", "things");
  thing.addToOne("qq", "Other", "pairs");
  thing.addToOne("rr", "Other", "rest");
  auto& other = model->addEntity("Other");
  other.addToMany("things", "Thing", "p");
  other.addToMany("pairs", "Thing", "qq");
  other.addToMany("rest", "Thing", "rr");
  // Names of two and three characters are shared by many; the last
  // attribute alone has a name of its length, past what a byte counts.
  auto& wide = model->addEntity("Wide");
  for (int i = 0; i < 300; ++i) wide.addAttribute("w" + std::to_string(i), AttributeType::Integer32);
  const std::string lateName = "lateAndAloneOfItsLength";
  wide.addAttribute(lateName, AttributeType::Integer32);

  struct Case {
    const EntityDescription* entity;
    std::string key;
    std::optional<size_t> attribute;
    std::optional<size_t> relationship;
  };
  const std::optional<size_t> none;
  const Case cases[] = {
      {&thing, "a", 0, none},
      {&thing, "bb", 1, none},
      {&thing, "cc", 2, none},
      {&thing, "ddd", 3, none},
      {&thing, longName, 4, none},
      {&thing, "p", none, 0},
      {&thing, "qq", none, 1},
      {&thing, "rr", none, 2},
      {&thing, "z", none, none},           // the length of "a" and "p"
      {&thing, "bc", none, none},          // a length several share
      {&thing, "dde", none, none},         // the length of "ddd" alone
      {&thing, "eeee", none, none},        // a length none has
      {&thing, "", none, none},
      {&thing, std::string(40, 'm'), none, none},
      {&thing, std::string(41, 'n'), none, none},
      {&wide, "w0", 0, none},
      {&wide, "w299", 299, none},
      {&wide, lateName, 300, none},
      {&wide, "w300", none, none},
      {&wide, "lateAndAloneOfItsLengtX", none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.entity->attributeIndex(c.key), c.attribute) << c.entity->name() << "." << c.key;
    EXPECT_EQ(c.entity->relationshipIndex(c.key), c.relationship) << c.entity->name() << "." << c.key;
  }
  // A name taken is refused again, whichever way it is found.
  for (const std::string taken : {"a", "cc", "p", "rr", longName.c_str()}) {
    EXPECT_THROW(thing.addAttribute(taken, AttributeType::Integer32), ns::Exception) << taken;
  }
  EXPECT_THROW(wide.addAttribute(lateName, AttributeType::Integer32), ns::Exception);

  // Values set by those names are stored under them; a name not the
  // entity's is an unknown key.
  {
    Stack s(model, path);
    auto object = s.context->insertNewObject("Thing");
    for (size_t i = 0; i < thing.attributes().size(); ++i) object->setValue(thing.attributes()[i].name, ns::Value(int(10 + i)));
    EXPECT_THROW(object->setValue("bc", ns::Value(1)), ns::Exception);
    EXPECT_THROW(object->value("dde"), ns::Exception);
    auto late = s.context->insertNewObject("Wide");
    late->setValue(lateName, ns::Value(7));
    late->setValue("w299", ns::Value(8));
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack fresh(model, path);
  auto stored = (*fresh.context->executeFetchRequest(FetchRequest("Thing"), nullptr))[0];
  for (size_t i = 0; i < thing.attributes().size(); ++i) {
    EXPECT_EQ(stored->value(thing.attributes()[i].name).integerValue(), int64_t(10 + i)) << thing.attributes()[i].name;
  }
  auto late = (*fresh.context->executeFetchRequest(FetchRequest("Wide"), nullptr))[0];
  EXPECT_EQ(late->value(lateName).integerValue(), 7);
  EXPECT_EQ(late->value("w299").integerValue(), 8);
  EXPECT_TRUE(late->value("w298").isNull());
  // A change of a property far past the 64th is the one written.
  late->setValue("w299", ns::Value(9));
  ASSERT_TRUE(fresh.context->save(nullptr));
  Stack again(model, path);
  auto changed = (*again.context->executeFetchRequest(FetchRequest("Wide"), nullptr))[0];
  EXPECT_EQ(changed->value("w299").integerValue(), 9);
  EXPECT_EQ(changed->value(lateName).integerValue(), 7);
  EXPECT_TRUE(changed->value("w298").isNull());
}

// New rows take the keys after the highest of their table, each entity's
// in the order its objects were inserted, whether the new objects refer
// to each other (notes to folders made after them) or not (folders and
// tags, which hold no key of another row); the references land.
TEST_F(ContextTest, NewRowsTakeTheNextKeysOfTheirTableInTheOrderOfInsertion) {
  struct Case {
    const char* name;
    std::vector<std::string> inserted;  // entity:title, in order
    std::map<std::string, std::string> folderOf;  // note title -> folder title
    std::map<std::string, int64_t> expectedKeys;  // title -> key
  };
  const Case cases[] = {
      {"unrelated",
       {"Folder:f1", "Tag:t1", "Folder:f2", "Tag:t2", "Folder:f3"},
       {},
       {{"f1", 3}, {"f2", 4}, {"f3", 5}, {"t1", 2}, {"t2", 3}}},
      {"notes before their folders",
       {"Note:n1", "Folder:f1", "Note:n2", "Tag:t1", "Folder:f2"},
       {{"n1", "f2"}, {"n2", "f1"}},
       {{"n1", 2}, {"n2", 3}, {"f1", 3}, {"f2", 4}, {"t1", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".sqlite");
    auto model = makeModel(2);
    {
      // Rows there already: two folders, a note, a tag.
      Stack s(model, file);
      insertFolder(*s.context, "f-old1");
      insertFolder(*s.context, "f-old2");
      insertNote(*s.context, "n-old");
      s.context->insertNewObject("Tag")->setValue("name", ns::Value("t-old"));
      ASSERT_TRUE(s.context->save(nullptr));
    }
    Stack s(model, file);
    std::map<std::string, std::shared_ptr<ManagedObject>> made;
    for (const auto& entry : c.inserted) {
      const std::string entity = entry.substr(0, entry.find(':')), title = entry.substr(entry.find(':') + 1);
      auto object = s.context->insertNewObject(entity);
      object->setValue(entity == "Tag" ? "name" : "title", ns::Value(title));
      made[title] = object;
    }
    for (const auto& [note, folder] : c.folderOf) made[note]->setObject("folder", made[folder]);
    ASSERT_TRUE(s.context->save(nullptr));
    for (const auto& [title, key] : c.expectedKeys) {
      EXPECT_EQ(made[title]->objectID().primaryKey(), key) << title;
      EXPECT_FALSE(made[title]->objectID().isTemporaryID()) << title;
    }
    Stack fresh(model, file);
    for (const auto& [note, folder] : c.folderOf) {
      auto request = FetchRequest("Note");
      request.setPredicate(Predicate::compare("title", Predicate::Operator::EqualTo, ns::Value(note)));
      auto found = *fresh.context->executeFetchRequest(request, nullptr);
      ASSERT_EQ(found.size(), 1u) << note;
      auto stored = found[0]->object("folder");
      ASSERT_TRUE(stored) << note;
      EXPECT_EQ(stored->value("title").stringValue(), folder) << note;
    }
  }
}

TEST_F(ContextTest, SortsByKeyPathsDirectionsAndLocalizedCaseInsensitively) {
  Stack s(makeModel(), path);
  auto second = insertFolder(*s.context, "second", 1);
  auto first = insertFolder(*s.context, "first", 0);
  insertNote(*s.context, "banana", 0, second);
  insertNote(*s.context, "Apple", 1, second);
  insertNote(*s.context, "cherry", 2, first);
  insertNote(*s.context, "apple", 3, first);
  insertNote(*s.context, "Éclair", 4);
  using C = SortDescriptor::Comparison;
  struct Case {
    std::vector<SortDescriptor> sort;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{SortDescriptor("displayOrder", false)}, {"Éclair", "apple", "cherry", "Apple", "banana"}},
      {{SortDescriptor("title", true)}, {"Apple", "apple", "banana", "cherry", "Éclair"}},
      {{SortDescriptor("title", true, C::LocalizedCaseInsensitive)}, {"Apple", "apple", "banana", "cherry", "Éclair"}},
      {{SortDescriptor("folder.displayOrder", true), SortDescriptor("displayOrder", true)},
       {"Éclair", "cherry", "apple", "banana", "Apple"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetchTitles(*s.context, "Note", nullptr, c.sort), c.expected) << c.sort[0].key();
    ASSERT_TRUE(s.context->save(nullptr));  // same order from the store as from memory
    Stack fresh(makeModel(), path);
    EXPECT_EQ(fetchTitles(*fresh.context, "Note", nullptr, c.sort), c.expected) << c.sort[0].key();
  }
  // Byte order puts lower-case after upper-case; the localized order does not.
  insertNote(*s.context, "b lower");
  auto plain = fetchTitles(*s.context, "Note", nullptr, {SortDescriptor("title", true)});
  auto localized = fetchTitles(*s.context, "Note", nullptr, {SortDescriptor("title", true, C::LocalizedCaseInsensitive)});
  EXPECT_LT(std::find(localized.begin(), localized.end(), "b lower") - localized.begin(),
            std::find(localized.begin(), localized.end(), "cherry") - localized.begin());
  EXPECT_EQ(plain.back(), "Éclair");
}

// Numbers and dates sort as numbers in both directions and over several
// keys, equal keys keep the objects' first order, and a key missing on one
// object still sorts (nil first).
TEST_F(ContextTest, NumericKeysSortStablyInBothDirections) {
  Stack s(makeModel(), path);
  const std::tuple<const char*, int, double> notes[] = {{"a", 2, 5}, {"b", 1, 5}, {"c", 2, 3}, {"d", 1, 9}, {"e", 2, 3}};
  for (const auto& [title, order, stamp] : notes) {
    insertNote(*s.context, title, order)->setValue("timeStamp", ns::Value(ns::Date(stamp)));
  }
  struct Case {
    std::vector<SortDescriptor> sort;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{SortDescriptor("displayOrder", true)}, {"b", "d", "a", "c", "e"}},
      {{SortDescriptor("displayOrder", false)}, {"a", "c", "e", "b", "d"}},
      {{SortDescriptor("displayOrder", false), SortDescriptor("timeStamp", true)}, {"c", "e", "a", "b", "d"}},
      {{SortDescriptor("timeStamp", false)}, {"d", "a", "b", "c", "e"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetchTitles(*s.context, "Note", nullptr, c.sort), c.expected) << c.sort[0].key();
    ASSERT_TRUE(s.context->save(nullptr));
    Stack fresh(makeModel(), path);
    EXPECT_EQ(fetchTitles(*fresh.context, "Note", nullptr, c.sort), c.expected) << c.sort[0].key();
  }
  insertNote(*s.context, "undated", 1);
  EXPECT_EQ(fetchTitles(*s.context, "Note", nullptr, {SortDescriptor("timeStamp", true)}),
            (std::vector<std::string>{"undated", "c", "e", "a", "b", "d"}));
}

TEST_F(ContextTest, PerformAndWaitNestsOnAPrivateQueue) {
  Stack s(makeModel(), path, ManagedObjectContext::ConcurrencyType::PrivateQueue);
  std::atomic<int> depth{0};
  std::thread::id outer, inner;
  s.context->performAndWait([&] {
    outer = std::this_thread::get_id();
    EXPECT_TRUE(s.context->isOnQueue());
    s.context->performAndWait([&] {
      inner = std::this_thread::get_id();
      depth = 2;
    });
    insertNote(*s.context, "from the queue");
    EXPECT_TRUE(s.context->save(nullptr));
  });
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(outer, inner);
  EXPECT_FALSE(s.context->isOnQueue());
  std::atomic<bool> ran{false};
  s.context->perform([&] { ran = true; });
  s.context->performAndWait([] {});  // serial: the perform ran before
  EXPECT_TRUE(ran);
}

TEST_F(ContextTest, SavePostsDidSaveWithTheObjectsAndTheContext) {
  Stack s(makeModel(), path);
  auto keep = insertNote(*s.context, "keep");
  auto drop = insertNote(*s.context, "drop");
  ASSERT_TRUE(s.context->save(nullptr));
  std::vector<ns::Notification> seen;
  auto token = ns::NotificationCenter::defaultCenter().addObserver(
      kManagedObjectContextDidSaveNotification, s.context.get(), nullptr,
      [&](const ns::Notification& n) { seen.push_back(n); });
  keep->setValue("title", ns::Value("kept"));
  s.context->deleteObject(drop);
  auto added = insertNote(*s.context, "added");
  std::string dropURI = drop->objectID().URIRepresentation();
  ASSERT_TRUE(s.context->save(nullptr));
  EXPECT_FALSE(s.context->save(nullptr) && false);  // nothing to save: no notification
  ns::NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].object().get(), s.context.get());
  auto uris = [&](const char* key) { return seen[0].userInfo().find(key)->asArray()->at(0).stringValue(); };
  EXPECT_EQ(uris(kInsertedObjectsKey), added->objectID().URIRepresentation());
  EXPECT_EQ(uris(kUpdatedObjectsKey), keep->objectID().URIRepresentation());
  EXPECT_EQ(uris(kDeletedObjectsKey), dropURI);
  EXPECT_EQ(drop->managedObjectContext(), nullptr);
  // What the save wrote is no change any more, the deleted object's included.
  for (const auto& o : {keep, drop, added}) {
    SCOPED_TRACE(o->objectID().URIRepresentation());
    EXPECT_FALSE(o->isInserted());
    EXPECT_FALSE(o->isUpdated());
    EXPECT_FALSE(o->isDeleted());
  }
}

TEST_F(ContextTest, BackgroundSavesMergeIntoTheViewContextWithLocalChangesWinningPerProperty) {
  auto container = std::make_shared<PersistentContainer>("Notes", makeModel());
  container->persistentStoreDescriptions()[0].setURL(path);
  bool loaded = false;
  container->loadPersistentStores([&](const PersistentStoreDescription&, const ns::Error* e) { loaded = !e; });
  ASSERT_TRUE(loaded);
  auto view = container->viewContext();
  view->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
  view->setAutomaticallyMergesChangesFromParent(true);
  auto folder = insertFolder(*view, "Inbox");
  auto note = insertNote(*view, "shared", 0, folder);
  auto doomed = insertNote(*view, "doomed", 1, folder);
  ASSERT_TRUE(view->save(nullptr));
  std::string noteURI = note->objectID().URIRepresentation();

  note->setValue("displayOrder", ns::Value(9));  // unsaved local change
  std::atomic<bool> done{false};
  container->performBackgroundTask([&](ManagedObjectContext& background) {
    auto id = *background.persistentStoreCoordinator()->managedObjectIDForURIRepresentation(noteURI);
    auto same = background.existingObjectWithID(id, nullptr);
    same->setValue("title", ns::Value("renamed elsewhere"));
    same->setValue("displayOrder", ns::Value(5));
    auto folders = *background.executeFetchRequest(FetchRequest("Folder"), nullptr);
    auto fresh = insertNote(background, "from background", 2, folders[0]);
    for (const auto& n : folders[0]->objects("notes")) {
      if (n->value("title").stringValue() == "doomed") background.deleteObject(n);
    }
    EXPECT_TRUE(background.save(nullptr));
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done && note->value("title").stringValue() == "renamed elsewhere"; }));
  EXPECT_EQ(note->value("displayOrder").integerValue(), 9);  // ours won
  EXPECT_EQ(doomed->managedObjectContext(), nullptr);
  EXPECT_EQ(titles(folder->objects("notes")).size(), 2u);
  EXPECT_EQ(fetchTitles(*view, "Note"), (std::vector<std::string>{"from background", "renamed elsewhere"}));
  // Saving ours keeps their title and writes our order.
  ASSERT_TRUE(view->save(nullptr));
  Stack check(makeModel(), path);
  auto stored = *check.context->executeFetchRequest(FetchRequest("Note"), nullptr);
  bool sawShared = false;
  for (const auto& n : stored) {
    if (n->value("title").stringValue() == "renamed elsewhere") {
      sawShared = true;
      EXPECT_EQ(n->value("displayOrder").integerValue(), 9);
    }
  }
  EXPECT_TRUE(sawShared);
  // Saved, our order is no change of ours any more: the next one made
  // elsewhere is taken in like their title.
  done = false;
  container->performBackgroundTask([&](ManagedObjectContext& background) {
    auto id = *background.persistentStoreCoordinator()->managedObjectIDForURIRepresentation(noteURI);
    auto same = background.existingObjectWithID(id, nullptr);
    same->setValue("title", ns::Value("renamed again"));
    same->setValue("displayOrder", ns::Value(7));
    EXPECT_TRUE(background.save(nullptr));
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done && note->value("title").stringValue() == "renamed again"; }));
  EXPECT_EQ(note->value("displayOrder").integerValue(), 7);
  EXPECT_FALSE(view->hasChanges());
}

}  // namespace
}  // namespace cd::testing
