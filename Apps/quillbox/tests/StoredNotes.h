// What a device's notes store holds, read as a second reader of its file
// after the program that wrote it has ended.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace quillbox::testing {

// A column of each note, the newest first.
inline std::vector<std::string> storedNoteColumn(const std::string& device, const std::string& column) {
  std::vector<std::string> texts;
  sqlite3* db = nullptr;
  const std::string store = device + "/App/Documents/Notes.sqlite";
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string query = "SELECT " + column + " FROM Note ORDER BY timeStamp DESC, _pk DESC";
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        texts.emplace_back(bytes ? std::string(bytes, size_t(sqlite3_column_bytes(stmt, 0))) : "");
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  if (texts.empty()) texts.emplace_back();  // front() of nothing is no text
  return texts;
}

// The plain text of each note, the newest first.
inline std::vector<std::string> storedNoteTexts(const std::string& device) { return storedNoteColumn(device, "string"); }

// The keyed archive of each note's formatted text, the newest first.
inline std::vector<std::string> storedNoteArchives(const std::string& device) {
  return storedNoteColumn(device, "attributedString");
}

}  // namespace quillbox::testing
