// A library opened on first use: nothing is mapped before a function is
// asked for, then the image is opened once (the loader's callbacks hear of
// it), whatever the number of threads asking; a missing library or
// function is an answer with the reason, not a crash.
#include <gtest/gtest.h>
#include <link.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Loader/Loader.h"
#include "Platform/Loader/OnDemandLibrary.h"

extern "C" int loader_test_image_answer(void);  // declared as its header would; never linked

namespace {

std::atomic<int> imagesAdded{0};
std::string watchedImage;
void countTestImage(const loader::Image& image) {
  if (watchedImage == image.path) ++imagesAdded;
}

bool mapped(const char* path) {
  std::pair<const char*, bool> wanted{path, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* context) {
        auto* wanted = static_cast<std::pair<const char*, bool>*>(context);
        if (info->dlpi_name && std::strcmp(info->dlpi_name, wanted->first) == 0) wanted->second = true;
        return 0;
      },
      &wanted);
  return wanted.second;
}

// Each case opens a copy of the test image of its own: a library stays
// mapped for the process, and another case (here or in the loader's
// tests) may have mapped the image already.
class OnDemandLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = (std::filesystem::temp_directory_path() / "quillbox-on-demand-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    image_ = (folder_ / "libLoaderTestImage.so").string();
    std::filesystem::copy_file(LOADER_TEST_IMAGE, image_);
    watchedImage = image_;
    imagesAdded = 0;
    loader::registerAddedCallback(countTestImage);
  }
  void TearDown() override {
    loader::unregisterCallback(countTestImage);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path folder_;
  std::string image_;
};

TEST_F(OnDemandLibraryTest, OpensOnTheFirstFunctionAskedOnceForEveryThread) {
  loader::OnDemandLibrary library(image_);
  EXPECT_FALSE(mapped(image_.c_str()));
  EXPECT_EQ(imagesAdded, 0);

  std::atomic<int> answers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      std::string why;
      auto answer = library.function<decltype(loader_test_image_answer)>("loader_test_image_answer", &why);
      if (answer && answer() == 42) ++answers;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answers, 8);
  EXPECT_TRUE(mapped(image_.c_str()));
  EXPECT_EQ(imagesAdded, 1);
  EXPECT_TRUE(library.open());
}

TEST_F(OnDemandLibraryTest, AMissingLibraryOrFunctionIsNullWithTheReason) {
  loader::OnDemandLibrary missing("libquillbox-no-such-library.so.1");
  std::string why;
  EXPECT_EQ(missing.function<decltype(loader_test_image_answer)>("loader_test_image_answer", &why), nullptr);
  EXPECT_NE(why.find("libquillbox-no-such-library.so.1"), std::string::npos) << why;
  std::string again;
  EXPECT_FALSE(missing.open(&again));
  EXPECT_EQ(again, why);  // the first answer stands

  loader::OnDemandLibrary library(image_);
  why.clear();
  EXPECT_EQ(library.function<decltype(loader_test_image_answer)>("loader_test_image_no_such_function", &why), nullptr);
  EXPECT_NE(why.find("loader_test_image_no_such_function"), std::string::npos) << why;
  EXPECT_NE(library.function<decltype(loader_test_image_answer)>("loader_test_image_answer"), nullptr);
}

}  // namespace
