/*
 * Keeps text as UTF-16 units beside an ordered list of runs, each a length and a shared, constant
 * attribute map; the lengths add up to the text's size. Most edits split the runs at the edges of
 * their range, change or replace whole runs between the cuts, then call normalize to merge equal
 * neighbours again. Maps are shared between runs and between strings, so a change builds a new map
 * and swaps the pointer, and TextAttributesPool lets equal results share one map. Positions are
 * found by walking the runs from the start, so a lookup costs more the further in it lies.
 */
#include "Platform/Foundation/AttributedString.h"

#include <algorithm>
#include <unordered_map>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/StringUtf16.h"

namespace ns {

namespace {

[[noreturn]] void throwRange(const std::string& what) {
  throw Exception(kRangeException, what);
}

// Attributes that may stand for each other in any run. Equal attachments
// may still carry different file names, so only the same one is shared.
bool interchangeable(const TextAttributes& a, const TextAttributes& b) {
  // With equal sizes checked first, one end test serves both iterators. Walking in step relies on
  // both maps keeping their names in the same order.
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || !(i->second == j->second)) return false;
    if (i->first == kAttachmentAttributeName && i->second.object() != j->second.object()) return false;
  }
  return true;
}

// Looser than interchangeable: two attachments that are equal but separate objects count as the
// same here. The pointer test spares comparing the maps when runs share one.
bool sameAttributes(const SharedTextAttributes& a, const SharedTextAttributes& b) {
  return a == b || *a == *b;
}

// One empty map for all runs without attributes, so that a run's pointer can be followed without a
// null check.
const SharedTextAttributes& noAttributes() {
  static const SharedTextAttributes none = std::make_shared<const TextAttributes>();
  return none;
}

}  // namespace

// Gives back a remembered map that can stand for this one, or remembers this one. The list is kept
// with the latest used first, so a full list drops the one unused for longest. Forgetting a map
// only costs sharing; runs that hold it keep it alive.
SharedTextAttributes TextAttributesPool::intern(TextAttributes attributes) {
  for (size_t i = 0; i < recent_.size(); ++i) {
    if (!interchangeable(*recent_[i], attributes)) continue;
    // Moves entry i to the front and shifts those before it by one: A, B, C with i = 2 becomes C,
    // A, B.
    std::rotate(recent_.begin(), recent_.begin() + static_cast<ptrdiff_t>(i),
                recent_.begin() + static_cast<ptrdiff_t>(i) + 1);
    return recent_.front();
  }
  if (recent_.size() == kRemembered) recent_.pop_back();
  recent_.insert(recent_.begin(), std::make_shared<const TextAttributes>(std::move(attributes)));
  return recent_.front();
}

// Same search for a map that is already shared. The pointer test comes first because it is cheap,
// and on a miss the given map itself is remembered, without a copy. It must not be null, as the
// comparison follows it.
SharedTextAttributes TextAttributesPool::intern(const SharedTextAttributes& attributes) {
  for (size_t i = 0; i < recent_.size(); ++i) {
    if (recent_[i] != attributes && !interchangeable(*recent_[i], *attributes)) continue;
    std::rotate(recent_.begin(), recent_.begin() + static_cast<ptrdiff_t>(i),
                recent_.begin() + static_cast<ptrdiff_t>(i) + 1);
    return recent_.front();
  }
  if (recent_.size() == kRemembered) recent_.pop_back();
  recent_.insert(recent_.begin(), attributes);
  return attributes;
}

namespace {

// Room for `needed` items in all, with a sixteenth more, never twice as
// many: a long note's text and runs are megabytes, and a word typed into
// it should not double them. Still a constant cost per item added, spread
// over the edits.
template <class Container>
void reserveRoom(Container& items, size_t needed) {
  // For 1600 items this asks for 1600 + 100 + 16 = 1716. Nothing happens while the capacity still
  // suffices, so calling it before each insertion is cheap.
  if (needed > items.capacity()) items.reserve(needed + needed / 16 + 16);
}

}  // namespace

