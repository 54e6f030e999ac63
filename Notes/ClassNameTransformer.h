// Stores a note's rich text (an ns::AttributedString held in std::any) as a
// keyed archive, and reads it back.
//
// Reading decodes securely with the classes rich text may be made of; when
// that yields nothing (an old archive written without secure coding, or one
// with a class outside the list) the failure is reported and the data is
// decoded once more without secure coding, so old notes still open.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CoreData/ValueTransformer.h"
#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/Value.h"

class ClassNameTransformer : public cd::ValueTransformer {
 public:
  static constexpr const char* kName = "ClassNameTransformer";

  // The classes a secure decode accepts at the root.
  static const std::vector<std::string>& allowedClasses();

  // Registers one instance under kName (before the store opens).
  static void registerTransformer();

  // ns::AttributedString -> ns::Data; nil (and a report) on failure.
  std::any transformedValue(const std::any& value) const override;
  // What transformedValue makes of a copy of `text` with attribute `name`
  // set to `value` over all of it, made without the copy (`characters`:
  // text.string()); nullopt (and a report) on failure.
  static std::optional<ns::Data> archivedData(const ns::AttributedString& text, std::string_view characters,
                                              const std::string& name, const ns::AttributeValue& value);
  // ns::Data -> ns::AttributedString; nil when neither decode yields text.
  std::any reverseTransformedValue(const std::any& value) const override;
  bool allowsReverseTransformation() const override { return true; }
};
