/*
 * Lists a folder's pictures and opens single ones, with the same checks on both paths. Each name
 * goes through examine(), which settles what kind of file it is and reads it, and then
 * checkPicture(), which judges the size by the header; pixels are decoded only in load() and
 * decode(), after those checks pass. Inside, a refusal travels as a text and an empty text means
 * accepted. Files are opened relative to an already open folder, so replacing the folder's path
 * midway does not redirect the reads.
 */
#include "Platform/UIKit/PhotoLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageHeader.h"

namespace ui {

namespace {

// Enough of a file for the size in its header.
constexpr size_t kHeaderBytes = 256 << 10;

// Closes its descriptor on every way out of a function. It must not be copied, or the same number
// would be closed twice.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder open, links not followed; -1 with errno.
int openFolder(const std::string& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Up to `limit` bytes of the file open at `fd`.
bool readUpTo(int fd, size_t limit, ns::Data& out) {
  uint8_t buffer[65536];
  while (out.size() < limit) {
    // Asks for no more than is still missing: a limit of 262144 bytes takes four full reads of
    // 65536 and never overshoots.
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    // A signal broke off the read before any data came; that is no failure, so try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  // A file shorter than the limit is a success too; the caller sees it by the size of `out`.
  return true;
}

bool isPNG(const ns::Data& bytes) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 && std::equal(signature, signature + 8, bytes.begin());
}

std::string checkPicture(const ns::Data& bytes, PhotoLibrary::Picture* picture);

// What the file `name` of the open folder is: a picture (`picture` set,
// its bytes in `contents` when `whole`), or why it is passed over. The
// file is opened without following a link or waiting on a pipe.
std::string examine(int folder, const std::string& name, bool whole, PhotoLibrary::Picture* picture,
                    ns::Data* contents) {
  // A look by name first, so that links, folders and pipes get their own reason without being
  // opened.
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return "it is gone";
  if (S_ISLNK(info.st_mode)) return "a link, which is not followed";
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  Descriptor file{::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return "it cannot be read";
  // The name may have come to mean another file since the first look, so the kind is checked again
  // on the open file; the size and time used below are from this second look.
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return "not a regular file";
  if (static_cast<uint64_t>(info.st_size) > PhotoLibrary::kMaxFileBytes)
    return "too large a file to open (" + std::to_string(info.st_size >> 20) + " MB)";
  ns::Data bytes;
  // One byte above the maximum is asked for, so that a file which grew after fstat shows up as too
  // large below instead of being cut off unnoticed. A listing reads only the header part.
  if (!readUpTo(file.fd, whole ? PhotoLibrary::kMaxFileBytes + 1 : kHeaderBytes, bytes)) return "it cannot be read";
  if (bytes.size() > PhotoLibrary::kMaxFileBytes) return "too large a file to open";
  if (std::string why = checkPicture(bytes, picture); !why.empty()) return why;
  picture->name = name;
  // Seconds and nanoseconds in one number, so pictures taken within the same second still compare:
  // 2 s and 5 ns give 2000000005.
  picture->modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  if (contents) *contents = std::move(bytes);
  return {};
}

// Whether `bytes` (a whole PNG file or its start) are a picture that may
// be opened: its size (in `picture`) from its header, before anything is
// decoded; else why not.
std::string checkPicture(const ns::Data& bytes, PhotoLibrary::Picture* picture) {
  if (!isPNG(bytes)) return "not a picture (a PNG file)";
  // The header's size, and the bound every decoded picture is held to.
  auto size = cg::pngHeaderSize(bytes);
  if (!size || size->first == 0 || size->second == 0) return "a damaged or too large picture";
  const uint64_t width = size->first, height = size->second;
  // Judged before the narrowing to int below, and `picture` stays untouched when the size is
  // refused.
  if (std::string refusal = cg::decodingRefusal(width, height); !refusal.empty()) return refusal;
  picture->pixelWidth = static_cast<int>(width);
  picture->pixelHeight = static_cast<int>(height);
  return {};
}

}  // namespace

std::string PhotoLibrary::directory() { return ns::Device::current().directory() + "/Photos"; }
std::string PhotoLibrary::cameraDirectory() { return ns::Device::current().directory() + "/Camera"; }

// The result points into `listing` and is valid only as long as that listing is kept unchanged.
// With times 5, 9, 9 the third picture wins, as >= lets a later equal one take over.
const PhotoLibrary::Picture* PhotoLibrary::newest(const Listing& listing) {
  const Picture* newest = nullptr;
  for (const auto& picture : listing.pictures)
    if (!newest || picture.modified >= newest->modified) newest = &picture;
  return newest;
}

PhotoLibrary::Listing PhotoLibrary::list(const std::string& directory) {
  Listing listing;
  Descriptor folder{openFolder(directory)};
  if (folder.fd < 0) {
    // Saved at once, since building the message below may itself change errno.
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      listing.problem = "The device's folder " + directory + " is a link or no folder: no pictures are read from it.";
    else if (err != ENOENT)
      listing.problem = ns::fileError(err, directory, false).localizedDescription();
    return listing;
  }
  std::vector<std::string> names;
  // closedir() closes the descriptor it was given, so it gets a duplicate; folder.fd stays open
  // for examine().
  if (DIR* dir = ::fdopendir(::dup(folder.fd))) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      // Skips "." and ".." along with hidden files, the same names load() refuses.
      if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
    }
    ::closedir(dir);
  }
  // readdir() promises no order. Both result lists inherit this one, and newest() relies on it for
  // ties.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    Picture picture;
    std::string why = examine(folder.fd, name, false, &picture, nullptr);
    if (why.empty()) listing.pictures.push_back(std::move(picture));
    else listing.passedOver.push_back(PassedOver{name, std::move(why)});
  }
  return listing;
}