// Characters and the run list are copied, but the attribute maps stay shared with `other`. Room is
// reserved before assigning so that the first edit of the copy need not reallocate at once. The
// editing depth is copied too.
AttributedString::AttributedString(const AttributedString& other) : editing_(other.editing_) {
  reserveRoom(text_, other.text_.size());
  text_.assign(other.text_);
  reserveRoom(runs_, other.runs_.size());
  runs_.assign(other.runs_.begin(), other.runs_.end());
}

AttributedString& AttributedString::operator=(const AttributedString& other) {
  // The copy is finished before this string is touched, so a failed allocation leaves it as it
  // was. The temporary must go to a move assignment; without one this line would call itself
  // without end.
  if (this != &other) *this = AttributedString(other);
  return *this;
}

AttributedString::AttributedString(std::string_view utf8, const TextAttributes& attributes)
    : AttributedString(toUtf16(utf8), attributes) {}

AttributedString::AttributedString(std::u16string text, const TextAttributes& attributes)
    : text_(std::move(text)) {
  // Empty text gets no run at all, so the attributes given with it are not kept.
  if (!text_.empty()) runs_.push_back(SharedRun{text_.size(), std::make_shared<const TextAttributes>(attributes)});
}

// Nil values are taken out before pooling, so that maps which differ only in nils end up shared,
// and withSharedRuns then finds nothing to clean.
AttributedString AttributedString::withRuns(std::u16string text, std::vector<Run> runs) {
  std::vector<SharedRun> shared;
  shared.reserve(runs.size());
  TextAttributesPool pool;
  for (Run& run : runs) {
    for (auto it = run.attributes.begin(); it != run.attributes.end();)
      it = it->second.isNil() ? run.attributes.erase(it) : std::next(it);
    shared.push_back(SharedRun{run.length, pool.intern(std::move(run.attributes))});
  }
  runs = {};
  return withSharedRuns(std::move(text), std::move(shared));
}

// Takes runs from outside and establishes what the other methods rely on: lengths that add up
// exactly, no null maps, no nil values, no empty runs and no equal neighbours. For a text of 5
// units, runs of 3 and 3 fail in the loop because 3 > 5 - 3, and runs of 3 and 1 fail at the final
// check.
AttributedString AttributedString::withSharedRuns(std::u16string text, std::vector<SharedRun> runs) {
  size_t total = 0;
  for (SharedRun& run : runs) {
    // Lengths whose sum wraps around must not pass for the text's length.
    if (run.length > text.size() - total) {
      throw Exception(kInvalidArgumentException, "withRuns: run lengths exceed the text's " +
                                                     std::to_string(text.size()) + " units");
    }
    total += run.length;
    if (!run.attributes) {
      run.attributes = noAttributes();
      continue;
    }
    // A map is copied only when it really holds a nil; otherwise the run keeps sharing the one it
    // came with.
    bool hasNil = false;
    for (const auto& entry : *run.attributes) hasNil = hasNil || entry.second.isNil();
    if (!hasNil) continue;
    TextAttributes clean;
    for (const auto& [name, value] : *run.attributes)
      if (!value.isNil()) clean.emplace(name, value);
    run.attributes = std::make_shared<const TextAttributes>(std::move(clean));
  }
  if (total != text.size())
    throw Exception(kInvalidArgumentException, "withRuns: run lengths add up to " +
                                                   std::to_string(total) + ", the text has " +
                                                   std::to_string(text.size()));
  AttributedString out;
  out.text_ = std::move(text);
  out.runs_ = std::move(runs);
  out.normalize();
  return out;
}

std::string AttributedString::string() const { return toUtf8(text_); }

// The length itself is not a valid index, so an empty text has none.
void AttributedString::checkIndex(size_t index) const {
  if (index >= text_.size())
    throwRange("Index " + std::to_string(index) + " out of bounds; string length " +
               std::to_string(text_.size()));
}

void AttributedString::checkRange(Range range) const {
  // Compares by subtraction, since location + length could wrap around. With 10 units, {4, 6} and
  // the empty {10, 0} pass, while {4, 7} throws.
  if (range.location > text_.size() || range.length > text_.size() - range.location)
    throwRange("Range {" + std::to_string(range.location) + ", " + std::to_string(range.length) +
               "} out of bounds; string length " + std::to_string(text_.size()));
}

