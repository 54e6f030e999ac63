#include "Notes/NoteTextArchive.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/ColorCoding.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/FontCoding.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/TextAttachment.h"

namespace NoteTextArchive {
namespace {

// What a text's runs may hold; the text decodes its parts with this list
// itself, so the caller's allowed classes only need to name the text.
const ns::KeyedUnarchiver::ClassNames& partClasses() {
  static const ns::KeyedUnarchiver::ClassNames names = {
      "NSString", "NSNumber", "NSData", "NSDate", "NSArray", "NSDictionary",
      kFontClass, kColorClass, kParagraphStyleClass, kTextAttachmentClass, kFileWrapperClass};
  return names;
}

ns::Error corrupt(const std::string& why) {
  return ns::Error(ns::kCocoaErrorDomain, ns::kCoderReadCorruptError,
                   ns::Dictionary{{"NSDebugDescription", ns::Value(why)}});
}

class ParagraphStyleCoding : public ns::Coding {
 public:
  explicit ParagraphStyleCoding(std::shared_ptr<const ui::ParagraphStyle> style) : style(std::move(style)) {}
  std::string className() const override { return kParagraphStyleClass; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override {
    coder.encodeInteger(static_cast<int64_t>(style->alignment()), "NSAlignment");
    coder.encodeDouble(style->lineSpacing(), "NSLineSpacing");
    coder.encodeDouble(style->paragraphSpacing(), "NSParagraphSpacing");
    coder.encodeDouble(style->paragraphSpacingBefore(), "NSParagraphSpacingBefore");
    coder.encodeDouble(style->firstLineHeadIndent(), "NSFirstLineHeadIndent");
    coder.encodeDouble(style->headIndent(), "NSHeadIndent");
    coder.encodeDouble(style->tailIndent(), "NSTailIndent");
  }
  static std::shared_ptr<ns::Coding> decode(ns::KeyedUnarchiver& coder) {
    auto style = std::make_shared<ui::ParagraphStyle>();
    int64_t alignment = coder.decodeInteger("NSAlignment");
    style->setAlignment(alignment >= 0 && alignment <= 4 ? static_cast<ui::TextAlignment>(alignment)
                                                         : ui::TextAlignment::Natural);
    style->setLineSpacing(coder.decodeDouble("NSLineSpacing"));
    style->setParagraphSpacing(coder.decodeDouble("NSParagraphSpacing"));
    style->setParagraphSpacingBefore(coder.decodeDouble("NSParagraphSpacingBefore"));
    style->setFirstLineHeadIndent(coder.decodeDouble("NSFirstLineHeadIndent"));
    style->setHeadIndent(coder.decodeDouble("NSHeadIndent"));
    style->setTailIndent(coder.decodeDouble("NSTailIndent"));
    return std::make_shared<ParagraphStyleCoding>(std::move(style));
  }
  std::shared_ptr<const ui::ParagraphStyle> style;
};

class FileWrapperCoding : public ns::Coding {
 public:
  FileWrapperCoding(ns::Data contents, std::string filename)
      : contents(std::move(contents)), filename(std::move(filename)) {}
  std::string className() const override { return kFileWrapperClass; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override {
    coder.encodeData(contents, "NSFileWrapperContents");
    coder.encodeString(filename, "NSFileWrapperPreferredFilename");
  }
  static std::shared_ptr<ns::Coding> decode(ns::KeyedUnarchiver& coder) {
    return std::make_shared<FileWrapperCoding>(coder.decodeData("NSFileWrapperContents").value_or(ns::Data{}),
                                               coder.decodeString("NSFileWrapperPreferredFilename").value_or(""));
  }
  ns::Data contents;
  std::string filename;
};

class AttachmentCoding : public ns::Coding {
 public:
  explicit AttachmentCoding(std::shared_ptr<const ui::TextAttachment> attachment)
      : attachment(std::move(attachment)) {}
  std::string className() const override { return kTextAttachmentClass; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override {
    coder.encodeString(attachment->fileType(), "NSFileType");
    coder.encodeObject(std::make_shared<FileWrapperCoding>(attachment->contents(), attachment->preferredFilename()),
                       "NSFileWrapper");
  }
  static std::shared_ptr<ns::Coding> decode(ns::KeyedUnarchiver& coder) {
    auto wrapper = coder.decodeObjectOfClass<FileWrapperCoding>(kFileWrapperClass, "NSFileWrapper");
    if (!wrapper) {
      coder.failWithError(corrupt("attachment without file wrapper"));
      return nullptr;
    }
    std::string type = coder.decodeString("NSFileType").value_or("");
    if (type.empty()) type = ui::fileTypeForFilename(wrapper->filename);
    return std::make_shared<AttachmentCoding>(
        std::make_shared<ui::TextAttachment>(wrapper->contents, type, wrapper->filename));
  }
  std::shared_ptr<const ui::TextAttachment> attachment;
};

// The attribute value as an archive node; nil for an object of a kind
// notes do not store.
ns::KeyedArchiveObject encodeAttribute(const ns::AttributeValue& value) {
  if (const ns::Value* plain = value.value()) return ns::KeyedArchiveObject(*plain);
  if (auto font = value.as<ui::Font>()) return std::make_shared<ui::ArchivedFont>(font);
  if (auto color = value.as<ui::Color>()) return std::make_shared<ui::ArchivedColor>(color);
  if (auto style = value.as<ui::ParagraphStyle>()) return std::make_shared<ParagraphStyleCoding>(style);
  if (auto attachment = value.as<ui::TextAttachment>()) return std::make_shared<AttachmentCoding>(attachment);
  return {};
}

ns::AttributeValue decodeAttribute(const ns::KeyedArchiveObject& node) {
  if (const ns::Value* plain = node.value()) return ns::AttributeValue(*plain);
  if (auto font = node.objectAs<ui::ArchivedFont>()) return ns::AttributeValue(font->font());
  if (auto color = node.objectAs<ui::ArchivedColor>()) return ns::AttributeValue(color->color());
  if (auto style = node.objectAs<ParagraphStyleCoding>()) return ns::AttributeValue(style->style);
  if (auto attachment = node.objectAs<AttachmentCoding>()) return ns::AttributeValue(attachment->attachment);
  return {};
}

void combine(size_t* hash, size_t value) { *hash ^= value + 0x9e3779b97f4a7c15ull + (*hash << 6) + (*hash >> 2); }

// Equal attribute values hash alike; unequal ones mostly do not.
size_t hashOf(const ns::AttributeValue& value) {
  if (const auto& object = value.object()) return object->hash();
  const ns::Value* plain = value.value();
  if (plain->isString()) return std::hash<std::string>{}(*plain->asString());
  // Numbers equal across kinds (1, 1.0, true) must hash alike.
  if (plain->isNumber()) return std::hash<double>{}(plain->doubleValue());
  return size_t(plain->type());
}

bool sameObject(const ns::AttributeValue& a, const ns::AttributeValue& b) {
  if (!(a == b)) return false;
  // Equal attachments may still carry different file names.
  auto x = a.as<ui::TextAttachment>(), y = b.as<ui::TextAttachment>();
  return !x || !y || x->preferredFilename() == y->preferredFilename();
}

bool sameAttributes(const ns::TextAttributes& a, const ns::TextAttributes& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !sameObject(i->second, j->second)) return false;
  return true;
}

// The archive nodes of one text's attributes: equal values and equal
// attribute dictionaries become one node each, so the archive stores each
// once and every run refers to it, however many runs carry it.
class SharedAttributes {
 public:
  // The number of the node of `attributes` (see node()).
  size_t dictionary(const ns::TextAttributes& attributes) {
    size_t hash = attributes.size();
    for (const auto& [name, value] : attributes) {
      combine(&hash, std::hash<std::string>{}(name));
      combine(&hash, hashOf(value));
    }
    auto [first, last] = dictionaries_.equal_range(hash);
    for (auto it = first; it != last; ++it)
      if (sameAttributes(it->second.first, attributes)) return it->second.second;
    ns::KeyedArchiveObject::Dictionary entries;
    for (const auto& [name, value] : attributes)
      if (auto node = this->value(value)) entries.emplace_back(name, std::move(node));
    nodes_.push_back(ns::KeyedArchiveObject::dictionary(std::move(entries)));
    dictionaries_.emplace(hash, std::pair{attributes, nodes_.size() - 1});
    return nodes_.size() - 1;
  }
  const ns::KeyedArchiveObject& node(size_t number) const { return nodes_[number]; }

