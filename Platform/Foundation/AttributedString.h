// Rich text: a UTF-16 string with attributes over runs of it, addressed with
// the platform's ranges. One class serves both the immutable and the mutable
// form: copying is the mutable copy. Adjacent runs with equal attributes are
// kept merged, so two texts are equal exactly when their characters and the
// attributes of every character are equal.
//
// Indexes and ranges outside the text are programming errors and throw
// ns::Exception with kRangeException, as the platform does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/AttributeValue.h"
#include "Platform/Foundation/Range.h"

namespace ns {

// Attribute names, as the platform's text keys.
inline constexpr const char* kFontAttributeName = "NSFont";
inline constexpr const char* kForegroundColorAttributeName = "NSColor";
inline constexpr const char* kBackgroundColorAttributeName = "NSBackgroundColor";
inline constexpr const char* kParagraphStyleAttributeName = "NSParagraphStyle";
inline constexpr const char* kUnderlineStyleAttributeName = "NSUnderline";
inline constexpr const char* kStrikethroughStyleAttributeName = "NSStrikethrough";
inline constexpr const char* kAttachmentAttributeName = "NSAttachment";
inline constexpr const char* kLinkAttributeName = "NSLink";

// The character that stands for an attachment in the text.
inline constexpr char16_t kAttachmentCharacter = 0xFFFC;

// The attributes of one character; nil values are never stored.
using TextAttributes = std::map<std::string, AttributeValue, std::less<>>;
// Attributes shared by every run that has them: a long text with a few
// kinds of formatting holds each kind once, not once a run.
using SharedTextAttributes = std::shared_ptr<const TextAttributes>;

// Hands out one shared copy of equal attributes among those seen lately.
class TextAttributesPool {
 public:
  SharedTextAttributes intern(TextAttributes attributes);
  SharedTextAttributes intern(const SharedTextAttributes& attributes);

 private:
  // Most recent first; a text's runs mostly repeat a few kinds.
  static constexpr size_t kRemembered = 16;
  std::vector<SharedTextAttributes> recent_;
};

// Whether `a` and `b` are equal but for attribute `name`.
bool equalAttributesBut(const TextAttributes& a, const TextAttributes& b, std::string_view name);

// Options of the enumerations.
inline constexpr uint32_t kEnumerationReverse = 1u << 1;
inline constexpr uint32_t kEnumerationLongestEffectiveRangeNotRequired = 1u << 20;

class AttributedString {
 public:
  AttributedString() = default;
  // Text given as UTF-8 (invalid bytes become U+FFFD), all with `attributes`.
  explicit AttributedString(std::string_view utf8, const TextAttributes& attributes = {});
  explicit AttributedString(std::u16string text, const TextAttributes& attributes = {});
  // A copy is mostly made to be edited: it keeps room for a sixteenth more
  // text and runs, so that the first edit of a long text does not hold it
  // twice while it grows.
  AttributedString(const AttributedString& other);
  AttributedString& operator=(const AttributedString& other);
  AttributedString(AttributedString&&) noexcept = default;
  AttributedString& operator=(AttributedString&&) noexcept = default;

  // One stretch of characters with the same attributes.
  struct Run {
    size_t length;
    TextAttributes attributes;
  };
  // Text with its runs given in order (readers of documents and archives
  // build texts this way in one step); the lengths must add up to the
  // text's length, else kInvalidArgumentException. Equal neighbours merge.
  static AttributedString withRuns(std::u16string text, std::vector<Run> runs);
  // The same with shared attributes (see TextAttributesPool).
  struct SharedRun {
    size_t length;
    SharedTextAttributes attributes;  // never null
  };
  static AttributedString withSharedRuns(std::u16string text, std::vector<SharedRun> runs);

  // Length in UTF-16 code units.
  size_t length() const { return text_.size(); }
  const std::u16string& utf16() const { return text_; }
  // The stretches of equal attributes the text is made of.
  size_t runCount() const { return runs_.size(); }
  // Run `i` (< runCount()) as it is held, in text order; never empty.
  const SharedRun& run(size_t i) const { return runs_[i]; }
  std::string string() const;  // the characters as UTF-8

