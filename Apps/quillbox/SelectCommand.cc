#include "Apps/quillbox/SelectCommand.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "Notes/NTTextView.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Responder.h"
#include "Platform/UIKit/TextSelection.h"

namespace quillbox {

namespace {

constexpr const char* kUsage =
    "usage: select TEXT, select FROM TO or select all (characters FROM to TO, counted from 1: select 3 8)";

// The note on screen: the one typed in, else the one shown.
NTTextView* openNote() {
  if (auto* typedIn = dynamic_cast<NTTextView*>(ui::currentFirstResponder())) return typedIn;
  return dynamic_cast<NTTextView*>(ui::Input::find("TextView"));
}

std::optional<size_t> count(const std::string& word) {
  if (word.empty() || word.size() > 12 || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(word);
}

// Where each of the first `wanted` characters (as a person sees them)
// starts, up to the text's end; the text's length after the last.
std::vector<size_t> characterStarts(const std::u16string& units, size_t wanted) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < units.size() && starts.size() < wanted;)
    starts.push_back(std::exchange(at, ns::rangeOfComposedCharacterSequenceAtIndex(units, at).end()));
  return starts;
}

// The characters before UTF-16 `index`.
size_t charactersBefore(const std::u16string& units, size_t index) {
  size_t n = 0;
  for (size_t at = 0; at < index && at < units.size(); ++n) at = ns::rangeOfComposedCharacterSequenceAtIndex(units, at).end();
  return n;
}

std::string plural(size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// What a selection holds, as an answer shows it: its first line, up to
// kShown characters, "..." where it goes on.
constexpr size_t kShown = 60;

std::string shownText(const std::u16string& units, ns::Range range) {
  // Never more than the first few hundred units are looked at.
  std::vector<size_t> starts = characterStarts(units.substr(range.location, std::min<size_t>(range.length, 16 * kShown)), kShown + 1);
  size_t end = starts.size() > kShown ? starts[kShown] : range.length;
  end = std::min(end, ns::findUnit(std::u16string_view(units).substr(range.location, end), u'\n'));
  std::string shown = ns::toUtf8(std::u16string_view(units).substr(range.location, end));
  return "\"" + shown + (end < range.length ? "..." : "") + "\"";
}

}  // namespace

Selection selectInNote(const HostCommand& c) {
  if (c.text.empty()) return {false, kUsage};
  NTTextView* note = openNote();
  if (!note) return {false, "no note is open: open one first (tap a note, or tap + for a new one)"};
  auto keep = note->shared_from_this();
  std::u16string units = note->attributedText().utf16();
  ns::Range range;
  auto from = c.args.size() == 2 && !c.quoted ? count(c.args[0]) : std::nullopt;
  auto to = c.args.size() == 2 && !c.quoted ? count(c.args[1]) : std::nullopt;
  if (from && to) {
    if (*from < 1 || *to < *from) return {false, kUsage};
    std::vector<size_t> starts = characterStarts(units, *to + 1);
    if (starts.size() < *to)
      return {false, "characters " + std::to_string(*from) + " to " + std::to_string(*to) +
                         " are out of bounds: the note has " + plural(starts.size(), "character")};
    size_t end = *to < starts.size() ? starts[*to] : units.size();
    range = ns::Range{starts[*from - 1], end - starts[*from - 1]};
  } else if (c.args.size() == 1 && c.args[0] == "all" && !c.quoted) {
    if (units.empty()) return {false, "the note is empty: there is nothing to select"};
    range = ns::Range{0, units.size()};
  } else {
    std::u16string wanted = ns::toUtf16(unescapeTyped(c.text));
    size_t at = units.find(wanted);
    if (at == std::u16string::npos) return {false, "\"" + c.text + "\" is not in the note"};
    range = ns::Range{at, wanted.size()};
  }
  // What acts on a selection acts on the note being typed in: one only
  // shown is tapped, as a person begins typing in it.
  if (!note->isFirstResponder()) {
    ui::Input::tapView(*note, note->touchPoint("TextView"));
    if (!note->isFirstResponder()) return {false, "the note does not take a selection now: tap its text first"};
  }
  ui::TextSelection::select(*note, range.location, range.end());
  note->scrollRangeToVisible(range);
  ui::Input::settle();
  range = note->selectedRange();
  size_t characters = charactersBefore(units, units.size());
  if (range.location == 0 && range.length == units.size()) return {true, "Selected all " + plural(characters, "character") + "."};
  size_t first = charactersBefore(units, range.location) + 1;
  size_t last = charactersBefore(units, range.end());
  return {true, "Selected " + shownText(units, range) + " (characters " + std::to_string(first) + " to " +
                    std::to_string(last) + " of " + std::to_string(characters) + ")."};
}

}  // namespace quillbox
