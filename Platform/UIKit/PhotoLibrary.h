// The device's photo library: the pictures in <device>/Photos, where the
// share sheet's "Save Image" writes. A picture is a PNG file there; what
// else the folder holds is passed over with the reason: a file that is no
// picture, a link (never followed), a pipe or anything else that is no
// regular file (never waited on), a picture too large to open (its size
// is read from its header, before anything is decoded). A picture is
// decoded only when it is opened, into no more pixels than it is wanted at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Graphics/ImageHeader.h"
#include "Platform/UIKit/Image.h"

namespace ui {

class PhotoLibrary {
 public:
  // The largest picture opened: that of every decoded picture
  // (ImageHeader.h), 256 MB of pixels.
  static constexpr uint64_t kMaxPixels = cg::kMaxDecodedPixels;
  // The largest file read as a picture.
  static constexpr size_t kMaxFileBytes = size_t{64} << 20;

  struct Picture {
    std::string name;  // the file's name in the folder
    int pixelWidth = 0, pixelHeight = 0;
    int64_t modified = 0;  // the file's modification time, in nanoseconds
  };
  struct PassedOver {
    std::string name;
    std::string reason;  // "not a picture", "a link", ...
  };
  struct Listing {
    std::vector<Picture> pictures;  // in the order of their names
    std::vector<PassedOver> passedOver;
    // Why the folder itself cannot be listed (a link in its place); empty
    // when it can, or is missing (no pictures yet).
    std::string problem;
  };

  static std::string directory();
  // The device's camera sees the pictures of this folder, the same way,
  // and takes the newest.
  static std::string cameraDirectory();
  static Listing list(const std::string& directory = PhotoLibrary::directory());
  // The last modified of the listed pictures (of two alike, the later
  // name); null when none is listed.
  static const Picture* newest(const Listing& listing);
  // The picture `name` of the folder, decoded into at most `within`
  // pixels (its shape kept; an empty size: its own), a row at a time; null
  // with `error` saying why when it is gone, changed into something else,
  // damaged (more image data than its header declares, too) or too large.
  static ImagePtr load(const std::string& name, ns::Error* error,
                       const std::string& directory = PhotoLibrary::directory(), Size within = Size{});
  // A picture handed over as PNG bytes (a paste), decoded within the same
  // bounds as the library's; null with `why` ("not a picture (a PNG
  // file)", "too large a picture to open (...)", ...) otherwise.
  static ImagePtr decode(const ns::Data& png, std::string* why);
};

}  // namespace ui
