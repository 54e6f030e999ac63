// The general pasteboard: the text or image the person last copied,
// shared by the whole process (there is no other app to share with here).
// A text copied from a text view keeps its look and pictures beside its
// plain text (attributedString); a paste back into a note puts them back,
// while whatever goes to another program takes the plain text, in which a
// picture is nothing (plainText).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/UIKit/Image.h"

namespace ui {

class Pasteboard {
 public:
  static Pasteboard& general();

  // A text as other programs take it: a picture's character (U+FFFC)
  // stands for what only the text's attributes hold, and alone it shows
  // nothing, so it is left out.
  static std::string plainText(std::string_view text);

  // The text on the pasteboard, if it holds text.
  std::optional<std::string> string() const;
  void setString(std::string text);
  // The text with its attributes, when what is on the pasteboard was set
  // so; string() is its plain text.
  std::optional<ns::AttributedString> attributedString() const;
  void setAttributedString(ns::AttributedString text);
  ImagePtr image() const;
  void setImage(ImagePtr image);
  bool hasStrings() const { return string().has_value(); }
  bool hasImages() const { return image() != nullptr; }
  // Counts changes, as the platform's change count does.
  int changeCount() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> string_;
  std::optional<ns::AttributedString> rich_;
  ImagePtr image_;
  int changes_ = 0;
};

}  // namespace ui
