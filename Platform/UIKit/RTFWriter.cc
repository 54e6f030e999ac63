/*
 * Turns attributed text into one RTF string in two passes over its attribute runs. The first pass
 * only fills the font and colour tables, because RTF states them before the body. The second looks
 * up the same indexes again and writes the body, comparing each piece's character format and
 * paragraph style with the last ones written so that only changes come out. Attachments become
 * picture groups, or references whose names and objects are collected in the writer for the caller
 * to read after write().
 */
#include "Platform/UIKit/RTFWriter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/FontCatalog.h"
#include "Platform/UIKit/ParagraphStyle.h"

namespace ui {

namespace {

// The size of a run without a font. It equals 24 half points, so such a run at the start of a
// document needs no \fs.
constexpr double kDefaultSize = 12.0;

// A twip is a twentieth of a point: 12.5 points give 250. Rounding means very small distances
// become 0.
long twips(double points) { return std::lround(points * 20); }

// The character formatting RTF can state, compared to emit only changes.
struct CharFormat {
  // These defaults must match the state a reader starts in, since the first run is compared with a
  // default CharFormat and whatever equals it is not written.
  size_t font = 0;
  long halfPoints = 24;
  bool bold = false, italic = false, strike = false;
  int underline = 0;  // the platform's underline style number
  size_t color = 0;   // 0: automatic
  bool operator==(const CharFormat&) const = default;
};

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Maps components from 0..1 to 0..255 with rounding, so 0.5 gives 128. Alpha is dropped; colours
// differing only in alpha share a table entry.
Rgb rgbOf(const Color& color) {
  auto c = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  return Rgb{c(color.redComponent()), c(color.greenComponent()), c(color.blueComponent())};
}

// Escapes text of a font name or the body; `ascii` is appended as is.
void appendEscaped(std::string& out, std::u16string_view text) {
  for (char16_t c : text) {
    switch (c) {
      case u'\\': out += "\\\\"; break;
      case u'{': out += "\\{"; break;
      case u'}': out += "\\}"; break;
      case u'\t': out += "\\tab "; break;
      case u'\n':
      case u'\r':
      case 0x2029: out += "\\par\n"; break;
      case 0x2028: out += "\\line "; break;
      case 0x00A0: out += "\\~"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
        }
    }
  }
}

std::u16string widen(const std::string& ascii) {
  return ns::AttributedString(ascii).utf16();
}

std::string hex(const ns::Data& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2 + data.size() / 64);
  for (size_t i = 0; i < data.size(); ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
    // Breaks the line after every 64 bytes, that is 128 digits; readers ignore line breaks within
    // picture data.
    if (i % 64 == 63) out += '\n';
  }
  return out;
}

std::string paragraphControls(const ParagraphStyle& style) {
  // \pard resets the paragraph to its defaults, which is why natural alignment and zero distances
  // can be left out below.
  std::string out = "\\pard";
  switch (style.alignment()) {
    case TextAlignment::Left: out += "\\ql"; break;
    case TextAlignment::Center: out += "\\qc"; break;
    case TextAlignment::Right: out += "\\qr"; break;
    case TextAlignment::Justified: out += "\\qj"; break;
    case TextAlignment::Natural: break;
  }
  auto add = [&](const char* word, double points) {
    if (long t = twips(points)) out += std::string("\\") + word + std::to_string(t);
  };
  add("li", style.headIndent());
  // \fi is relative to \li: a head indent of 20 with a first line at 0 gives \li400\fi-400, a
  // hanging indent.
  add("fi", style.firstLineHeadIndent() - style.headIndent());
  // Only a negative tail indent, measured back from the right margin, has a counterpart in \ri,
  // with the sign turned.
  if (style.tailIndent() < 0) add("ri", -style.tailIndent());
  add("sb", style.paragraphSpacingBefore());
  add("sa", style.paragraphSpacing());
  add("slleading", style.lineSpacing());
  return out;
}

bool isParagraphEnd(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

}  // namespace

