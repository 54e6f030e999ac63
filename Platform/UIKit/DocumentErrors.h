// Errors the document readers (RTF, HTML) share.
#pragma once

#include <cstddef>

#include "Platform/Foundation/Error.h"

namespace ui {

// Cocoa 259 (not in the correct format): a document nested more than
// `levels` deep. Readers refuse such a document whole rather than give the
// text around the deep part, which for a document that is all nesting
// would be an empty text passed off as its content.
ns::Error documentTooDeepError(size_t levels);
// Whether `error` is one of those.
bool isDocumentTooDeepError(const ns::Error& error);

// Cocoa 263 (too large): a document whose text weighs more than its
// reader was allowed (TextWeight.h); reading stopped there. `byLength`:
// its characters alone pass the limit, formatting aside.
ns::Error documentTooLargeError(size_t maximumWeight, bool byLength);
// Whether `error` is one of those, and one by length.
bool isDocumentTooLargeError(const ns::Error& error);
bool isDocumentTooLongError(const ns::Error& error);

}  // namespace ui
