#include "Apps/jotshare/SharedInput.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Extension/SharedDocument.h"
#include "Notes/ActionHelper.h"
#include "Platform/ExtensionHost/TypeIdentifier.h"
#include "Platform/UIKit/AttributedStringDocument.h"
#include "Platform/UIKit/DocumentErrors.h"
#include "Platform/UIKit/PictureBudget.h"
#include "Platform/UIKit/TextAttachment.h"

namespace jotshare {

namespace {

std::optional<std::string> readFile(const std::string& path, std::string* error) {
  std::error_code ec;
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path, ec)) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Why a document read from `name` is refused: too large for a note (as
// Jotshare's screen says it), nested too deep, or no text.
std::string refusal(const ns::Error& readError, const std::string& name) {
  if (ui::isDocumentTooLargeError(readError))
    return ui::isDocumentTooLongError(readError) ? ActionHelper::tooLargeReason()
                                                 : ActionHelper::tooLargeFormattedReason();
  if (ui::isDocumentTooDeepError(readError)) return name + ": " + readError.localizedDescription();
  return readError.localizedDescription();
}

// A picture of the text that is not decoded (too large itself, or past
// what the pictures before it leave of one text's budget) is handed over
// as it is, and shown as a frame that says why: the person is told so, as
// the photo picker tells of one.
void tellUnshownPictures(const ns::AttributedString& text, const std::string& name) {
  const ui::PictureBudget pictures(text);
  for (const auto& refused : pictures.refused())
    std::cerr << "jotshare: a picture in " << name << " is not shown: " << refused.second
              << "; it is handed over as it is.\n";
}

// On a phone the sender keeps its text in its own process; here it is
// this one, so the text goes to the screen's one load instead of being
// held twice (a later load finds nothing).
std::shared_ptr<ext::ItemProvider> loadedOnce(const std::string& type, ext::Item item) {
  auto held = std::make_shared<std::optional<ext::Item>>(std::move(item));
  auto provider = std::make_shared<ext::ItemProvider>();
  provider->registerItem(type, [held](ns::Error*) -> std::optional<ext::Item> {
    std::optional<ext::Item> item = std::move(*held);
    held->reset();
    return item;
  });
  return provider;
}

std::shared_ptr<ext::ItemProvider> provider(const ShareOptions& options, std::string standardInput,
                                            std::string* error, int* status) {
  using Source = ShareOptions::Source;
  switch (options.source) {
    case Source::StandardInput: {
      // Told and read as a shared file is: a sending app shares text, not bytes.
      ns::Data bytes(standardInput.begin(), standardInput.end());
      standardInput = std::string();
      std::string type;
      ns::Error readError;
      auto text = SharedDocument::read(bytes, {}, "Standard input", &type, &readError);
      bytes = ns::Data();
      if (!text) {
        *error = refusal(readError, "standard input") + " Nothing was handed over.";
        *status = 1;
        return nullptr;
      }
      if (type != ui::kPlainTextDocumentType) return loadedOnce(ext::kTypeRTF, std::move(*text));
      std::string plain = text->string();
      text.reset();
      if (plain.ends_with("\n")) plain.pop_back();  // the line break that ends a shell's text
      return loadedOnce(ext::kTypePlainText, std::move(plain));
    }
    case Source::RTF: {
      auto bytes = readFile(options.argument, error);
      if (!bytes) return nullptr;
      // Read no further than a note holds: the document is the sending
      // app's, but this program holds it too.
      ns::Error readError;
      ns::Data data(bytes->begin(), bytes->end());
      bytes.reset();
      auto text = ui::attributedStringWithData(
          data,
          {{ui::kDocumentTypeDocumentAttribute, ui::kRTFTextDocumentType},
           {ui::kMaximumTextWeightDocumentOption, ns::Value(static_cast<int64_t>(ActionHelper::kMaxTextLength))}},
          nullptr, &readError);
      if (!text && (ui::isDocumentTooLargeError(readError) || ui::isDocumentTooDeepError(readError))) {
        *error = refusal(readError, options.argument) + " Nothing was handed over.";
        *status = 1;
        return nullptr;
      }
      if (!text) {
        *error = options.argument + " is not a rich-text document";
        return nullptr;
      }
      tellUnshownPictures(*text, options.argument);
      return loadedOnce(ext::kTypeRTF, std::move(*text));
    }
    case Source::HTML: {
      auto markup = readFile(options.argument, error);
      if (!markup) return nullptr;
      return ext::ItemProvider::withItem(*markup, ext::kTypeHTML);
    }
    case Source::URL: {
      auto url = ns::URL::withString(options.argument);
      if (!url || url->scheme().empty()) {
        *error = "\"" + options.argument + "\" is not a URL";
        return nullptr;
      }
      return ext::ItemProvider::withItem(*url, url->isFileURL() ? ext::kTypeFileURL : ext::kTypeURL);
    }
    case Source::File: {
      std::error_code ec;
      if (!std::filesystem::exists(options.argument, ec)) {
        *error = "no file " + options.argument;
        return nullptr;
      }
      ns::URL url = ns::URL::fileURLWithPath(std::filesystem::absolute(options.argument).string());
      auto type = ext::typeForFilenameExtension(url.pathExtension());
      return ext::ItemProvider::withItem(url, type.value_or(ext::kTypeData));
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> SharedInput::readText(std::istream& in, size_t limit) {
  std::string text;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    size_t n = static_cast<size_t>(in.gcount());
    if (n > limit - text.size()) return std::nullopt;
    text.append(buffer, n);
  }
  return text;
}

std::optional<std::vector<std::shared_ptr<ext::ExtensionItem>>> SharedInput::make(const ShareOptions& options,
                                                                                  std::string standardInput,
                                                                                  std::string* error,
                                                                                  int* status) {
  *status = 2;
  auto attachment = provider(options, std::move(standardInput), error, status);
  if (!attachment) return std::nullopt;
  auto item = std::make_shared<ext::ExtensionItem>();
  item->setAttachments({attachment});
  return std::vector<std::shared_ptr<ext::ExtensionItem>>{item};
}

}  // namespace jotshare
