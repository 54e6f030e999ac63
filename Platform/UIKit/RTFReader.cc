/*
 * Turns RTF into an attributed string in two stages. RTFReader::read checks the signature, then
 * Parser::run walks the bytes and hands braces, control words, symbols and literal bytes to
 * separate handlers. These share a stack of groups, whose top holds the destination and formatting
 * in force; literal bytes wait in pendingBytes_ and are decoded before that state changes. The
 * walk records text, runs, paragraphs and attachments side by side, and run then merges them into
 * pieces with attributes. Nesting depth and text weight are bounded, and passing either bound
 * makes read return an error and no text.
 */
#include "Platform/UIKit/RTFReader.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/DocumentErrors.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/TextWeight.h"

namespace ui {

namespace {

constexpr int kFileReadCorruptFileError = 259;
// Indents in twips: far wider than any page, and small enough that the
// first line's indent (left plus first) and the points written back stay
// within an int.
constexpr int kMaxIndent = 1 << 24;
// Text bytes gathered before they are decoded, at most (see `byte`).
constexpr size_t kPendingBytesPiece = 64 << 10;

// Says what the bytes of a group become: text, a font name, color entries, picture data or an
// attachment's name. Skip spreads inward, because openGroup copies the parent's destination, so
// groups nested in a skipped one are dropped with it.
enum class Destination { Text, Skip, FontTable, ColorTable, Picture, NeXTGraphic };

// Compared as a whole and used as the key of formatIndexes_, so a field added here also splits
// runs that differ in it.
struct CharFormat {
  int font = -1;  // -1: the document's default font
  // 24 half-points are 12 points.
  int halfPoints = 24;
  bool bold = false, italic = false, strike = false;
  // Written out unchanged as the underline attribute; 0 means the attribute is left off.
  int underline = 0;
  // Index into colors_; entry 0 never yields a color attribute.
  int color = 0;
  auto operator<=>(const CharFormat&) const = default;
};

// A format equal to the default is treated as no style at all: endParagraph records nothing for
// it.
struct ParagraphFormat {
  TextAlignment alignment = TextAlignment::Natural;
  int leftIndent = 0, firstIndent = 0, rightIndent = 0;  // twips
  // Twips as well, and never negative: controlWord raises negative values to 0.
  int spaceBefore = 0, spaceAfter = 0, leading = 0;
  auto operator<=>(const ParagraphFormat&) const = default;
};

// The state that holds between a brace and its match. openGroup pushes a copy of the parent's and
// closeGroup pops it, which is how a format set inside braces ends with them.
struct Group {
  Destination destination = Destination::Text;
  CharFormat chars;
  ParagraphFormat paragraph;
  int unicodeSkip = 1;        // \uc
  bool dropText = false;      // the placeholder beside a package attachment
  bool ignorableNext = false;  // saw \* as the group's first control
  bool first = true;          // nothing read in this group yet
};

struct FontEntry {
  std::u16string name;
  // -1 until \fcharset is read; codePageForCharset turns it into 0, so the document's code page
  // applies.
  int charset = -1;
  bool complete = false;  // its ";" was read
};

struct Picture {
  std::string type;  // public.png / public.jpeg, empty for formats we do not keep
  ns::Data data;
  // High half of a byte whose second hex digit has not been read; -1 when none is waiting.
  int nibble = -1;
};

// Code page for a \fcharset number; 0 for "the document's".
int codePageForCharset(int charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

// Bytes of one code page to text. A document switches code pages seldom
// and flushes text at every control word, so the converter is kept.
class CodePageDecoder {
 public:
  CodePageDecoder() = default;
  // The converter is owned, so a copy would close it a second time.
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;
  ~CodePageDecoder() { close(); }

  // ucnv_toUChars resets the converter first, so each call stands alone: a double-byte pair has to
  // arrive whole in one string.
  std::u16string decode(const std::string& bytes, int codePage) {
    std::u16string out;
    if (UConverter* converter = converterFor(codePage)) {
      UErrorCode status = U_ZERO_ERROR;
      // Two units for each byte and two more: 3 bytes get room for 8. An overflow would count as a
      // failure and send the bytes down the Latin-1 path.
      out.resize(bytes.size() * 2 + 2);
      int32_t n = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                static_cast<int32_t>(bytes.size()), &status);
      out.resize(U_SUCCESS(status) ? n : 0);
    }
    if (out.empty() && !bytes.empty())  // no converter: Latin-1 keeps every byte visible
      for (unsigned char c : bytes) out += static_cast<char16_t>(c);
    return out;
  }

 private:
  // Returns the open converter when the page is unchanged, otherwise replaces it. A page ICU
  // cannot open falls back to windows-1252.
  UConverter* converterFor(int codePage) {
    if (converter_ && codePage_ == codePage) return converter_;
    close();
    // For example 10000 gives "macintosh", 850 gives "ibm-850" and 1251 gives "windows-1251".
    std::string name = codePage == 10000 ? "macintosh"
                       : codePage == 437 || codePage == 850 ? "ibm-" + std::to_string(codePage)
                                                            : "windows-" + std::to_string(codePage);
    UErrorCode status = U_ZERO_ERROR;
    converter_ = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) {
      if (converter_) ucnv_close(converter_);
      status = U_ZERO_ERROR;
      converter_ = ucnv_open("windows-1252", &status);
    }
    if (U_FAILURE(status)) close();
    // Records the page asked for even when the fallback was opened, so the next call for it reuses
    // that converter instead of failing the lookup again.
    codePage_ = codePage;
    return converter_;
  }
  void close() {
    if (converter_) ucnv_close(converter_);
    // Cleared so that closing twice is harmless: converterFor closes before opening, and the
    // destructor closes again.
    converter_ = nullptr;
  }

