// minizip's own stdio file functions, but for opening: an archive is opened
// never through a link, never waiting on a pipe in its place, and only when
// it is a regular file (ns::openRegularFile, ns::openFileToWriteAt).
#pragma once

#include <minizip/ioapi.h>

zlib_filefunc64_def VLZipStdioFileFunctions();
