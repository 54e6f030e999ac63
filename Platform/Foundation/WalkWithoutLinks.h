// A folder and all it holds looked at without following a link, from the
// device's folder held since boot when it lies in the device: what a size
// or a check of a package counts is what stands there, never what a link
// planted on the way, or inside, points to.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace ns {

// What one entry is: its path below the walk's start ("" for the start
// itself), how deep it lies (0 for what the start holds directly, -1 for
// the start) and what stands there, a link looked at as a link. Answers
// false to end the walk.
using WalkVisit = std::function<bool(const std::string& below, int depth, const struct stat& info)>;

// Visits `path`, then, when it is a folder, what it holds, entering each
// folder found at a depth below `maxDepth`. False when `path` or a folder
// in it could not be read (errno set), or when `visit` ended the walk.
bool walkWithoutLinks(const std::string& path, int maxDepth, const WalkVisit& visit);

}  // namespace ns
