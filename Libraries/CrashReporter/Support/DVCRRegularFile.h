// Reading the files of a report folder for upload. Only a regular file of
// the folder's own is read: a link planted there would hand its target,
// from anywhere the app can read, to the upload, and a named pipe would
// hold the reader until some writer came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

// Whether `path` itself (a link is not followed) is a regular file.
bool DVCRIsRegularFileEntry(const std::string& path);

// The bytes of the regular file at `path`, opened without following a
// link and without waiting; none, with a POSIX error, for anything else,
// and with EFBIG, unread, for a file larger than `limit`.
std::optional<ns::Data> DVCRContentsOfRegularFile(const std::string& path, uint64_t limit, ns::Error* error = nullptr);