ImagePtr PhotoLibrary::decode(const ns::Data& png, std::string* why) {
  auto fail = [&](std::string reason) -> ImagePtr {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  // Bytes handed over have not been through examine(), so the file limit is applied here.
  if (png.size() > kMaxFileBytes) return fail("too large a file to open (" + std::to_string(png.size() >> 20) + " MB)");
  Picture picture;
  if (std::string reason = checkPicture(png, &picture); !reason.empty()) return fail(reason);
  ns::Error decoding;
  auto bitmap = cg::Image::fromPNG(png, 1, &decoding);
  if (!bitmap) return fail("a damaged picture");
  return Image::withBitmap(bitmap);
}

ImagePtr PhotoLibrary::load(const std::string& name, ns::Error* error, const std::string& directory, Size within) {
  auto fail = [&](const std::string& why) -> ImagePtr {
    ns::setError(error, ns::Error::withDescription(ns::kCocoaErrorDomain, ns::kFileReadCorruptFileError,
                                                   "The picture \u201c" + name + "\u201d can\u2019t be opened: " + why +
                                                       "."));
    return nullptr;
  };
  // The name must be a plain entry of the folder: a slash could lead elsewhere, and the leading
  // dot covers "..".
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return fail("it is not in the library");
  Descriptor folder{openFolder(directory)};
  if (folder.fd < 0) return fail("the folder " + directory + " cannot be opened");
  Picture picture;
  ns::Data bytes;
  std::string why = examine(folder.fd, name, true, &picture, &bytes);
  if (!why.empty()) return fail(why);
  ns::Error decoding;
  // A bound below 1 on either side means no bound, and the picture is decoded at its own size.
  // Fractions are cut off, so 99.9 allows 99 pixels and the bound is never exceeded.
  auto bitmap = within.width >= 1 && within.height >= 1
                    ? cg::Image::fromPNGWithin(bytes, int(within.width), int(within.height), 1, &decoding)
                    : cg::Image::fromPNG(bytes, 1, &decoding);
  if (!bitmap) return fail("a damaged picture");
  return Image::withBitmap(bitmap);
}

}  // namespace ui
