/*
 * Holds one copied thing at a time for the process, behind one mutex. Each setter replaces its own
 * form, drops the forms that no longer match and raises the change count under the same lock, so a
 * reader on another thread sees no half-made change.
 */
#include "Platform/UIKit/Pasteboard.h"

#include "Platform/Foundation/StringOps.h"

namespace ui {

Pasteboard& Pasteboard::general() {
  static Pasteboard board;
  return board;
}

std::string Pasteboard::plainText(std::string_view text) {
  return ns::replacingOccurrences(text, "\uFFFC", "");
}

std::optional<std::string> Pasteboard::string() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return string_;
}

void Pasteboard::setString(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  string_ = std::move(text);
  rich_.reset();
  image_.reset();
  ++changes_;
}

std::optional<ns::AttributedString> Pasteboard::attributedString() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rich_;
}

void Pasteboard::setAttributedString(ns::AttributedString text) {
  std::lock_guard<std::mutex> lock(mutex_);
  string_ = plainText(text.string());
  rich_ = std::move(text);
  image_.reset();
  ++changes_;
}

ImagePtr Pasteboard::image() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return image_;
}

void Pasteboard::setImage(ImagePtr image) {
  std::lock_guard<std::mutex> lock(mutex_);
  image_ = std::move(image);
  string_.reset();
  rich_.reset();
  ++changes_;
}

int Pasteboard::changeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

void Pasteboard::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  string_.reset();
  rich_.reset();
  image_.reset();
  ++changes_;
}

}  // namespace ui