  UConverter* converter_ = nullptr;
  int codePage_ = 0;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Words whose group holds something other than body text. "nonshppict" is listed and "shppict" is
// not, so a picture written in both forms is taken once; "fldinst" is listed so that a field
// contributes its result and not its instruction.
bool isSkippedDestination(std::string_view word) {
  static const char* const words[] = {
      "author", "bkmkend", "bkmkstart", "buptim", "colorschememapping", "comment", "company",
      "creatim", "datastore", "doccomm", "docvar", "expandedcolortbl", "filetbl", "fldinst",
      "footer", "footerf", "footerl", "footerr", "footnote", "ftncn", "ftnsep", "ftnsepc",
      "generator", "header", "headerf", "headerl", "headerr", "info", "keywords", "latentstyles",
      "listoverridetable", "listtable", "mmathPr", "nonshppict", "object", "operator", "pgdsctbl",
      "printim", "private", "revtbl", "revtim", "rsidtbl", "stylesheet", "subject", "tc",
      "themedata", "title", "txe", "userprops", "xe", "xmlnstbl", "aftncn", "aftnsep", "aftnsepc"};
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return word == w; });
}

// One special character per control word; 0 when the word is not one.
char16_t specialCharacter(std::string_view word) {
  // Table cells end in a tab and rows in a newline, so a table comes out as tab-separated lines.
  static const std::pair<const char*, char16_t> table[] = {
      {"par", u'\n'},       {"sect", u'\n'},      {"page", u'\n'},      {"row", u'\n'},
      {"line", 0x2028},     {"tab", u'\t'},       {"cell", u'\t'},      {"emdash", 0x2014},
      {"endash", 0x2013},   {"emspace", 0x2003},  {"enspace", 0x2002},  {"qmspace", 0x2005},
      {"bullet", 0x2022},   {"lquote", 0x2018},   {"rquote", 0x2019},   {"ldblquote", 0x201C},
      {"rdblquote", 0x201D}};
  for (const auto& [name, c] : table)
    if (word == name) return c;
  return 0;
}

// Reads one document once: run moves the text out at its end. The input, catalog and lookup are
// held by view or reference and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view input, const FontCatalog& catalog, const RTFReader::AttachmentLookup& lookup,
         size_t maximumWeight)
      : in_(input), catalog_(catalog), lookup_(lookup), maximumWeight_(maximumWeight) {}

  ns::AttributedString run();
  // A group opened deeper than RTFReader::kMaxGroupDepth: reading stopped there.
  bool tooDeep() const { return tooDeep_; }
  // The text passed the maximum weight: reading stopped there; its
  // characters alone did.
  bool tooLarge() const { return tooLarge_; }
  // Tells too many characters from too many runs over a shorter text. When tooLarge_ is set, run
  // returns before it moves text_ away, so the size here is still the one read.
  bool tooLong() const { return text_.size() > maximumWeight_; }

 private:
  // Needs an open group; callers check stack_ or skipping() first.
  Group& top() { return stack_.back(); }
  // An empty stack counts as skipping, so bytes outside the outermost group are dropped.
  bool skipping() const {
    return stack_.empty() || stack_.back().destination == Destination::Skip;
  }

  void openGroup();
  void closeGroup();
  void controlWord(std::string_view word, bool hasParam, int param);
  void controlSymbol(char c);
  void byte(unsigned char c);       // literal text byte or \'hh
  void character(char16_t c);       // decoded text
  void flushBytes();
  void endParagraph();
  void attach(std::shared_ptr<const TextAttachment> attachment);
  int currentCodePage() const;
  std::shared_ptr<const Font> fontFor(const CharFormat& format);

  std::string_view in_;
  size_t pos_ = 0;
  const FontCatalog& catalog_;
  const RTFReader::AttachmentLookup& lookup_;

  std::vector<Group> stack_;
  bool tooDeep_ = false;
  size_t maximumWeight_;
  bool tooLarge_ = false;
  int unicodeSkipLeft_ = 0;
  int codePage_ = 1252;
  int defaultFont_ = 0;
  std::map<int, FontEntry> fonts_;
  int fontBeingRead_ = 0;
  std::vector<std::optional<ns::AttributeValue>> colors_;  // nullopt: automatic
  int red_ = 0, green_ = 0, blue_ = 0;
  // Tells an entry with no components, which is automatic, from one that spells out black.
  bool colorGiven_ = false;
  Picture picture_;
  std::string graphicName_;
  std::string pendingBytes_;  // undecoded code-page bytes
  CodePageDecoder decoder_;
  bool done_ = false;        // the document's group closed

  // Output. A long document has many runs of a few formats: each run
  // keeps its length and its format's number.
  std::u16string text_;
  // The lengths add up to text_.size(): character lengthens the last run with each unit it
  // appends.
  std::vector<std::pair<size_t, uint32_t>> runs_;  // length, index in formats_
  std::vector<CharFormat> formats_;
  std::map<CharFormat, uint32_t> formatIndexes_;
  // Positions in text_, in rising order because text is only appended; run relies on that to walk
  // them with one index.
  std::vector<std::pair<size_t, std::shared_ptr<const TextAttachment>>> attachments_;
  // In rising order and without overlap. Gaps between ranges are paragraphs of the default format.
  std::vector<std::pair<ns::Range, ParagraphFormat>> paragraphs_;
  size_t paragraphStart_ = 0;
  // The key holds the parts of CharFormat that fontFor uses. Fonts are looked up only after the
  // whole document is read, so a cached one cannot predate its table entry.
  std::map<std::tuple<int, int, bool, bool>, std::shared_ptr<const Font>> fontCache_;
};

