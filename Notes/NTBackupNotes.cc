#include "Notes/NTBackupNotes.h"

#include "Libraries/ErrorReport/ErrorReport.h"

void NTBackupNotes::push_back(Entry entry) { texts_.push_back(std::move(entry)); }

void NTBackupNotes::addStored(ns::Date stamp, uint32_t place) {
  stamps_.push_back(stamp);
  places_.push_back(place);
}

std::optional<NTBackupNotes::Entry> NTBackupNotes::read(size_t i) const {
  if (i >= size()) return std::nullopt;
  if (!source_) return texts_[i];
  ns::Error error;
  auto text = source_->text(places_[i], &error);
  if (!text) {
    QB_REPORT(error);
    return std::nullopt;
  }
  return Entry{stamps_[i], std::move(*text)};
}

NTBackupNotes::Entry NTBackupNotes::const_iterator::operator*() const {
  if (auto entry = notes_->read(i_)) return std::move(*entry);
  return {notes_->stamp(i_), ns::AttributedString()};
}
