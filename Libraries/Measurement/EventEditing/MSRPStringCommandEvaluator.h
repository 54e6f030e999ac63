// The methods of strings, by name ("charAt" to "trim"): one shared table.
// Lengths, positions and characters count UTF-16 code units. A call
// evaluates its arguments left to right in the caller's scope (stopping at
// the first error) and hands them to the method; a name not in the table
// is error 17, a wrong argument count error 9, each with undefined.
//
// Departures from the script language these programs are written in:
// "indexOf" and "lastIndexOf" never find an empty text; "match" takes its
// argument as an ICU pattern and gives only the whole first match;
// "replace" replaces the first literal occurrence only, with no "$"
// patterns; "slice", "substring" and "charAt" read undefined as 0.
//
// Every string a method makes is checked against the string cap and the
// live bytes first (error 20), and what a method copies, scans or builds is
// charged to the run's work (error 18, MSRPRunBudget.h). A regular
// expression that does not compile, or whose search passes its limit,
// fails the call with the platform's regular-expression error
// (MSRPBoundedSearch.h).
#pragma once

#include <memory>
#include <string>

#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPTextMap.h"

class MSRPStringCommandEvaluator {
 public:
  using Handler = MSRPValueRef (*)(const MSRPRef<MSRPStringValue>& receiver, const MSRPValueList& arguments,
                                   const std::shared_ptr<MSRPScope>& scope, ns::Error& error);

  static MSRPStringCommandEvaluator& sharedInstance();

  MSRPValueRef evaluateCommand(const std::u16string& name, const MSRPRef<MSRPStringValue>& receiver,
                               const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                               ns::Error& error) const;

 private:
  MSRPStringCommandEvaluator();
  MSRPTextMap<Handler> handlers_;
};
