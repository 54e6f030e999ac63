// A picture of the screen written as a PNG file: what `shot FILE` writes in
// quillbox and in jotshare alike. The text's pictures that were still being
// decoded when the picture was drawn are waited for and the picture drawn
// again, so it shows them as the window does once they are there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Graphics/Image.h"

namespace quillbox {

using PictureMaker = std::function<std::shared_ptr<const cg::Image>()>;

// Writes what `draw` makes to `path` (replaced whole or not at all); false
// and `why` when nothing could be drawn or written.
bool writePictureFile(const PictureMaker& draw, const std::string& path, std::string* why);

}  // namespace quillbox
