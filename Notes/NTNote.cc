#include "Notes/NTNote.h"

#include "Notes/ClassNameTransformer.h"
#include "Notes/NTFolder.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StringLines.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {

std::optional<std::string> optionalString(const ns::Value& v) {
  if (!v.isString()) return std::nullopt;
  return v.stringValue();
}

std::optional<ns::Date> optionalDate(const ns::Value& v) {
  if (!v.isDate()) return std::nullopt;
  return *v.asDate();
}

bool isLineEnd(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }

// A first line is read no further than this: a title is cut well before.
constexpr size_t kLongestLineRead = 4 * NTNote::kMaxTitleLength;

// A photo's character draws the photo: as text it shows nothing, so a
// title never takes it.
bool isPhoto(char16_t c) { return c == ns::kAttachmentCharacter; }

// The start of `units`, its photos left out, that has the same title as
// all of it: through the first line's terminator (or its first
// kLongestLineRead units, when it is longer), and one more character
// standing for whatever follows when that is more than white space. A
// note's title is thus found without converting a long text, even one of
// a single line.
std::u16string titlePart(std::u16string_view units) {
  size_t at = 0;
  while (at < units.size() && (isPhoto(units[at]) || ns::isWhitespaceOrNewline(units[at]))) ++at;
  std::u16string part;
  for (; at < units.size() && part.size() < kLongestLineRead && !isLineEnd(units[at]); ++at)
    if (!isPhoto(units[at])) part += units[at];
  if (at == units.size()) return part;
  if (part.size() < kLongestLineRead) {
    const size_t end = at + (units[at] == u'\r' && at + 1 < units.size() && units[at + 1] == u'\n' ? 2 : 1);
    part.append(units.substr(at, end - at));
    at = end;
  }
  for (; at < units.size(); ++at) {
    if (isPhoto(units[at]) || ns::isWhitespaceOrNewline(units[at])) continue;
    part += u'x';
    break;
  }
  return part;
}

}  // namespace

std::string NTNote::titleFromNoteText(const ns::AttributedString* text) {
  std::string trimmed = text ? ns::trimmingWhitespaceAndNewlines(ns::toUtf8(titlePart(text->utf16()))) : std::string();
  if (trimmed.empty()) return ns::Bundle::mainBundle()->localizedString("New Note", "", "");
  std::u16string units = ns::toUtf16(trimmed);
  ns::Range line = ns::lineRangeForRange(std::u16string_view(units), ns::Range{0, 0});
  std::u16string_view first = std::u16string_view(units).substr(line.location, line.length);
  // Cut at the last whole character, so no surrogate pair or emoji
  // sequence is split.
  if (first.size() > kMaxTitleLength) return ns::truncatedToUtf16Length(ns::toUtf8(first), kMaxTitleLength);
  return ns::toUtf8(first);
}

std::optional<ns::AttributedString> NTNote::text() const {
  if (const auto* text = std::any_cast<ns::AttributedString>(&transformable("attributedString"))) return *text;
  return std::nullopt;
}

std::optional<ns::AttributedString> NTNote::takeText() {
  std::any taken = takeTransformable("attributedString");
  if (auto* text = std::any_cast<ns::AttributedString>(&taken)) return std::move(*text);
  return std::nullopt;
}

bool NTNote::hasText(const ns::AttributedString& text, std::string_view ignoredAttribute) const {
  const auto* stored = std::any_cast<ns::AttributedString>(&transformable("attributedString"));
  return stored && text.equalsIgnoringAttribute(*stored, ignoredAttribute);
}

void NTNote::setText(const ns::AttributedString* text) { setText(text, ns::Date::now()); }

void NTNote::setText(const ns::AttributedString* text, std::optional<ns::Date> timeStamp) {
  if (timeStamp) setTimeStamp(timeStamp);
  setTransformable("attributedString", text ? std::any(*text) : std::any());
  setValue("string", text ? ns::Value(text->string()) : ns::Value());
  setValue("title", ns::Value(titleFromNoteText(text)));
}

void NTNote::setText(ns::AttributedString&& text) {
  std::string plain = text.string();
  std::string title = titleFromNoteText(&text);
  setTimeStamp(ns::Date::now());
  setTransformable("attributedString", std::any(std::move(text)));
  setValue("string", ns::Value(std::move(plain)));
  setValue("title", ns::Value(std::move(title)));
}

bool NTNote::setText(const ns::AttributedString& text, const std::string& name, const ns::AttributeValue& value) {
  std::string plain = text.string();
  std::optional<ns::Data> archived = ClassNameTransformer::archivedData(text, plain, name, value);
  if (!archived) return false;
  setTimeStamp(ns::Date::now());
  setTransformableData("attributedString", std::move(*archived));
  setValue("string", ns::Value(std::move(plain)));
  setValue("title", ns::Value(titleFromNoteText(&text)));
  return true;
}

std::optional<ns::Date> NTNote::timeStamp() const { return optionalDate(value("timeStamp")); }

void NTNote::setTimeStamp(std::optional<ns::Date> date) {
  setValue("timeStamp", date ? ns::Value(*date) : ns::Value());
}

std::optional<std::string> NTNote::string() const { return optionalString(value("string")); }

std::optional<std::string> NTNote::title() const { return optionalString(value("title")); }

int32_t NTNote::displayOrder() const { return static_cast<int32_t>(value("displayOrder").integerValue()); }

void NTNote::setDisplayOrder(int32_t order) { setValue("displayOrder", ns::Value(order)); }

std::optional<ns::Date> NTNote::reminderDate() const { return optionalDate(value("reminderDate")); }

void NTNote::setReminderDate(std::optional<ns::Date> date) {
  setValue("reminderDate", date ? ns::Value(*date) : ns::Value());
}

std::optional<std::string> NTNote::importedPackage() const { return optionalString(value("importedPackage")); }

void NTNote::setImportedPackage(const std::optional<std::string>& name) {
  setValue("importedPackage", name ? ns::Value(*name) : ns::Value());
}

std::shared_ptr<NTFolder> NTNote::folder() const { return objectAs<NTFolder>("folder"); }

void NTNote::setFolder(const std::shared_ptr<NTFolder>& folder) { setObject("folder", folder); }