std::string RTFWriter::attachmentName(const TextAttachment& attachment) {
  std::string name;
  for (char c : attachment.preferredFilename())  // the name stands in RTF text
    name += (c == '\\' || c == '{' || c == '}' || c == ';' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  // TXT.rtf is the name of the document itself inside an RTFD package, so an attachment must not
  // take it.
  if (name.empty() || name == "TXT.rtf") name = "Attachment" + name;
  std::string stem = name, extension;
  // The number goes before the extension: a second "a.png" becomes "a 2.png". A dot at the very
  // start does not count as one, so ".png" becomes ".png 2".
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (int n = 2; usedNames_.contains(name); ++n) name = stem + " " + std::to_string(n) + extension;
  usedNames_.insert(name);
  return name;
}

std::string RTFWriter::write(const ns::AttributedString& text, ns::Range range) {
  // Names are unique within one document only, so both collections start afresh on each call.
  attachments_.clear();
  usedNames_.clear();
  // A part is copied out; the whole text, often long, is written as it is.
  std::optional<ns::AttributedString> copied;
  if (range.location != 0 || range.length != text.length()) copied = text.attributedSubstring(range);
  const ns::AttributedString& part = copied ? *copied : text;
  const std::u16string& chars = part.utf16();

  // Tables first: every family and colour the runs use.
  std::vector<std::string> fonts;
  std::vector<Rgb> colors;
  // Returns the family's index, adding it on first use. The second pass therefore finds the
  // indexes of the first, and the first run's font is entry 0, the one \deff0 names.
  auto fontIndex = [&](const std::string& family) {
    for (size_t i = 0; i < fonts.size(); ++i)
      if (fonts[i] == family) return i;
    fonts.push_back(family);
    return fonts.size() - 1;
  };
  // Indexes start at 1, because the lone ";" after \colortbl takes entry 0 for the automatic
  // colour.
  auto colorIndex = [&](const Rgb& rgb) {
    for (size_t i = 0; i < colors.size(); ++i)
      if (colors[i] == rgb) return i + 1;
    colors.push_back(rgb);
    return colors.size();
  };
  auto formatOf = [&](const ns::TextAttributes& attributes) {
    CharFormat format;
    auto font = attributes.contains(ns::kFontAttributeName)
                    ? attributes.at(ns::kFontAttributeName).as<Font>()
                    : nullptr;
    format.font = fontIndex(font ? font->familyName() : kDefaultDocumentFontFamily);
    // Sizes round to the nearest half point: 13.3 points become 27.
    format.halfPoints = std::lround((font ? font->pointSize() : kDefaultSize) * 2);
    format.bold = font && font->isBold();
    format.italic = font && font->isItalic();
    if (auto it = attributes.find(ns::kUnderlineStyleAttributeName); it != attributes.end())
      format.underline = static_cast<int>(it->second.integerValue());
    if (auto it = attributes.find(ns::kStrikethroughStyleAttributeName); it != attributes.end())
      format.strike = it->second.integerValue() != 0;
    if (auto it = attributes.find(ns::kForegroundColorAttributeName); it != attributes.end())
      if (auto color = it->second.as<Color>()) format.color = colorIndex(rgbOf(*color));
    return format;
  };
  part.enumerateAttributes(ns::Range{0, part.length()}, 0,
                           [&](const ns::TextAttributes& attributes, ns::Range, bool*) {
                             // Called only for its side effect of filling the tables; the format
                             // is thrown away.
                             formatOf(attributes);
                           });
  // Empty text has no runs, yet \deff0 still needs a font to refer to.
  if (fonts.empty()) fonts.push_back(kDefaultDocumentFontFamily);

  std::string out;
  out.reserve(chars.size() + chars.size() / 8 + 256);  // ASCII text and its line breaks, not grown
  out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
  for (size_t i = 0; i < fonts.size(); ++i) {
    out += "\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
    appendEscaped(out, widen(fonts[i]));
    out += ";";
  }
  out += "}\n{\\colortbl;";
  for (const Rgb& c : colors)
    out += "\\red" + std::to_string(c.r) + "\\green" + std::to_string(c.g) + "\\blue" +
           std::to_string(c.b) + ";";
  out += "}\n";

  CharFormat current;  // the reader's defaults: \f0 (\deff0), \fs24, all off
  // Absent until the first \pard is written, so the first paragraph states its style even when it
  // is the default one.
  std::optional<ParagraphStyle> paragraph;
  bool paragraphStart = true;
  auto emitText = [&](std::u16string_view slice,
                      const std::shared_ptr<const TextAttachment>& attachment) {
    if (!attachment) return appendEscaped(out, slice);
    size_t from = 0;
    // Runs one step past the end so that the text after the last attachment character is written
    // too.
    for (size_t i = 0; i <= slice.size(); ++i) {
      if (i < slice.size() && slice[i] != ns::kAttachmentCharacter) continue;
      appendEscaped(out, slice.substr(from, i - from));
      from = i + 1;
      if (i == slice.size()) break;
      auto size = attachment->imageSize();
      int w = size ? size->first : 0, h = size ? size->second : 0;
      if (mode_ == Attachments::PackageFiles) {
        std::string name = attachmentName(*attachment);
        attachments_.emplace_back(name, attachment);
        out += "{{\\NeXTGraphic " + name + " \\width" + std::to_string(w * 20) + " \\height" +
               std::to_string(h * 20) + "}\\uc0\\u65532 }";
      } else if (attachment->fileType() == kPNGFileType || attachment->fileType() == kJPEGFileType) {
        out += std::string("{\\pict") +
               (attachment->fileType() == kPNGFileType ? "\\pngblip" : "\\jpegblip") + "\\picw" +
               std::to_string(w) + "\\pich" + std::to_string(h) + "\\picwgoal" +
               std::to_string(w * 20) + "\\pichgoal" + std::to_string(h * 20) + "\n" +
               hex(attachment->contents()) + "}";
      }
      // Other attachments have no inline form in RTF: they are left out.
    }
  };
  part.enumerateAttributes(ns::Range{0, part.length()}, 0, [&](const ns::TextAttributes& attributes,
                                                               ns::Range run, bool*) {
    CharFormat format = formatOf(attributes);
    std::shared_ptr<const ParagraphStyle> style;
    if (auto it = attributes.find(ns::kParagraphStyleAttributeName); it != attributes.end())
      style = it->second.as<ParagraphStyle>();
    std::shared_ptr<const TextAttachment> attachment;
    if (auto it = attributes.find(ns::kAttachmentAttributeName); it != attributes.end())
      attachment = it->second.as<TextAttachment>();

    // Each turn writes up to and including one paragraph end: a run "ab\ncd" goes out as "ab\n"
    // and "cd", so the style can change between them.
    for (size_t i = run.location; i < run.end();) {
      if (paragraphStart) {  // a paragraph's style is the one at its first character
        ParagraphStyle wanted = style ? *style : ParagraphStyle();
        // Paragraph formatting carries over \par in RTF, so a paragraph styled like the one before
        // needs no controls.
        if (!paragraph || !paragraph->isEqual(wanted)) {
          out += paragraphControls(wanted) + "\n";
          paragraph = wanted;
        }
        paragraphStart = false;
      }
      std::string words;
      if (format.font != current.font) words += "\\f" + std::to_string(format.font);
      if (format.halfPoints != current.halfPoints) words += "\\fs" + std::to_string(format.halfPoints);
      if (format.bold != current.bold) words += format.bold ? "\\b" : "\\b0";
      if (format.italic != current.italic) words += format.italic ? "\\i" : "\\i0";
      if (format.underline != current.underline) {
        int kind = format.underline & 0xF;
        words += format.underline == 0 ? "\\ulnone" : kind == 9 ? "\\uldb" : kind == 2 ? "\\ulth" : "\\ul";
      }
      if (format.strike != current.strike) words += format.strike ? "\\strike" : "\\strike0";
      if (format.color != current.color) words += "\\cf" + std::to_string(format.color);
      // The space ends the last control word. Without it, \fs24 before the text "5" would read as
      // \fs245.
      if (!words.empty()) out += words + " ";
      current = format;

      size_t j = i;
      while (j < run.end() && !isParagraphEnd(chars[j])) ++j;
      if (j < run.end()) {
        ++j;
        // Outlives the run: when a run ends with the terminator, the next run opens the new
        // paragraph.
        paragraphStart = true;
      }
      emitText(std::u16string_view(chars.data() + i, j - i), attachment);
      i = j;
    }
  });
  out += "}";
  return out;
}

}  // namespace ui
