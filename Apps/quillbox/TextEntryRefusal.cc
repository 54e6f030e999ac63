// Apart from TextEntry.cc, which Jotshare's host shares: only Quillbox's
// host links the app's note view.
#include "Apps/quillbox/TextEntry.h"
#include "Notes/NTTextView.h"
#include "Platform/UIKit/Responder.h"

namespace quillbox {

bool TextEntry::refuse(const std::string& reason) {
  auto* note = dynamic_cast<NTTextView*>(ui::currentFirstResponder());
  if (!note) return false;
  note->refuse(reason);
  return true;
}

}  // namespace quillbox