// The charset of the font in force wins over the document's page: under \ansicpg1252, a font with
// \fcharset204 reads \'e0 by page 1251, as a Cyrillic letter.
int Parser::currentCodePage() const {
  if (!stack_.empty()) {
    int font = stack_.back().chars.font < 0 ? defaultFont_ : stack_.back().chars.font;
    if (auto it = fonts_.find(font); it != fonts_.end())
      if (int page = codePageForCharset(it->second.charset)) return page;
  }
  return codePage_;
}

// Decodes the waiting bytes under the font and format of the current top group. Callers must flush
// before they change either or push or pop a group, or the bytes would take on the later state.
void Parser::flushBytes() {
  if (pendingBytes_.empty()) return;
  std::string bytes;
  // Emptied up front, so each way out below leaves nothing to be decoded twice.
  bytes.swap(pendingBytes_);
  // Bytes are gathered only with a group open, and closeGroup flushes before it pops, so the stack
  // is not empty here.
  Group& group = top();
  if (group.destination == Destination::FontTable) {
    FontEntry& entry = fonts_[fontBeingRead_];
    // A font's name is read in its own charset, not in that of the font selected for text.
    int page = codePageForCharset(entry.charset);
    if (!entry.complete) entry.name += decoder_.decode(bytes, page ? page : codePage_);
    return;
  }
  for (char16_t c : decoder_.decode(bytes, currentCodePage())) {
    character(c);
    if (tooLarge_) return;
  }
}

// Takes one byte of content and routes it by destination. Text and font names are only gathered,
// since one character may need two bytes; picture digits, colors and attachment names are used at
// once.
void Parser::byte(unsigned char c) {
  if (skipping()) return;
  if (unicodeSkipLeft_ > 0) {
    --unicodeSkipLeft_;
    return;
  }
  Group& group = top();
  switch (group.destination) {
    case Destination::Picture: {
      int v = hexValue(static_cast<char>(c));
      // Spaces and line breaks between the digits are passed over.
      if (v < 0) return;
      if (picture_.nibble < 0) {
        picture_.nibble = v;
      } else {
        // The digits "89" come as 8, kept as the nibble, then 9: 8 << 4 | 9 is 0x89.
        picture_.data.push_back(static_cast<uint8_t>(picture_.nibble << 4 | v));
        picture_.nibble = -1;
      }
      return;
    }
    case Destination::FontTable:
      if (c == ';') {
        // Has to come before complete is set, because flushBytes discards the name of a completed
        // entry.
        flushBytes();
        fonts_[fontBeingRead_].complete = true;
        return;
      }
      pendingBytes_ += static_cast<char>(c);
      return;
    case Destination::ColorTable:
      // Each ";" ends one entry: ";\red255\green0\blue0;" gives entry 0 as automatic and entry 1
      // as red, which \cf1 then selects.
      if (c == ';') {
        if (colorGiven_)
          colors_.emplace_back(ns::AttributeValue(
              Color::withRGBA(red_ / 255.0, green_ / 255.0, blue_ / 255.0)));
        else
          colors_.emplace_back(std::nullopt);
        red_ = green_ = blue_ = 0;
        colorGiven_ = false;
      }
      return;
    case Destination::NeXTGraphic:
      graphicName_ += static_cast<char>(c);
      return;
    case Destination::Text:
      if (c < 0x20) return;  // line breaks of the file, stray controls
      pendingBytes_ += static_cast<char>(c);
      // A long run without a control word is taken in pieces, so a text past
      // the bound is refused after its first piece, not decoded whole. Cut
      // after an ASCII byte only: it is never the lead of a double-byte pair.
      if (pendingBytes_.size() >= kPendingBytesPiece && c < 0x80) flushBytes();
      return;
    case Destination::Skip:
      return;
  }
}

