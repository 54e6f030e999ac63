/*
 * Serves notes from whole entries in memory or, when source_ is set, from parallel stamp and place
 * lists, fetching the text anew on each read.
 */
#include "Notes/NTBackupNotes.h"

#include <algorithm>

#include "Libraries/ErrorReport/ErrorReport.h"
#include "Platform/Runtime/ClassMembers.h"

void NTBackupNotes::push_back(Entry entry) { texts_.push_back(std::move(entry)); }

// The index is recorded before the stamp is appended, which keeps damagedStamps_ sorted for the
// binary search in stampDamaged.
void NTBackupNotes::addStored(ns::Date stamp, uint32_t place, bool stampDamaged) {
  if (stampDamaged) damagedStamps_.push_back(uint32_t(stamps_.size()));
  stamps_.push_back(stamp);
  places_.push_back(place);
}

bool NTBackupNotes::stampDamaged(size_t i) const {
  return std::binary_search(damagedStamps_.begin(), damagedStamps_.end(), uint32_t(i));
}

// An index past the end gives nullopt without touching error.
std::optional<NTBackupNotes::Entry> NTBackupNotes::read(size_t i, ns::Error* error) const {
  if (i >= size()) return std::nullopt;
  if (!source_) return texts_[i];
  ns::Error failure;
  auto text = source_->text(places_[i], &failure);
  if (!text) {
    QB_REPORT(failure);
    if (error) *error = failure;
    return std::nullopt;
  }
  return Entry{stamps_[i], std::move(*text)};
}

// A failed read still yields the note's stamp, so no position is skipped.
NTBackupNotes::Entry NTBackupNotes::const_iterator::operator*() const {
  if (auto entry = notes_->read(i_)) return std::move(*entry);
  return {notes_->stamp(i_), ns::AttributedString()};
}

const bool NTBackupNotes::runtimeClass_ = rt::registerClassMembers<NTBackupNotes>(
    {rt::objectMember("source_", &NTBackupNotes::source_)});