// The effective range is the stored run alone, over which every attribute is constant. The range
// for a single name can be longer; see attributeAtIndex.
TextAttributes AttributedString::attributesAtIndex(size_t index, Range* effectiveRange) const {
  checkIndex(index);
  size_t start = 0;
  for (const SharedRun& run : runs_) {
    if (index < start + run.length) {
      if (effectiveRange) *effectiveRange = Range{start, run.length};
      return *run.attributes;
    }
    start += run.length;
  }
  return {};
}

AttributeValue AttributedString::attributeAtIndex(std::string_view name, size_t index,
                                                  Range* effectiveRange) const {
  return attributeAtIndex(name, index, effectiveRange, Range{0, text_.size()});
}

// A missing attribute reads as nil, and the effective range then covers the stretch without it. An
// index outside rangeLimit is not rejected; the range reported for it can be empty.
AttributeValue AttributedString::attributeAtIndex(std::string_view name, size_t index,
                                                  Range* effectiveRange, Range rangeLimit) const {
  checkIndex(index);
  checkRange(rangeLimit);
  AttributeValue value;
  size_t start = 0;
  for (const SharedRun& run : runs_) {
    if (index < start + run.length) {
      if (auto it = run.attributes->find(name); it != run.attributes->end()) value = it->second;
      break;
    }
    start += run.length;
  }
  if (effectiveRange) *effectiveRange = attributeRange(name, index, value, rangeLimit);
  return value;
}

// Widens over runs that differ in other attributes but agree in this one. With runs of 3, 4 and 5
// units, the first two agreeing, index 4 and limit {1, 8}: the search starts at the second run,
// widens to units 0 to 7, and clipping gives {1, 6}. The index must already be checked, because
// the run found is read without a test.
Range AttributedString::attributeRange(std::string_view name, size_t index,
                                       const AttributeValue& value, Range limit) const {
  auto valueOf = [&](const SharedRun& run) {
    auto it = run.attributes->find(name);
    return it == run.attributes->end() ? AttributeValue() : it->second;
  };
  // Find the run holding index, then widen over neighbours with an equal value.
  size_t runIndex = 0, runStart = 0;
  while (runIndex < runs_.size() && index >= runStart + runs_[runIndex].length) {
    runStart += runs_[runIndex].length;
    ++runIndex;
  }
  size_t first = runIndex, firstStart = runStart;
  // Testing the limit as well as the value stops the walk once the limit is covered, instead of
  // going on to the end of a long equal stretch.
  while (first > 0 && firstStart > limit.location && valueOf(runs_[first - 1]) == value) {
    --first;
    firstStart -= runs_[first].length;
  }
  size_t last = runIndex, lastEnd = runStart + runs_[runIndex].length;
  while (last + 1 < runs_.size() && lastEnd < limit.end() && valueOf(runs_[last + 1]) == value) {
    ++last;
    lastEnd += runs_[last].length;
  }
  size_t from = std::max(firstStart, limit.location);
  size_t to = std::min(lastEnd, limit.end());
  return Range{from, to > from ? to - from : 0};
}

// Stretches without the attribute are handed over too, with a nil value. Neighbouring runs that
// agree in this attribute come as one piece, clipped to the range.
void AttributedString::enumerateAttribute(std::string_view name, Range range, uint32_t options,
                                          const AttributeBlock& block) const {
  checkRange(range);
  bool stop = false;
  if (options & kEnumerationReverse) {
    size_t end = range.end();
    // `end` is exclusive, so the run is looked up at end - 1, and the loop test keeps that from
    // going below zero. Limiting the lookup to what remains keeps pieces from overlapping.
    while (!stop && end > range.location && end <= text_.size()) {
      Range run;
      AttributeValue value = attributeAtIndex(name, end - 1, &run, Range{range.location, end - range.location});
      block(value, run, &stop);
      end = run.location;
    }
    return;
  }
  // Each run is looked up afresh after the block ran, so the block may change
  // attributes inside the run it was handed.
  size_t at = range.location;
  while (!stop && at < range.end() && at < text_.size()) {
    Range run;
    // The limit starts at `at`, so the piece starts there as well and holds at least one unit;
    // that is what moves the loop forward.
    AttributeValue value = attributeAtIndex(name, at, &run, Range{at, range.end() - at});
    block(value, run, &stop);
    at = run.end();
  }
}