// Appends one UTF-16 unit to the text, or to a font's name inside the font table. Everything that
// adds to text_ passes through here, so run lengths, the weight bound and paragraph ends stay in
// step with it.
void Parser::character(char16_t c) {
  if (skipping()) return;
  if (top().destination == Destination::FontTable) {
    FontEntry& entry = fonts_[fontBeingRead_];
    if (!entry.complete) entry.name += c;
    return;
  }
  if (top().destination != Destination::Text || top().dropText) return;
  const CharFormat& format = top().chars;
  // Compares with the last run by content, so leaving a group and returning to the same format
  // continues that run.
  if (runs_.empty() || !(formats_[runs_.back().second] == format)) {
    auto [it, added] = formatIndexes_.try_emplace(format, static_cast<uint32_t>(formats_.size()));
    if (added) formats_.push_back(format);
    // Starts at 0; the increment below counts the character.
    runs_.emplace_back(0, it->second);
    // The weight depends on the number of runs too, so many short runs can reach the bound before
    // the length does.
    if (ui::textWeight(text_.size(), runs_.size()) > maximumWeight_) tooLarge_ = true;
  }
  ++runs_.back().first;
  text_ += c;
  if (text_.size() > maximumWeight_) tooLarge_ = true;
  // Called after the append, so the newline belongs to the paragraph it ends.
  if (c == u'\n') endParagraph();
}

// Inserts the attachment character in the top group's format. The destination is set to Text and
// dropText cleared for that one call, since character would otherwise refuse it, and the group is
// then restored. A null attachment adds nothing.
void Parser::attach(std::shared_ptr<const TextAttachment> attachment) {
  if (!attachment) return;
  Group saved = top();
  top().destination = Destination::Text;
  top().dropText = false;
  // The position is taken before the character is appended, so it points at that character.
  attachments_.emplace_back(text_.size(), std::move(attachment));
  character(ns::kAttachmentCharacter);
  top() = saved;
}

// The format in force when the paragraph ends covers all of it, so a \qc in mid-line still centers
// the whole paragraph.
void Parser::endParagraph() {
  const ParagraphFormat& format = top().paragraph;
  if (text_.size() > paragraphStart_ && !(format == ParagraphFormat()))
    paragraphs_.emplace_back(ns::Range{paragraphStart_, text_.size() - paragraphStart_}, format);
  // Moves on even when nothing was recorded, so that a default paragraph is not joined to the next
  // one.
  paragraphStart_ = text_.size();
}

void Parser::openGroup() {
  // Text before the brace belongs to the parent and is decoded while the parent is still on top.
  flushBytes();
  unicodeSkipLeft_ = 0;
  // A stack of exactly kMaxGroupDepth groups is allowed; the brace that would add one more stops
  // the reading.
  if (stack_.size() >= RTFReader::kMaxGroupDepth) {
    tooDeep_ = true;
    return;
  }
  Group group = stack_.empty() ? Group() : top();
  // Groups inside picture data or an attachment reference are their properties.
  if (group.destination == Destination::Picture || group.destination == Destination::NeXTGraphic)
    group.destination = Destination::Skip;
  // These three describe the parent's own progress, not its formatting, so the copy starts them
  // afresh.
  group.ignorableNext = false;
  group.first = true;
  group.dropText = false;
  stack_.push_back(group);
}

// Flushes, pops the group and delivers the picture or attachment it gathered.
void Parser::closeGroup() {
  flushBytes();
  unicodeSkipLeft_ = 0;
  if (stack_.empty()) return;
  Group closing = top();
  // The outermost group is not popped, because endParagraph still reads its paragraph format
  // through top().
  if (stack_.size() == 1) {  // the document's group: the end
    flushBytes();
    endParagraph();
    done_ = true;
    return;
  }
  stack_.pop_back();
  // Runs after the pop, so the attachment character takes the format of the enclosing group. A
  // picture without a kept type or without data is dropped.
  if (closing.destination == Destination::Picture && top().destination != Destination::Picture) {
    if (!picture_.type.empty() && !picture_.data.empty())
      attach(std::make_shared<const TextAttachment>(std::move(picture_.data), picture_.type));
    picture_ = Picture();
  }
  if (closing.destination == Destination::NeXTGraphic &&
      top().destination != Destination::NeXTGraphic) {
    std::string name = graphicName_;
    graphicName_.clear();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
    if (lookup_ && !name.empty()) attach(lookup_(name));
    // Set after attach, which restores the group's earlier flags. In "{{\NeXTGraphic a.png }\'ac}"
    // this drops the \'ac. It applies even when the lookup gave nothing.
    top().dropText = true;  // the rest of the enclosing group is its placeholder
  }
}

