// Opening a file to read it without waiting on what stands in its place: a
// named pipe holds a plain open until some writer comes (forever, when none
// does), and a device or socket may hold a read. Every path read from
// outside (a document handed over, a backup, a file to archive) is opened
// here: without blocking, and only when the open descriptor is a regular
// file.
#pragma once

#include <cerrno>
#include <string>

namespace ns {

// The regular file at `path` open read-only (close-on-exec, with
// `extraFlags` such as O_NOFOLLOW), or -1 with errno set: EISDIR for a
// folder, kNotRegularFileErrno for anything else that is no regular file,
// or the open's own error. Reads of it behave as usual: a regular file
// never makes a reader wait.
int openRegularFile(const std::string& path, int extraFlags = 0);

// The errno of a path that holds neither a regular file nor a folder.
inline constexpr int kNotRegularFileErrno = EINVAL;

// The errno of a file refused for having other names (hard links).
inline constexpr int kHardLinkedFileErrno = EMLINK;

// The file `name` of the open folder `folder` (or AT_FDCWD and a path),
// open to be written in place with `flags` (O_RDWR or O_WRONLY, O_CREAT,
// O_EXCL, O_TRUNC, O_APPEND): never through a link (ELOOP), never waiting
// on a pipe, and only when it is a regular file (kNotRegularFileErrno);
// when `soleName`, only when it has no other name either
// (kHardLinkedFileErrno), as a hard link to a file elsewhere would be
// written there. O_TRUNC empties it once it has passed. Close-on-exec;
// -1 with errno when refused or failed.
int openFileToWriteAt(int folder, const std::string& name, int flags, unsigned mode, bool soleName);

}  // namespace ns
