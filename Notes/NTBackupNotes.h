// The notes of one folder of an opened backup. Notes listed from an archive
// stay in it until asked for: the list keeps each note's time stamp and
// its place in the archive, and reads the text when the note is taken, so
// an opened backup costs its notes' places, not their texts. Notes given
// in memory (a list made in code) are kept as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"

class NTBackupNotes {
 public:
  // One note: its time stamp and text.
  using Entry = std::pair<ns::Date, ns::AttributedString>;

  // Reads the text of a note it listed, by the place it gave; safe to call
  // from any thread.
  class TextSource {
   public:
    virtual ~TextSource() = default;
    virtual std::optional<ns::AttributedString> text(uint32_t place, ns::Error* error) const = 0;
  };

  NTBackupNotes() = default;
  NTBackupNotes(std::initializer_list<Entry> entries) : texts_(entries) {}
  // Notes of an archive: each added with its place in `source`.
  explicit NTBackupNotes(std::shared_ptr<const TextSource> source) : source_(std::move(source)) {}

  void push_back(Entry entry);
  // `stampDamaged`: the note's list did not read; `stamp` stands in.
  void addStored(ns::Date stamp, uint32_t place, bool stampDamaged = false);
  // One more folder of this title whose own list did not read: its title
  // ("Unnamed Folder") stands in.
  void addDamagedTitle() { ++damagedTitles_; }

  size_t size() const { return source_ ? stamps_.size() : texts_.size(); }
  bool empty() const { return size() == 0; }
  ns::Date stamp(size_t i) const { return source_ ? stamps_[i] : texts_[i].first; }
  bool stampDamaged(size_t i) const;
  size_t damagedTitles() const { return damagedTitles_; }
  // The note at `i`, its text read now; nullopt (reported, and in `error`
  // when given) when the text cannot be read or is larger than a note.
  std::optional<Entry> read(size_t i, ns::Error* error = nullptr) const;

  // Every note in turn, each read when reached (one whose text cannot be
  // read comes with an empty text).
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;
    const_iterator(const NTBackupNotes* notes, size_t i) : notes_(notes), i_(i) {}
    Entry operator*() const;
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }
    bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

   private:
    const NTBackupNotes* notes_;
    size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  std::shared_ptr<const TextSource> source_;
  std::vector<ns::Date> stamps_;   // of an archive's notes
  std::vector<uint32_t> places_;   // where they lie in it
  std::vector<uint32_t> damagedStamps_;  // the notes dated by a stand-in, rising
  size_t damagedTitles_ = 0;
  std::vector<Entry> texts_;       // notes given in memory
  static const bool runtimeClass_;  // its object members, registered with the runtime
};