// Expects pos_ to be just past the symbol, since \'hh reads its digits from there.
void Parser::controlSymbol(char c) {
  if (c == '*') {
    if (!stack_.empty()) top().ignorableNext = true;
    return;
  }
  if (c == '\'') {
    // \'hh: two hex digits, a byte in the current code page.
    int hi = pos_ < in_.size() ? hexValue(in_[pos_]) : -1;
    int lo = pos_ + 1 < in_.size() ? hexValue(in_[pos_ + 1]) : -1;
    // Without two digits only \' is dropped; pos_ stays put and what follows is read as usual.
    if (hi < 0 || lo < 0) return;
    pos_ += 2;
    // Picture data is plain hex text, and a byte from \'hh could pass for a digit: \'41 is "A".
    if (!skipping() && top().destination == Destination::Picture) return;
    // Goes to byte and not to character, with no flush before it, so a pair written as two escapes
    // is joined: in page 932, \'82\'a0 decodes to one character.
    byte(static_cast<unsigned char>(hi << 4 | lo));
    return;
  }
  if (c == '\\' || c == '{' || c == '}') {
    byte(static_cast<unsigned char>(c));
    return;
  }
  // Waiting bytes come before this symbol's character and must reach the text first.
  flushBytes();
  if (unicodeSkipLeft_ > 0) {
    --unicodeSkipLeft_;
    return;
  }
  switch (c) {
    case '~': character(0x00A0); break;
    case '_': character(0x2011); break;
    case '\n':
    case '\r': character(u'\n'); break;  // "\" at a line end is \par
    default: break;                     // \- optional hyphen, \: index, others
  }
}

// Finds or makes the font for a format. A name the catalog does not know leaves the default
// family, with bold and italic still applied.
std::shared_ptr<const Font> Parser::fontFor(const CharFormat& format) {
  int index = format.font < 0 ? defaultFont_ : format.font;
  auto key = std::make_tuple(index, format.halfPoints, format.bold, format.italic);
  if (auto it = fontCache_.find(key); it != fontCache_.end()) return it->second;
  // Half-points to points: 27 gives 13.5.
  double size = format.halfPoints > 0 ? format.halfPoints / 2.0 : 12.0;
  std::string family = kDefaultDocumentFontFamily;
  uint32_t traits = 0;
  if (auto it = fonts_.find(index); it != fonts_.end()) {
    // The table may name a family or one face of it ("HelveticaNeue-Bold").
    std::string name = ns::AttributedString(it->second.name).string();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (auto named = catalog_.faceNamed(name)) {
      family = named->family;
      // The named face's own traits are the base and \b and \i add to them, so
      // "HelveticaNeue-Bold" with \i asks for bold italic.
      traits = named->face.symbolicTraits();
    }
  }
  if (format.bold) traits |= kFontTraitBold;
  if (format.italic) traits |= kFontTraitItalic;
  auto descriptor = FontDescriptor::withFontAttributes({{kFontFamilyAttribute, family}});
  std::shared_ptr<const Font> font = Font::withDescriptor(descriptor->withSymbolicTraits(traits), size, catalog_);
  fontCache_[key] = font;
  return font;
}

