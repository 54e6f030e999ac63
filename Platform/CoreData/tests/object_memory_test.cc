// What an object holds goes with it: a context of folders, each with its
// list of notes, let go leaves the heap as it found it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "Platform/CoreData/tests/TestModel.h"

namespace cd::testing {
namespace {

// Folders, each with notes of its own, inserted into a stack that is then
// let go without being saved.
void fillAndLetGo(const std::string& path, int folders) {
  Stack s(makeModel(), path);
  ASSERT_TRUE(s.store) << s.error.localizedDescription();
  for (int i = 0; i < folders; ++i) {
    auto folder = insertFolder(*s.context, "f" + std::to_string(i), i);
    for (int n = 0; n < 3; ++n) insertNote(*s.context, "n", n, folder);
    ASSERT_EQ(folder->countOfObjects("notes"), 3u);
  }
}

size_t heapInUse() { return mallinfo2().uordblks; }

TEST(ObjectMemoryTest, ObjectsLetGoLeaveNothingOfTheirListsBehind) {
  constexpr int kFolders = 2000;
  TemporaryDirectory dir;
  // The first time makes what the process keeps (a model's caches, the
  // store's library): the second starts from there.
  fillAndLetGo(dir.file("first.sqlite"), kFolders);
  const size_t before = heapInUse();
  fillAndLetGo(dir.file("second.sqlite"), kFolders);
  const size_t after = heapInUse();
  // A folder's list of three notes alone takes some hundred bytes; left
  // behind by each folder they would add up to far more than this.
  EXPECT_LT(after, before + kFolders * 16) << after - before << " bytes more in use";
}

}  // namespace
}  // namespace cd::testing