// Gives one piece for each stored run the range touches. Unlike enumerateAttribute, it carries run
// numbers and positions across the calls, so a block that changes this string's runs would make
// them stale.
void AttributedString::enumerateAttributes(Range range, uint32_t options,
                                           const AttributesBlock& block) const {
  checkRange(range);
  // The runs are handed over in place: a copy of a long text's attributes
  // would cost as much memory as the text holds.
  bool stop = false;
  auto visit = [&](size_t i, size_t start) {
    // A run outside the range has an empty intersection and is passed over without calling the
    // block.
    Range piece = intersection(Range{start, runs_[i].length}, range);
    if (piece.length > 0) block(*runs_[i].attributes, piece, &stop);
  };
  if (options & kEnumerationReverse) {
    size_t end = text_.size();
    // The index is lowered inside the test, so the body sees the run that ends at `end`, and an
    // empty list never enters it. Runs behind the range are walked but not reported.
    for (size_t i = runs_.size(); i-- > 0 && !stop && end > range.location;) {
      end -= runs_[i].length;
      visit(i, end);
    }
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < runs_.size() && !stop && start < range.end(); ++i) {
    visit(i, start);
    start += runs_[i].length;
  }
}

AttributedString AttributedString::attributedSubstring(Range range) const {
  checkRange(range);
  AttributedString out;
  if (range.length == 0) return out;  // what typing replaces: nothing to walk the runs for
  out.text_ = text_.substr(range.location, range.length);
  size_t start = 0;
  for (const SharedRun& run : runs_) {
    Range piece = intersection(Range{start, run.length}, range);
    // The piece shares the run's map. Clipping puts no new neighbours together, so the result
    // needs no merging.
    if (piece.length > 0) out.runs_.push_back(SharedRun{piece.length, run.attributes});
    start += run.length;
  }
  return out;
}

// An index at or past the end gives the last run. There must be at least one run, or the final
// subtraction would wrap around.
size_t AttributedString::runIndex(size_t index) const {
  size_t start = 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (index < start + runs_[i].length) return i;
    start += runs_[i].length;
  }
  return runs_.size() - 1;
}

// Makes a run begin at `index` and returns its number, cutting a run in two if needed. With runs
// of 4 and 6, split(7) leaves 4, 3 and 3 and returns 2. At an existing border nothing is cut, and
// at the text's end the number of runs comes back. Both halves share one map, so until normalize
// runs there are equal neighbours.
size_t AttributedString::split(size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (index == start) return i;
    if (index < start + runs_[i].length) {
      SharedRun tail{start + runs_[i].length - index, runs_[i].attributes};
      runs_[i].length = index - start;
      reserveRoom(runs_, runs_.size() + 1);
      runs_.insert(runs_.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(tail));
      return i + 1;
    }
    start += runs_[i].length;
  }
  return runs_.size();
}

void AttributedString::normalize(size_t from, size_t to) {
  // Only the changed stretch and its neighbours: edits stay cheap in long
  // texts. Merged in place, so that a long text is never held twice.
  from = from > 0 ? from - 1 : 0;
  to = to < runs_.size() ? to + 1 : runs_.size();
  // Nothing to merge, as in an empty text.
  if (from >= to) return;
  size_t kept = from;  // runs_[from, kept) are the merged ones
  // Runs of 2 and 3 with attributes A, then 1 with B: the first stays, the second adds its length
  // to make 5, and B moves into slot 1. When runs merge, the map of the earlier one is kept. The
  // test against i avoids moving a run onto itself.
  for (size_t i = from; i < to; ++i) {
    SharedRun& run = runs_[i];
    if (run.length == 0) continue;
    if (kept > from && sameAttributes(runs_[kept - 1].attributes, run.attributes))
      runs_[kept - 1].length += run.length;
    else if (kept++ != i)
      runs_[kept - 1] = std::move(run);
  }
  // Only the slots left over behind the merged runs go; the runs after the stretch close up.
  runs_.erase(runs_.begin() + static_cast<ptrdiff_t>(kept), runs_.begin() + static_cast<ptrdiff_t>(to));
}