void Parser::controlWord(std::string_view word, bool hasParam, int param) {
  flushBytes();
  if (stack_.empty()) return;
  Group& group = top();
  bool first = group.first;
  // Both marks are used up by the first word after them, so they are copied and cleared before any
  // return.
  group.first = false;
  bool ignorable = group.ignorableNext;
  group.ignorableNext = false;
  if (group.destination == Destination::Skip) return;

  // Unicode: the character, then its fallback is skipped.
  if (word == "u" && hasParam) {
    if (unicodeSkipLeft_ > 0) {
      --unicodeSkipLeft_;
      return;
    }
    character(static_cast<char16_t>(param < 0 ? param + 65536 : param));
    // Set after the character is added, so the skip covers only what follows.
    unicodeSkipLeft_ = group.unicodeSkip;
    return;
  }
  if (unicodeSkipLeft_ > 0) {
    --unicodeSkipLeft_;
    return;
  }
  if (word == "uc") {
    group.unicodeSkip = std::clamp(param, 0, 16);
    return;
  }

  // Destinations.
  if (word == "fonttbl") return void(group.destination = Destination::FontTable);
  if (word == "colortbl") return void(group.destination = Destination::ColorTable);
  if (word == "pict") {
    group.destination = Destination::Picture;
    // Clears the type, bytes and odd nibble of an earlier picture.
    picture_ = Picture();
    return;
  }
  if (word == "NeXTGraphic") {
    group.destination = Destination::NeXTGraphic;
    graphicName_.clear();
    return;
  }
  // Returning before the test below keeps {\*\shppict ...} from being skipped for its \*.
  if (word == "shppict" || word == "fldrslt" || word == "field") return;  // their text counts
  // \* skips a group only when the word is the first in it and was not handled above; the listed
  // words skip theirs without a \*.
  if (isSkippedDestination(word) || (ignorable && first)) {
    group.destination = Destination::Skip;
    return;
  }

  // Each table or picture takes its own words and returns, so \f in the font table chooses an
  // entry and does not change the text format.
  switch (group.destination) {
    case Destination::FontTable:
      if (word == "f") fontBeingRead_ = param;
      else if (word == "fcharset") fonts_[fontBeingRead_].charset = param;
      return;
    case Destination::ColorTable:
      // The comma keeps both assignments under the if.
      if (word == "red") red_ = std::clamp(param, 0, 255), colorGiven_ = true;
      else if (word == "green") green_ = std::clamp(param, 0, 255), colorGiven_ = true;
      else if (word == "blue") blue_ = std::clamp(param, 0, 255), colorGiven_ = true;
      return;
    case Destination::Picture:
      if (word == "pngblip") picture_.type = kPNGFileType;
      else if (word == "jpegblip") picture_.type = kJPEGFileType;
      else if (word == "bin" && hasParam && param > 0) {  // raw bytes follow
        // run has already passed the delimiter, so the data starts at pos_. The count is cut to
        // what is left of the input.
        size_t n = std::min(static_cast<size_t>(param), in_.size() - pos_);
        picture_.data.insert(picture_.data.end(), in_.begin() + pos_, in_.begin() + pos_ + n);
        // Stepping over the raw bytes keeps a brace or backslash among them from being read as
        // RTF.
        pos_ += n;
      }
      return;
    case Destination::NeXTGraphic:
    case Destination::Skip:
      return;
    case Destination::Text:
      break;
  }

  if (char16_t c = specialCharacter(word)) {
    character(c);
    return;
  }
  CharFormat& chars = group.chars;
  ParagraphFormat& paragraph = group.paragraph;
  // \b and \b1 switch on, \b0 switches off.
  bool on = !hasParam || param != 0;
  if (word == "bin" && hasParam && param > 0) {
    // Binary data outside a picture is stepped over unread.
    pos_ += std::min(static_cast<size_t>(param), in_.size() - pos_);
  } else if (word == "ansi") {
    codePage_ = 1252;
  } else if (word == "mac") {
    codePage_ = 10000;
  } else if (word == "pc") {
    codePage_ = 437;
  } else if (word == "pca") {
    codePage_ = 850;
  } else if (word == "ansicpg" && hasParam && param > 0) {
    codePage_ = param;
  } else if (word == "deff" && hasParam) {
    defaultFont_ = param;
  } else if (word == "plain") {
    // Resets characters only, font included; \pard below does the same for the paragraph and
    // leaves the characters alone.
    chars = CharFormat();
  } else if (word == "f" && hasParam) {
    chars.font = param;
  } else if (word == "fs" && hasParam) {
    // At most 3276 half-points, or 1638 points; zero or less gives the default 12 points.
    chars.halfPoints = param > 0 ? std::min(param, 3276) : 24;
  } else if (word == "b") {
    chars.bold = on;
  } else if (word == "i") {
    chars.italic = on;
  } else if (word == "ul" || word == "ulw" || word == "uld" || word == "uldash" ||
             word == "ulwave" || word == "uldashd" || word == "uldashdd") {
    // The different single-line styles all become a plain underline.
    chars.underline = on ? 1 : 0;
  } else if (word == "uldb") {
    chars.underline = on ? 9 : 0;
  } else if (word == "ulth") {
    chars.underline = on ? 2 : 0;
  } else if (word == "ulnone") {
    chars.underline = 0;
  } else if (word == "strike" || word == "striked") {
    chars.strike = on;
  } else if (word == "cf") {
    chars.color = hasParam ? param : 0;
  } else if (word == "pard") {
    paragraph = ParagraphFormat();
  } else if (word == "ql") {
    paragraph.alignment = TextAlignment::Left;
  } else if (word == "qc") {
    paragraph.alignment = TextAlignment::Center;
  } else if (word == "qr") {
    paragraph.alignment = TextAlignment::Right;
  } else if (word == "qj") {
    paragraph.alignment = TextAlignment::Justified;
  } else if (word == "li") {
    paragraph.leftIndent = std::clamp(param, -kMaxIndent, kMaxIndent);
  } else if (word == "fi") {
    paragraph.firstIndent = std::clamp(param, -kMaxIndent, kMaxIndent);
  } else if (word == "ri") {
    paragraph.rightIndent = std::clamp(param, -kMaxIndent, kMaxIndent);
  } else if (word == "sb") {
    paragraph.spaceBefore = std::max(param, 0);
  } else if (word == "sa") {
    paragraph.spaceAfter = std::max(param, 0);
  } else if (word == "slleading") {
    paragraph.leading = std::max(param, 0);
  }
  // Anything else is a word we do not need.
}