 private:
  ns::KeyedArchiveObject value(const ns::AttributeValue& value) {
    if (!value.object()) return encodeAttribute(value);
    size_t hash = hashOf(value);
    auto [first, last] = values_.equal_range(hash);
    for (auto it = first; it != last; ++it)
      if (sameObject(it->second.first, value)) return it->second.second;
    auto node = encodeAttribute(value);
    values_.emplace(hash, std::pair{value, node});
    return node;
  }

  std::vector<ns::KeyedArchiveObject> nodes_;
  std::unordered_multimap<size_t, std::pair<ns::TextAttributes, size_t>> dictionaries_;
  std::unordered_multimap<size_t, std::pair<ns::AttributeValue, ns::KeyedArchiveObject>> values_;
};

// An attribute set over the whole of a text as it is archived, and the
// text's characters in UTF-8.
struct SetAttribute {
  std::string name;
  ns::AttributeValue value;
  std::string_view characters;
};

// A text's runs as they would be with an attribute set over all of it,
// read in order from the runs the text holds, without a copy of the text:
// neighbours that differ only in that attribute are one run, with the
// other attributes of the first of them, as the text would merge them.
class RunsWithAttribute {
 public:
  // The attributes of a run, `set` among them, and the number of their
  // archive node once made.
  struct Attributes {
    ns::TextAttributes attributes;
    std::optional<size_t> node;
  };

