// The long notes the search benchmarks look through: about 20 MB of
// English (ASCII), or of French and Japanese, whose accents and kana fold
// through tables rather than ICU, with the searched word at the very end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

inline constexpr size_t kLongNoteBytes = 20 << 20;
inline constexpr const char* kLongNoteWord = "Lighthouse";

inline const std::vector<std::string>& englishParagraphs() {
  static const std::vector<std::string> paragraphs{
      "The keeper walked along the cliff at dawn, counting the boats in the bay. ",
      "Coffee, bread and a letter from home waited on the table by the window.\n"};
  return paragraphs;
}

inline const std::vector<std::string>& frenchJapaneseParagraphs() {
  static const std::vector<std::string> paragraphs{
      "Le gardien a marché le long de la falaise à l'aube, en comptant les bateaux. ",
      "Café, pain et une lettre de Noël l'attendaient près de la fenêtre, déjà ouverte.\n",
      "灯台守は夜明けに崖沿いを歩き、湾の船を数えた。",
      "コーヒーとパンと故郷からの手紙が窓辺の机で待っていた。\n"};
  return paragraphs;
}

// A note of about 20 MB made of `paragraphs` in turn, the searched word last.
inline std::string longNoteText(const std::vector<std::string>& paragraphs) {
  std::string text;
  text.reserve(kLongNoteBytes + 64);
  for (size_t i = 0; text.size() < kLongNoteBytes; ++i) text += paragraphs[i % paragraphs.size()];
  return text + "The LIGHTHOUSE.";
}

}  // namespace bench
