// The texts the backup screens show of a backup: its size and its age in
// the list, and the date the details and the mail give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/Date.h"

namespace BackupTexts {

// "%@ B", "%@ KB" (above 1024 bytes) or "%@ MB" (above 1048576), the
// number truncated: 1024 reads "1024 B", 1025 "1 KB", 1048576 "1024 KB".
std::string sizeText(uint64_t bytes);
// "Today at 9:41 AM", "Yesterday at 9:41 AM" or "%@ days ago" (calendar days).
std::string ageText(ns::Date date);
// The date in the medium date and time styles.
std::string mediumDateText(ns::Date date);
// What a backup says of the notes it wrote as their plain text, their
// formatting unreadable: a title, and a message naming the first ten of
// them by their titles ("...and 3 more.").
inline constexpr const char* kWithoutFormattingTitle = "Some notes were backed up without their formatting";
std::string withoutFormattingMessage(const std::vector<std::string>& titles);
// What a restore says besides its count: how many chosen notes it left out
// and which (the first ten), and what it could not read of the notes it
// restored; empty when there is nothing to say.
std::string restoreMessage(const std::vector<std::string>& leftOut, const std::vector<std::string>& unread);

}  // namespace BackupTexts
