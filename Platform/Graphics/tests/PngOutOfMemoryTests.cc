// PNG decoding when memory runs out: whichever of libpng's allocations
// fails, the picture is refused, and never as data cut short; a reader or
// picture info that cannot be made is said to be out of memory. libpng's
// allocations are made to fail one at a time through a
// malloc of this test program that, while armed on a thread, lets a given
// number of libpng's calls through and fails the next.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>

#include "Platform/Graphics/Image.h"

// Under the address sanitizer its runtime owns malloc and free: a malloc
// of ours beside its free breaks the program as it starts (scripts/fuzz).
// Allocations fail in the ordinary build only.
#if defined(__SANITIZE_ADDRESS__)
#define PNG_TESTS_FAIL_MALLOCS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PNG_TESTS_FAIL_MALLOCS 0
#endif
#endif
#ifndef PNG_TESTS_FAIL_MALLOCS
#define PNG_TESTS_FAIL_MALLOCS 1
#endif

namespace {

// libpng's calls to let through on this thread before one fails; below 0,
// none fails.
thread_local long libpngCallsBeforeFailure = -1;
// Where libpng is loaded, set before arming.
const void* libpngBase = nullptr;

[[maybe_unused]] bool calledFromLibpng(const void* caller) {
  Dl_info info;
  return ::dladdr(caller, &info) != 0 && info.dli_fbase == libpngBase;
}

}  // namespace

#if PNG_TESTS_FAIL_MALLOCS
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) noexcept {
  if (libpngCallsBeforeFailure >= 0 && calledFromLibpng(__builtin_return_address(0)) &&
      libpngCallsBeforeFailure-- == 0)
    return nullptr;
  return __libc_malloc(size);
}
#endif

namespace {

TEST(PngOutOfMemoryTest, ADecodingThatRunsOutOfMemoryIsRefusedButNeverAsCutShort) {
  if (!PNG_TESTS_FAIL_MALLOCS) GTEST_SKIP() << "the address sanitizer owns malloc";
  Dl_info info;
  ASSERT_NE(::dladdr(reinterpret_cast<const void*>(&png_create_info_struct), &info), 0);
  libpngBase = info.dli_fbase;
  const ns::Data png = cg::Image::filled(5, 3, {0, 0.5, 1, 1}, 1)->pngData();
  ASSERT_FALSE(png.empty());

  // The reader and its picture's info are made first, then whatever
  // decoding takes: each in turn fails, until a decoding needs no more than
  // were let through. What libpng says of its own failures is passed on
  // ("insufficient memory", or a decompression error when zlib's window
  // cannot be had).
  long failed = 0;
  for (long through = 0; through < 1000; ++through) {
    SCOPED_TRACE(through);
    ns::Error error;
    libpngCallsBeforeFailure = through;
    auto image = cg::Image::fromPNG(png, 1, &error);
    const bool oneFailed = libpngCallsBeforeFailure < 0;
    libpngCallsBeforeFailure = -1;
    if (!oneFailed) {
      ASSERT_TRUE(image) << error.localizedDescription();
      EXPECT_EQ(image->pixelWidth(), 5);
      break;
    }
    ++failed;
    EXPECT_FALSE(image);
    EXPECT_EQ(error.domain(), cg::kImageErrorDomain);
    const std::string description = error.localizedDescription();
    EXPECT_TRUE(description.starts_with("The PNG image could not be read: ")) << description;
    EXPECT_EQ(description.find("cut short"), std::string::npos) << description;
    if (through < 2) {
      EXPECT_EQ(description, "The PNG image could not be read: out of memory");
    }
  }
  EXPECT_GE(failed, 3) << "the reader, its info and the decoding's own each failed";
}

}  // namespace