  // The attributes of the character at `index`; `effectiveRange` (when
  // given) receives the whole range over which they are the same.
  TextAttributes attributesAtIndex(size_t index, Range* effectiveRange = nullptr) const;
  // One attribute at `index` (nil when absent); `effectiveRange` receives
  // the longest range around it with the same value.
  AttributeValue attributeAtIndex(std::string_view name, size_t index,
                                  Range* effectiveRange = nullptr) const;
  // The same, with the effective range clipped to `rangeLimit`.
  AttributeValue attributeAtIndex(std::string_view name, size_t index, Range* effectiveRange,
                                  Range rangeLimit) const;

  // Calls `block` for each longest run of `name` within `range`, also the
  // runs where it is absent (nil value). Setting *stop ends the walk. The
  // block may change attributes within the run it was given.
  using AttributeBlock = std::function<void(const AttributeValue& value, Range range, bool* stop)>;
  void enumerateAttribute(std::string_view name, Range range, uint32_t options,
                          const AttributeBlock& block) const;
  // Calls `block` for each run of equal attributes within `range`; the
  // block must not change this text.
  using AttributesBlock =
      std::function<void(const TextAttributes& attributes, Range range, bool* stop)>;
  void enumerateAttributes(Range range, uint32_t options, const AttributesBlock& block) const;

  AttributedString attributedSubstring(Range range) const;

  // Mutation. Replaced or inserted plain characters take the attributes of
  // the first replaced character, or (for an insertion) of the character
  // before, or after when there is none before.
  void replaceCharacters(Range range, std::string_view utf8);
  void replaceCharacters(Range range, std::u16string_view text);
  void replaceCharacters(Range range, const AttributedString& text);
  void deleteCharacters(Range range) { replaceCharacters(range, std::u16string_view()); }
  void insert(const AttributedString& text, size_t index) {
    replaceCharacters(Range{index, 0}, text);
  }
  void append(const AttributedString& text) { replaceCharacters(Range{length(), 0}, text); }
  void setAttributedString(const AttributedString& text) { *this = text; }

  void setAttributes(const TextAttributes& attributes, Range range);
  void addAttribute(const std::string& name, const AttributeValue& value, Range range);
  void addAttributes(const TextAttributes& attributes, Range range);
  void removeAttribute(std::string_view name, Range range);
  // Gives attribute `name`, over the whole text, the value `change` makes of
  // its value in each run (nil: absent; nil again removes it), in one pass
  // over the runs: a text of many runs costs what it holds, not its square.
  // Runs that share their attributes share the changed ones too, and
  // `change` is asked once for each such set.
  using AttributeChange = std::function<AttributeValue(const AttributeValue& value)>;
  void changeAttribute(const std::string& name, const AttributeChange& change);

  // Bracket a series of changes; nothing observes text here, so these only
  // keep count (they must balance).
  void beginEditing() { ++editing_; }
  void endEditing();
  bool isEditing() const { return editing_ > 0; }

  bool operator==(const AttributedString& other) const;
  // Whether the two texts are equal but for attribute `name`; without a
  // copy of either (a long note is not copied to be compared with its
  // stored form).
  bool equalsIgnoringAttribute(const AttributedString& other, std::string_view name) const;
  // The characters and each run's attributes, for logs and test failures.
  std::string description() const;

 private:
  void checkIndex(size_t index) const;
  void checkRange(Range range) const;
  // The run holding the character at `index` (< length).
  size_t runIndex(size_t index) const;
  // Makes a run start at `index` (<= length) and returns that run's index.
  size_t split(size_t index);
  // Inserts `text` at `index` by lengthening the run it merges into, as
  // replaceCharacters would merge it; false, with nothing done, where it
  // would be a run of its own or split one.
  bool lengthenRunAt(size_t index, const AttributedString& text);
  // Merges equal neighbours and drops empty runs among runs [from, to),
  // widened by one on each side (all runs by default).
  void normalize(size_t from = 0, size_t to = SIZE_MAX);
  // Calls `change` on the attributes of every run inside `range`.
  void modify(Range range, const std::function<void(TextAttributes&)>& change);
  // The longest range around `index` over which `name` has the same value.
  Range attributeRange(std::string_view name, size_t index, const AttributeValue& value,
                       Range limit) const;

  std::u16string text_;
  std::vector<SharedRun> runs_;  // lengths add up to text_.size()
  int editing_ = 0;
};

}  // namespace ns
