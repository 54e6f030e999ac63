/*
 * Draws a picture, encodes it as PNG and writes it to a path, reporting a failure through `why`
 * when the caller gave one.
 */
#include "Apps/quillbox/PictureFile.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/UIKit/DecodedPictures.h"

namespace quillbox {

bool writePictureFile(const PictureMaker& draw, const std::string& path, std::string* why) {
  ns::Error error;
  auto& pictures = ui::DecodedPictures::shared();
  const uint64_t before = pictures.setAside();
  auto shown = draw();
  pictures.awaitAside();
  // The count is compared only after the wait, so a second drawing is made just when pictures were
  // set aside since the first began.
  if (pictures.setAside() != before) shown = draw();
  ns::Data png = shown ? shown->pngData(&error) : ns::Data{};
  if (!shown) error = ns::Error(cg::kImageErrorDomain, 1, {{ns::kLocalizedDescriptionKey, "The screen has no size."}});
  ns::WriteOptions options;
  options.atomic = true;
  options.durable = false;
  if (!png.empty() && ns::FileManager::defaultManager().writeData(png, path, options, &error)) return true;
  if (why) *why = "cannot write " + path + ": " + error.localizedDescription();
  return false;
}

}  // namespace quillbox