// Walks the input one token at a time, then builds the result. If a bound was passed it returns an
// empty string, and the caller has to ask tooDeep and tooLarge to tell why.
ns::AttributedString Parser::run() {
  // Every character takes at least one byte of the document: the text
  // never outgrows this, and is never copied while it grows.
  text_.reserve(std::min(in_.size(), maximumWeight_));
  while (pos_ < in_.size()) {
    char c = in_[pos_++];
    if (c == '{') {
      openGroup();
      if (tooDeep_) break;
    } else if (c == '}') {
      closeGroup();
      if (done_) break;
    } else if (c == '\\') {
      if (pos_ >= in_.size()) break;
      char next = in_[pos_];
      if (std::isalpha(static_cast<unsigned char>(next))) {
        size_t start = pos_;
        // A word takes at most 32 letters; any beyond that are read as text.
        while (pos_ < in_.size() && pos_ - start < 32 && std::isalpha(static_cast<unsigned char>(in_[pos_])))
          ++pos_;
        std::string_view word = in_.substr(start, pos_ - start);
        bool hasParam = false, negative = false;
        long long value = 0;
        if (pos_ + 1 == in_.size() && in_[pos_] == '-') break;  // cut off before its number
        // A hyphen is a sign only before a digit, so \tab-x keeps its hyphen as text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
            std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
          negative = true;
          ++pos_;
        }
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
          hasParam = true;
          // Stops growing once it reaches INT_MAX, so the long long cannot overflow, while the
          // remaining digits are still consumed. The cap below then brings it into int range.
          if (value < INT_MAX) value = value * 10 + (in_[pos_] - '0');
          ++pos_;
        }
        if (pos_ >= in_.size()) break;  // cut off: the word or its number may be incomplete
        // Only one space is the delimiter; a second one is text.
        if (in_[pos_] == ' ') ++pos_;   // the delimiter
        value = std::min<long long>(value, INT_MAX);
        int param = static_cast<int>(negative ? -value : value);
        controlWord(word, hasParam, param);
      } else {
        ++pos_;
        controlSymbol(next);
      }
    } else {
      byte(static_cast<unsigned char>(c));
    }
    if (tooLarge_) break;
  }
  if (tooDeep_ || tooLarge_) return ns::AttributedString();
  // The outermost group never closed, so the last bytes and paragraph are finished here as
  // closeGroup would have done.
  if (!done_ && !stack_.empty()) {  // truncated: keep what was read
    flushBytes();
    endParagraph();
  }

  // Build the text in one step: the character runs cut further at paragraph
  // and attachment boundaries. Runs of one format in paragraphs of one
  // style share their attributes, made once.
  std::map<ParagraphFormat, std::shared_ptr<const ParagraphStyle>> styles;
  // Makes one style per distinct paragraph format and returns the same object after that. Twips
  // become points by dividing by 20.
  auto styleOf = [&](const ParagraphFormat& format) {
    auto [it, added] = styles.try_emplace(format);
    if (!added) return it->second;
    auto style = std::make_shared<ParagraphStyle>();
    style->setAlignment(format.alignment);
    style->setHeadIndent(format.leftIndent / 20.0);
    // A hanging indent of \li720 \fi-360 gives 36 points for the lines after the first and 18 for
    // the first.
    style->setFirstLineHeadIndent((format.leftIndent + format.firstIndent) / 20.0);
    // A negative tail indent is measured from the trailing margin: \ri360 gives -18.
    if (format.rightIndent) style->setTailIndent(-format.rightIndent / 20.0);
    style->setParagraphSpacingBefore(format.spaceBefore / 20.0);
    style->setParagraphSpacing(format.spaceAfter / 20.0);
    style->setLineSpacing(format.leading / 20.0);
    it->second = std::move(style);
    return it->second;
  };
  auto attributesOf = [&](const CharFormat& format) {
    ns::TextAttributes attributes;
    if (auto font = fontFor(format)) attributes[ns::kFontAttributeName] = font;
    if (format.underline) attributes[ns::kUnderlineStyleAttributeName] = format.underline;
    if (format.strike) attributes[ns::kStrikethroughStyleAttributeName] = 1;
    // \cf counts the table's entries from 0; the first is usually "automatic".
    if (format.color > 0 && static_cast<size_t>(format.color) < colors_.size())
      if (const auto& entry = colors_[static_cast<size_t>(format.color)])
        attributes[ns::kForegroundColorAttributeName] = *entry;
    return attributes;
  };
  // Styles are compared by address, which works because styles keeps each one alive and makes one
  // object per format.
  std::map<std::pair<uint32_t, const ParagraphStyle*>, ns::SharedTextAttributes> shared;
  std::vector<ns::AttributedString::SharedRun> pieces;
  pieces.reserve(runs_.size());
  size_t runIndex = 0, runStart = 0, paragraphIndex = 0, attachmentIndex = 0;
  // Each round makes one piece, from at to the nearest boundary. With runs of 6 and 4 characters
  // and a styled paragraph over 4 to 10, the pieces are 4, 2 and 4 long. The indexes only move
  // forward.
  for (size_t at = 0; at < text_.size();) {
    while (runStart + runs_[runIndex].first <= at) runStart += runs_[runIndex++].first;
    uint32_t format = runs_[runIndex].second;
    size_t end = runStart + runs_[runIndex].first;

    std::shared_ptr<const ParagraphStyle> style;
    while (paragraphIndex < paragraphs_.size() && paragraphs_[paragraphIndex].first.end() <= at)
      ++paragraphIndex;
    if (paragraphIndex < paragraphs_.size()) {
      ns::Range paragraph = paragraphs_[paragraphIndex].first;
      if (paragraph.location <= at) {
        style = styleOf(paragraphs_[paragraphIndex].second);
        end = std::min(end, paragraph.end());
      } else {
        // A gap before the next recorded paragraph: the piece has no style and stops where that
        // paragraph begins.
        end = std::min(end, paragraph.location);
      }
    }
    std::shared_ptr<const TextAttachment> attachment;
    while (attachmentIndex < attachments_.size() && attachments_[attachmentIndex].first < at)
      ++attachmentIndex;
    if (attachmentIndex < attachments_.size()) {
      if (attachments_[attachmentIndex].first == at) {
        attachment = attachments_[attachmentIndex].second;
        // The attachment character is a piece by itself, so that its neighbors do not carry the
        // attachment.
        end = at + 1;
      } else {
        end = std::min(end, attachments_[attachmentIndex].first);
      }
    }
    ns::SharedTextAttributes attributes;
    if (attachment) {  // each its own
      ns::TextAttributes own = attributesOf(formats_[format]);
      if (style) own[ns::kParagraphStyleAttributeName] = style;
      own[ns::kAttachmentAttributeName] = attachment;
      attributes = std::make_shared<const ns::TextAttributes>(std::move(own));
    } else {
      // Pieces with the same format and style point to one set of attributes, built when the pair
      // is first met.
      auto [it, added] = shared.try_emplace({format, style.get()});
      if (added) {
        ns::TextAttributes made = attributesOf(formats_[format]);
        if (style) made[ns::kParagraphStyleAttributeName] = style;
        it->second = std::make_shared<const ns::TextAttributes>(std::move(made));
      }
      attributes = it->second;
    }
    pieces.push_back(ns::AttributedString::SharedRun{end - at, std::move(attributes)});
    at = end;
  }
  runs_ = {};
  // Shrinking may copy the text, so it is done only when more than a quarter would be spare: 700
  // characters in room for 1000 shrink, since 875 is less, and 900 stay.
  if (text_.capacity() > text_.size() + text_.size() / 4) text_.shrink_to_fit();
  return ns::AttributedString::withSharedRuns(std::move(text_), std::move(pieces));
}

}  // namespace

