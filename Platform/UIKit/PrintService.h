// The machine's printing, as the share sheet's Print reaches it. The text is
// laid out on A4 pages and made a PDF document. When `lpstat -d` names a
// default printer, `lp` gets the document; otherwise (or when lp refuses
// it) the PDF is written into ~/Downloads under a free name. Both commands
// are found through PATH; neither is waited on longer than kCommandLimit.
#pragma once

#include <string>

#include "Platform/Foundation/AttributedString.h"

namespace ui {

struct PrintOutcome {
  bool done = false;      // printed, or kept as a PDF
  std::string sentence;   // what happened, for the person
};

PrintOutcome printText(const ns::AttributedString& text);

// The title a printed text goes by: its first line with text, shortened,
// and fit to be a file's name ("Note" when it has none).
std::string printTitle(const std::string& text);

}  // namespace ui