// Applies `change` once to each distinct map in the range, not once per run, so its result must
// depend only on the attributes it is handed. An empty range returns without calling it.
void AttributedString::modify(Range range, const std::function<void(TextAttributes&)>& change) {
  checkRange(range);
  if (range.length == 0) return;
  // The start is split first: the second cut lies behind it and cannot shift `first`, whereas the
  // other order could leave `last` one too low.
  size_t first = split(range.location);
  size_t last = split(range.end());
  // Runs that shared attributes share the changed ones too. The old ones
  // are kept until the end, so that no address is reused meanwhile.
  std::unordered_map<const TextAttributes*, std::pair<SharedTextAttributes, SharedTextAttributes>> changed;
  TextAttributesPool pool;
  for (size_t i = first; i < last; ++i) {
    SharedTextAttributes& attributes = runs_[i].attributes;
    auto [it, added] = changed.try_emplace(attributes.get());
    if (added) {
      // Changed as a private copy, because other runs outside the range, or other strings, may
      // hold the same map.
      TextAttributes copy = *attributes;
      change(copy);
      it->second = {attributes, pool.intern(std::move(copy))};
    }
    attributes = it->second.second;
  }
  normalize(first, last);
}

void AttributedString::replaceCharacters(Range range, std::string_view utf8) {
  // The converted text is a temporary that lives until this call ends, which is long enough for
  // the view of it.
  replaceCharacters(range, std::u16string_view(toUtf16(utf8)));
}

// Plain text takes its attributes from its surroundings: the first replaced character, or for an
// insertion the character before it, or at the very start the one after. In a text of 4 units,
// replacing {2, 1} uses unit 2, inserting at 2 uses unit 1, and inserting at 0 uses unit 0. An
// empty string has nothing to inherit from.
void AttributedString::replaceCharacters(Range range, std::u16string_view text) {
  checkRange(range);
  AttributedString piece;
  piece.text_ = std::u16string(text);
  if (!text.empty()) {
    SharedTextAttributes inherited = noAttributes();
    if (!text_.empty()) {
      size_t from = range.length > 0 ? range.location
                    : range.location > 0 ? range.location - 1
                    : range.location < text_.size() ? range.location
                                                    : text_.size() - 1;
      inherited = runs_[runIndex(from)].attributes;
    }
    // Reached only for text that is not empty; otherwise the piece has no runs and the call below
    // is a plain deletion.
    piece.runs_.push_back(SharedRun{text.size(), std::move(inherited)});
  }
  replaceCharacters(range, piece);
}

// Tries to insert without adding or moving runs, and returns false with nothing changed when that
// cannot be done. It needs added text of exactly one run whose attributes equal those of the run
// it lands in or touches. The caller must have checked the index, or the search would pass the
// last run.
bool AttributedString::lengthenRunAt(size_t index, const AttributedString& text) {
  if (text.runs_.size() != 1 || runs_.empty()) return false;
  const SharedTextAttributes& attributes = text.runs_[0].attributes;
  // The run the character before `index` is in, and where it ends.
  size_t left = 0, end = runs_[0].length;
  while (index > 0 && end < index) end += runs_[++left].length;
  size_t right = left;  // the run from `index` on
  // On a border either side may fit. With runs A of 3 and B of 5, index 3: text with A lengthens
  // the first run, text with B goes on to the second, and anything else fails here or just below.
  if (index > 0 && index == end) {
    // Merging keeps the run before's attributes.
    if (sameAttributes(runs_[left].attributes, attributes)) right = runs_.size();
    else if (++right == runs_.size()) return false;
  }
  if (index == 0 || right > left) {
    if (right < runs_.size()) {
      // At its start: the run merges into the added one, whose attributes stay.
      if (!sameAttributes(runs_[right].attributes, attributes)) return false;
      // Equal maps can still hold different attachment objects. Taking the added one's map gives
      // what normalize would, where the earlier of two merged runs wins.
      runs_[right].attributes = attributes;
      left = right;
    }
  } else if (!sameAttributes(runs_[left].attributes, attributes)) {
    return false;  // inside a run of other attributes: it splits
  }
  std::u16string characters = text.text_;  // `text` may be *this
  reserveRoom(text_, text_.size() + characters.size());
  text_.insert(index, characters);
  runs_[left].length += characters.size();
  return true;
}