// Accepts a UTF-8 byte order mark and white space before the signature. Input that ends too soon
// gives a shorter piece and compares unequal.
bool RTFReader::looksLikeRTF(std::string_view data) {
  size_t at = 0;
  if (data.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
  return data.substr(at, 5) == "{\\rtf";
}

// Returns the text, or nullopt with the error set when the signature is absent, groups nest too
// deep or the text is too heavy.
std::optional<ns::AttributedString> RTFReader::read(std::string_view document, ns::Error* error) {
  if (!looksLikeRTF(document)) {
    ns::setError(error, ns::Error::withDescription(
                            ns::kCocoaErrorDomain, kFileReadCorruptFileError,
                            "The file couldn\u2019t be opened because it isn\u2019t in the correct format."));
    return std::nullopt;
  }
  // The signature check passed, so a brace exists; the mark and white space before it are cut off.
  size_t start = document.find('{');
  Parser parser(document.substr(start), catalog_, lookup_, maximumWeight_);
  ns::AttributedString text = parser.run();
  // Tested before the text is used, because run returns an empty string for a refused document,
  // which looks like an empty one.
  if (parser.tooDeep()) {
    ns::setError(error, documentTooDeepError(kMaxGroupDepth));
    return std::nullopt;
  }
  // Paragraphs and attachments cut runs further than the reading counted.
  if (parser.tooLarge() || textWeight(text) > maximumWeight_) {
    // If reading stopped early the parser knows whether the length was the cause; otherwise the
    // finished text's length is compared.
    bool byLength = parser.tooLarge() ? parser.tooLong() : text.length() > maximumWeight_;
    ns::setError(error, documentTooLargeError(maximumWeight_, byLength));
    return std::nullopt;
  }
  return text;
}

}  // namespace ui