  RunsWithAttribute(const ns::AttributedString& text, const SetAttribute& set) : text_(text), set_(set) {}

  size_t count() {
    size_t runs = 0;
    for (size_t i = 0; i < text_.runCount(); ++runs) i = groupEnd(i, nullptr);
    // Where no neighbours merge (the usual case) the runs are read as
    // they are from then on, not compared again.
    merges_ = runs != text_.runCount();
    return runs;
  }
  // Back to the first run.
  void restart() { next_ = 0; }
  // The next run's length and its attributes.
  Attributes& next(size_t* length) {
    const ns::TextAttributes* first = text_.run(next_).attributes.get();
    if (merges_) {
      next_ = groupEnd(next_, length);
    } else {
      if (length) *length = text_.run(next_).length;
      ++next_;
    }
    // The last two sources are kept at hand: formatting that alternates
    // (bold, plain, bold, ...) asks for them in turn.
    for (const RecentSource& recent : recentSources_)
      if (recent.source == first) return *recent.withSet;
    auto [it, added] = withSet_.try_emplace(first);
    if (added) {
      it->second.attributes = *first;
      it->second.attributes[set_.name] = set_.value;
    }
    recentSources_[1] = recentSources_[0];
    recentSources_[0] = {first, &it->second};
    return it->second;
  }

 private:
  // The end of the runs from `i` that differ from run `i` only in the set
  // attribute, and their length. The runs share a few sets of attributes:
  // each pair of them is compared once.
  size_t groupEnd(size_t i, size_t* length) {
    const ns::TextAttributes* first = text_.run(i).attributes.get();
    size_t total = text_.run(i).length;
    for (++i; i < text_.runCount(); ++i) {
      const ns::TextAttributes* attributes = text_.run(i).attributes.get();
      if (attributes != first && !alike(first, attributes)) break;
      total += text_.run(i).length;
    }
    if (length) *length = total;
    return i;
  }
  // The last few pairs are kept at hand: formatting that alternates (bold,
  // plain, bold, ...) asks about the same two pairs in turn, and a
  // paragraph of bold, plain, italic and bold italic words about six.
  bool alike(const ns::TextAttributes* a, const ns::TextAttributes* b) {
    for (const Recent& recent : recent_)
      if (recent.a == a && recent.b == b) return recent.alike;
    auto [it, added] = alike_.try_emplace({a, b});
    if (added) it->second = ns::equalAttributesBut(*a, *b, set_.name);
    recent_[nextRecent_] = Recent{a, b, it->second};
    nextRecent_ = (nextRecent_ + 1) % recent_.size();
    return it->second;
  }