void AttributedString::replaceCharacters(Range range, const AttributedString& text) {
  checkRange(range);
  // Typed characters that only lengthen a run leave the runs after it
  // where they are: a long note's millions of runs are not moved for a
  // letter.
  if (range.length == 0 && lengthenRunAt(range.location, text)) return;
  // Copy first: `text` may be *this.
  std::vector<SharedRun> inserted = text.runs_;
  std::u16string characters = text.text_;
  // Runs A 4 and B 6, with {2, 4} replaced by C 3: the cuts give A 2, A 2, B 2, B 4, with first =
  // 1 and last = 3. The middle two go, C comes in, and A 2, C 3, B 4 add up to 9 = 10 - 4 + 3.
  size_t first = split(range.location);
  size_t last = split(range.end());
  runs_.erase(runs_.begin() + static_cast<ptrdiff_t>(first),
              runs_.begin() + static_cast<ptrdiff_t>(last));
  reserveRoom(runs_, runs_.size() + inserted.size());
  runs_.insert(runs_.begin() + static_cast<ptrdiff_t>(first), inserted.begin(), inserted.end());
  reserveRoom(text_, text_.size() - range.length + characters.size());
  text_.replace(range.location, range.length, characters);
  // After a deletion this stretch is empty, but normalize also looks at the neighbours, so the two
  // runs that now meet are still merged.
  normalize(first, first + inserted.size());
}

// Replaces whatever attributes the range had; an empty map clears them. Nil values are left out
// rather than stored, as elsewhere a missing name already reads as nil.
void AttributedString::setAttributes(const TextAttributes& attributes, Range range) {
  TextAttributes clean;
  for (const auto& [name, value] : attributes)
    if (!value.isNil()) clean.emplace(name, value);
  checkRange(range);
  if (range.length == 0) return;
  auto shared = std::make_shared<const TextAttributes>(std::move(clean));
  size_t first = split(range.location);
  size_t last = split(range.end());
  // All these runs now hold the same pointer, so normalize joins them into one without comparing
  // maps.
  for (size_t i = first; i < last; ++i) runs_[i].attributes = shared;
  normalize(first, last);
}

void AttributedString::addAttribute(const std::string& name, const AttributeValue& value,
                                    Range range) {
  // Nil is refused here, before the range is even checked; removeAttribute is the way to take a
  // value off.
  if (value.isNil())
    throw Exception(kInvalidArgumentException, "addAttribute: nil value for " + name);
  modify(range, [&](TextAttributes& current) { current[name] = value; });
}

// Adds to what is there and overwrites equal names. A nil value is skipped and leaves any current
// value of that name alone.
void AttributedString::addAttributes(const TextAttributes& attributes, Range range) {
  modify(range, [&](TextAttributes& current) {
    for (const auto& [name, value] : attributes)
      if (!value.isNil()) current[name] = value;
  });
}

void AttributedString::removeAttribute(std::string_view name, Range range) {
  modify(range, [&](TextAttributes& current) {
    if (auto it = current.find(name); it != current.end()) current.erase(it);
  });
}

// Works over the whole text and asks `change` once per distinct map, passing nil where the
// attribute is missing; a nil answer removes it.
void AttributedString::changeAttribute(const std::string& name, const AttributeChange& change) {
  // The old attributes are kept until the end, so that no address is reused meanwhile.
  std::unordered_map<const TextAttributes*, std::pair<SharedTextAttributes, SharedTextAttributes>> changed;
  TextAttributesPool pool;
  for (SharedRun& run : runs_) {
    auto [it, added] = changed.try_emplace(run.attributes.get());
    if (added) {
      auto found = run.attributes->find(name);
      AttributeValue current = found == run.attributes->end() ? AttributeValue() : found->second;
      AttributeValue value = change(current);
      SharedTextAttributes result = run.attributes;
      // An answer equal to the current value keeps the old map and so its sharing, even when the
      // answer is a different object.
      if (!(value == current)) {
        TextAttributes copy = *run.attributes;
        if (value.isNil()) copy.erase(name);
        else copy[name] = std::move(value);
        result = pool.intern(std::move(copy));
      }
      it->second = {run.attributes, std::move(result)};
    }
    run.attributes = it->second.second;
  }
  normalize();
}

