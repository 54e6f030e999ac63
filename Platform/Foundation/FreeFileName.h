// A new file's name in a folder that never replaces another file there.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/Error.h"

namespace ns {

// `name` when nothing in `directory` has it (not even a dangling link),
// else "<stem> (n).<ext>" for the first n that names nothing there.
std::string freeNameIn(const std::string& directory, const std::string& name);

// Makes a new file in `directory` under `name` or its first free name:
// `make(path, error)` writes it without overwriting, failing with
// kFileWriteFileExistsError when the name was taken meanwhile; the next free
// name is tried then. The path made, or nullopt with `error`.
std::optional<std::string> makeFileUnderFreeName(const std::string& directory, const std::string& name,
                                                 const std::function<bool(const std::string& path, Error* error)>& make,
                                                 Error* error = nullptr);

}  // namespace ns