  struct PairHash {
    size_t operator()(const std::pair<const void*, const void*>& p) const {
      return std::hash<const void*>{}(p.first) * 31 + std::hash<const void*>{}(p.second);
    }
  };
  const ns::AttributedString& text_;
  const SetAttribute& set_;
  size_t next_ = 0;
  bool merges_ = true;  // until count() has seen otherwise
  std::unordered_map<const ns::TextAttributes*, Attributes> withSet_;
  struct RecentSource {
    const ns::TextAttributes* source = nullptr;
    Attributes* withSet = nullptr;
  };
  std::array<RecentSource, 2> recentSources_{};
  std::unordered_map<std::pair<const void*, const void*>, bool, PairHash> alike_;
  struct Recent {
    const ns::TextAttributes* a = nullptr;
    const ns::TextAttributes* b = nullptr;
    bool alike = false;
  };
  std::array<Recent, 8> recent_{};
  size_t nextRecent_ = 0;
};

// Holds the text it encodes without a copy: a note's text is large, and an
// archive of it is made while the caller keeps it.
class TextCoding : public ns::Coding {
 public:
  explicit TextCoding(std::shared_ptr<const ns::AttributedString> text, std::optional<SetAttribute> set = std::nullopt)
      : text(std::move(text)), set(std::move(set)) {}
  // A decoded text, held here alone so that it can be taken out.
  explicit TextCoding(std::shared_ptr<ns::AttributedString> decoded) : text(decoded), decoded(std::move(decoded)) {}
  std::string className() const override { return kAttributedStringClass; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override {
    coder.encodeString(set ? set->characters : text->string(), "NSString");
    // Each run as its length and its attributes' node, read from the text
    // as they are archived: a long note has millions of runs, and archive
    // objects or lists for all of them at once would cost many times the
    // text.
    SharedAttributes shared;
    if (set) {
      RunsWithAttribute runs(*text, *set);
      const size_t count = runs.count();
      size_t length = 0;
      runs.restart();
      coder.encodeIntegerArray(count, [&](size_t) {
        runs.next(&length);
        return static_cast<int64_t>(length);
      }, "NSRunLengths");
      // The same few sets of attributes recur over millions of runs: each
      // finds its node once.
      runs.restart();
      coder.encodeArrayOfKept(count, [&](size_t) -> const ns::KeyedArchiveObject& {
        RunsWithAttribute::Attributes& run = runs.next(&length);
        if (!run.node) run.node = shared.dictionary(run.attributes);
        return shared.node(*run.node);
      }, "NSRunAttributes");
      return;
    }
    const size_t runs = text->runCount();
    coder.encodeIntegerArray(runs, [&](size_t i) { return static_cast<int64_t>(text->run(i).length); },
                             "NSRunLengths");
    coder.encodeArrayOfKept(
        runs, [&](size_t i) -> const ns::KeyedArchiveObject& { return shared.node(shared.dictionary(*text->run(i).attributes)); },
        "NSRunAttributes");
  }

  static std::shared_ptr<ns::Coding> decode(ns::KeyedUnarchiver& coder) {
    std::u16string characters = ns::toUtf16(coder.decodeString("NSString").value_or(""));
    if (coder.error()) return nullptr;
    // Both arrays are read an item at a time: a long note has millions of
    // runs, and a list of decoded items for each would cost many times the
    // text. The lengths are checked against what is left of the text as
    // they come, so that lengths whose sum wraps around can never pass for
    // a text's length. The runs take their lengths first, their attributes
    // after.
    std::vector<ns::AttributedString::SharedRun> built;
    size_t total = 0;
    bool lengthsRead = coder.decodeArrayOfClasses(
        partClasses(), "NSRunLengths", [&](size_t count) { built.reserve(count); },
        [&](const ns::KeyedArchiveObject& item) {
          const ns::Value* length = item.value();
          if (!length || !length->isInteger() || length->integerValue() < 0) {
            coder.failWithError(corrupt("malformed attribute run"));
            return false;
          }
          if (static_cast<uint64_t>(length->integerValue()) > characters.size() - total) {
            coder.failWithError(corrupt("attribute runs do not cover the text"));
            return false;
          }
          built.push_back({static_cast<size_t>(length->integerValue()), nullptr});
          total += built.back().length;
          return true;
        });
    if (coder.error()) return nullptr;
    ns::TextAttributesPool pool;
    size_t attributed = 0;
    bool runsRead = coder.decodeArrayOfClasses(
        partClasses(), "NSRunAttributes", [](size_t) {},
        [&](const ns::KeyedArchiveObject& item) {
          auto entries = item.dictionaryEntries();
          if (!entries) {
            coder.failWithError(corrupt("malformed attribute run"));
            return false;
          }
          if (attributed == built.size()) {
            coder.failWithError(corrupt("attribute runs do not match"));
            return false;
          }
          ns::TextAttributes attributes;
          for (const auto& [name, node] : *entries)
            if (auto value = decodeAttribute(node)) attributes[name] = std::move(value);
          built[attributed++].attributes = pool.intern(std::move(attributes));
          return true;
        });
    if (coder.error()) return nullptr;
    // No runs at all (absent or nil) is an empty text.
    if (characters.empty() && !lengthsRead && !runsRead)
      return std::make_shared<TextCoding>(std::make_shared<ns::AttributedString>());
    if (!lengthsRead || !runsRead || attributed != built.size()) {
      coder.failWithError(corrupt("attribute runs do not match"));
      return nullptr;
    }
    if (total != characters.size()) {
      coder.failWithError(corrupt("attribute runs do not cover the text"));
      return nullptr;
    }
    return std::make_shared<TextCoding>(
        std::make_shared<ns::AttributedString>(ns::AttributedString::withSharedRuns(std::move(characters), std::move(built))));
  }

  std::shared_ptr<const ns::AttributedString> text;
  std::optional<SetAttribute> set;                // archived as set over all of the text
  std::shared_ptr<ns::AttributedString> decoded;  // null when encoding
};

}  // namespace

void registerClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& registry = ns::KeyedArchiveRegistry::shared();
    registry.registerClass({.name = kAttributedStringClass, .decode = TextCoding::decode});
    registry.registerClass({.name = kMutableAttributedStringClass,
                            .superclassNames = {kAttributedStringClass, "NSObject"},
                            .decode = TextCoding::decode});
    ui::registerFontCoding();
    ui::registerColorCoding();
    registry.registerClass({.name = kParagraphStyleClass, .decode = ParagraphStyleCoding::decode});
    registry.registerClass({.name = kMutableParagraphStyleClass,
                            .superclassNames = {kParagraphStyleClass, "NSObject"},
                            .decode = ParagraphStyleCoding::decode});
    registry.registerClass({.name = kTextAttachmentClass, .decode = AttachmentCoding::decode});
    registry.registerClass({.name = kFileWrapperClass, .decode = FileWrapperCoding::decode});
  });
}

namespace {

std::optional<ns::Data> archive(const ns::AttributedString& text, std::optional<SetAttribute> set,
                                bool requiresSecureCoding, ns::Error* error) {
  registerClasses();
  // Not owned: the archive is done before this returns.
  std::shared_ptr<const ns::AttributedString> borrowed(std::shared_ptr<void>(), &text);
  return ns::KeyedArchiver::archivedDataWithRootObject(std::make_shared<TextCoding>(std::move(borrowed), std::move(set)),
                                                       requiresSecureCoding, error);
}

}  // namespace

std::optional<ns::Data> archivedData(const ns::AttributedString& text, bool requiresSecureCoding, ns::Error* error) {
  return archive(text, std::nullopt, requiresSecureCoding, error);
}

std::optional<ns::Data> archivedData(const ns::AttributedString& text, std::string_view characters,
                                     const std::string& name, const ns::AttributeValue& value,
                                     bool requiresSecureCoding, ns::Error* error) {
  return archive(text, SetAttribute{name, value, characters}, requiresSecureCoding, error);
}

std::optional<ns::AttributedString> attributedString(const ns::KeyedArchiveObject& object) {
  if (auto text = object.objectAs<TextCoding>()) return *text->text;
  return std::nullopt;
}

std::optional<ns::AttributedString> attributedString(ns::KeyedArchiveObject&& object) {
  auto coding = object.objectAs<TextCoding>();
  if (!coding) return std::nullopt;
  object = ns::KeyedArchiveObject();
  // Nothing else holds a decoded text that only this holds: it is taken
  // rather than copied (a long note's runs are megabytes).
  if (coding.use_count() == 1 && coding->decoded && coding->decoded.use_count() == 2)
    return std::move(*coding->decoded);
  return *coding->text;
}

}  // namespace NoteTextArchive