void AttributedString::endEditing() {
  // Tested before counting down, so an unmatched call throws and leaves the depth at zero.
  if (editing_ == 0)
    throw Exception(kInternalInconsistencyException, "endEditing without beginEditing");
  --editing_;
}

// Comparing run by run is enough because runs are kept merged: equal texts with equal attributes
// have the same borders. The editing depth plays no part.
bool AttributedString::operator==(const AttributedString& other) const {
  if (text_ != other.text_ || runs_.size() != other.runs_.size()) return false;
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (runs_[i].length != other.runs_[i].length || !sameAttributes(runs_[i].attributes, other.runs_[i].attributes))
      return false;
  }
  return true;
}

bool equalAttributesBut(const TextAttributes& a, const TextAttributes& b, std::string_view name) {
  auto i = a.begin(), j = b.begin();
  for (;;) {
    // Steps over `name` on either side before each comparison, so it may be missing from one map
    // or differ between them. With {colour, font} against {colour, font, link} and `link` ignored,
    // two pairs match, the third entry is skipped, and both sides are at their end.
    if (i != a.end() && i->first == name) ++i;
    if (j != b.end() && j->first == name) ++j;
    if (i == a.end() || j == b.end()) return i == a.end() && j == b.end();
    if (i->first != j->first || !(i->second == j->second)) return false;
    ++i, ++j;
  }
}

namespace {

// The runs from `i` on that differ only in `name` from run `i`: their
// length, and the run after them.
size_t mergedRunsBut(const std::vector<AttributedString::SharedRun>& runs, size_t i, std::string_view name,
                     size_t* length) {
  const SharedTextAttributes& first = runs[i].attributes;
  *length = runs[i].length;
  for (++i; i < runs.size(); ++i) {
    const SharedTextAttributes& attributes = runs[i].attributes;
    // Each run is compared with the first of the group; the pointer test settles runs that share
    // its map.
    if (attributes != first && !equalAttributesBut(*first, *attributes, name)) break;
    *length += runs[i].length;
  }
  return i;
}

}  // namespace

// The ignored attribute may cut the runs differently, so groups are compared instead of single
// runs: 3 and 4 units that differ only in `name` match a single run of 7 on the other side.
bool AttributedString::equalsIgnoringAttribute(const AttributedString& other, std::string_view name) const {
  if (text_ != other.text_) return false;
  size_t i = 0, j = 0;
  while (i < runs_.size() && j < other.runs_.size()) {
    size_t mine = 0, theirs = 0;
    size_t nextMine = mergedRunsBut(runs_, i, name, &mine);
    size_t nextTheirs = mergedRunsBut(other.runs_, j, name, &theirs);
    // Both groups reach as far as they can, so different lengths mean some other attribute changes
    // at a different place.
    if (mine != theirs || !equalAttributesBut(*runs_[i].attributes, *other.runs_[j].attributes, name)) return false;
    i = nextMine;
    j = nextTheirs;
  }
  return i == runs_.size() && j == other.runs_.size();
}

// Writes each run's characters followed by its attributes in braces, one to a line; a run "ab"
// without attributes gives "ab{}", and an empty text gives an empty string.
std::string AttributedString::description() const {
  std::string out;
  size_t start = 0;
  for (const SharedRun& run : runs_) {
    out += toUtf8(std::u16string_view(text_).substr(start, run.length));
    out += "{";
    for (const auto& [name, value] : *run.attributes)
      out += "\n    " + name + " = " + value.description() + ";";
    out += run.attributes->empty() ? "}" : "\n}";
    start += run.length;
  }
  return out;
}

}  // namespace ns
