/*
 * Runs the extension's screen from text commands. The constructor shows the controller in a window
 * and waits for the shared item; after that each command becomes input to that screen, and a
 * Result tells the caller whether it worked, what to print and whether to show the screen again.
 * Whether the request has ended is kept by the context alone, so it is asked again before each
 * command. The session itself remembers only how the end came about, by done or by cancel.
 */
#include "Apps/jotshare/ShareSession.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "Apps/quillbox/HelpText.h"
#include "Apps/quillbox/PictureFile.h"
#include "Apps/quillbox/TextEntry.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/ScreenText.h"

namespace jotshare {

namespace {

using Result = ShareSession::Result;

Result failed(std::string why) { return Result{false, false, std::move(why)}; }
// The title of the bar's cancel button.
constexpr const char* kCancelTitle = "Cancel";

// The reason is whatever input failed last, so call this straight after the input it reports on,
// before any other.
Result acted(bool done) {
  if (!done) return failed(ui::Input::lastFailure());
  return Result{true, true, {}};
}

}  // namespace

ShareSession::ShareSession(std::vector<std::shared_ptr<ext::ExtensionItem>> items)
    : context_(std::make_shared<ext::ExtensionContext>(std::move(items))),
      controller_(std::make_shared<ActionViewController>()) {
  // The context has to be in place before the window is made visible below, since that starts the
  // loading of the item.
  controller_->setExtensionContext(context_);
  window_ = std::make_shared<ui::Window>();
  window_->setRootViewController(controller_);
  window_->makeKeyAndVisible();  // loads the view, which starts loading the item
  // There may be no attachment to wait for. Settling afterwards lets the loaded item reach the
  // screen before the first command.
  if (auto attachment = controller_->choice().attachment) attachment->waitUntilLoaded();
  ui::Input::settle();
}

// Work still queued on the main run loop is run here, while the window, controller and context
// exist; the members are destroyed only after this body.
ShareSession::~ShareSession() {
  window_->setHidden(true);
  dispatch::RunLoop::main().drain();
}

std::string ShareSession::screen(bool markStyles) { return ui::ScreenText::render(markStyles); }

std::string ShareSession::help() {
  return R"(Commands (quote a text with spaces when more follows it; at a terminal a paste is typed into
the text as one change, and one line pasted into a command half typed goes into that line):
  type TEXT      type into the text ("\n" presses return)
  return         press the return key
  delete [N]     delete N characters before the cursor (1)
  clear          delete the whole text
  tap TEXT       tap what shows TEXT (a button of an alert, the text)
  done           hand the text over to Quillbox and end
  cancel         end without handing anything over
  screen         show the screen again
  shot FILE      write the screen as a PNG picture to FILE
  expect TEXT    fail unless TEXT is on the screen
  help           this list)";
}

// Typing goes to the first responder, so the editing commands call this first. It is false when
// there is no text view or when the view does not take the focus, which is why the focus is asked
// for again after settling.
bool ShareSession::focusText() {
  auto text = controller_->textView();
  if (!text) return false;
  if (text->isFirstResponder()) return true;
  text->becomeFirstResponder();
  ui::Input::settle();
  return text->isFirstResponder();
}

Result ShareSession::done() {
  // The screen said why in an alert: nothing can be handed over.
  if (const auto& refusal = controller_->refusal())
    return failed(std::string(ActionViewController::kRefusedTitle) + ": " + refusal->localizedDescription());
  auto button = controller_->doneButton();
  if (!button) return failed("the screen has no Done button");
  if (!ui::Input::pressBarButton(button->displayTitle())) return acted(false);
  // A press that worked does not prove that the text went over; only an ended request does.
  // Otherwise handedOver_ stays false, the session goes on and `done` can be given again.
  handedOver_ = ended();
  if (handedOver_) return Result{true, false, "Handed over to Quillbox."};
  return Result{true, true, {}};  // the screen shows why
}

Result ShareSession::cancel() {
  // An alert in front is answered first: the refusal's ends the share.
  if (controller_->presentedViewController()) ui::Input::pressCancelAction();
  // Answering the alert may already have ended the request, and then the bar button is not
  // pressed.
  if (!ended() && !ui::Input::pressBarButton(kCancelTitle)) return acted(false);
  cancelled_ = true;
  return Result{true, false, "Cancelled: nothing was handed over."};
}

// A line that holds no command gives the default Result: success, nothing printed, so a script
// passes over it.
Result ShareSession::run(const std::string& line) {
  auto command = quillbox::HostCommand::parse(line);
  if (!command) return {};
  return run(*command);
}

// The text goes in as it is, without the unescaping `type` does: a pasted backslash and n stay two
// characters.
Result ShareSession::paste(const std::string& text) {
  if (ended()) return failed("the request has ended");
  if (!focusText()) return failed("the text cannot be edited now");
  if (!quillbox::TextEntry::paste(text)) return acted(false);
  ui::Input::settle();
  return Result{true, true, {}};
}

Result ShareSession::run(const quillbox::HostCommand& c) {
  const std::string& w = c.word;
  if (ended()) return failed("the request has ended");
  // These commands take no argument. A refusal returns here, before anything is pressed, so a
  // `done` with stray words hands nothing over.
  std::string refused = c.refusedWords({"help", "?", "screen", "done", "cancel", "return", "clear"});
  if (!refused.empty()) return failed(refused);
  if (w == "help" || w == "?") return Result{true, false, quillbox::wrapHelp(help(), quillbox::helpWidth(STDOUT_FILENO))};
  if (w == "screen") return Result{true, true, {}};
  if (w == "done") return done();
  if (w == "cancel") return cancel();
  if (w == "tap") {
    if (c.text.empty()) return failed("usage: tap TEXT");
    // The Done button goes by the extension's name: tapping it is `done`.
    auto button = controller_->doneButton();
    // Going through done() also records the handover; a plain tap would leave handedOver_ false
    // although the request had ended.
    if (button && (c.text == button->displayTitle() || c.text == button->accessibilityIdentifier())) return done();
    // The bar's Cancel ends the share as `cancel` does, and says so.
    if (!controller_->presentedViewController() && c.text == kCancelTitle) return cancel();
    return acted(ui::Input::tap(c.text));
  }
  if (w == "shot") {
    if (c.text.empty()) return failed("usage: shot FILE");
    // A relative name is taken from the directory the program started in.
    const std::string path = std::filesystem::absolute(c.text).lexically_normal().string();
    std::string why;
    if (!quillbox::writePictureFile([] { return ui::ScreenPicture::capture(); }, path, &why)) return failed(why);
    return Result{true, false, "Wrote " + c.text + "."};
  }
  if (w == "expect") {
    if (c.text.empty()) return failed("usage: expect TEXT");
    // Work already queued may still change the screen, so it runs before the search. The match is
    // exact, case included, and is made on the rendering without style marks.
    dispatch::RunLoop::main().drain();
    if (screen().find(c.text) == std::string::npos)
      return failed("expected \"" + c.text + "\", which is not on the screen");
    return {};
  }
  if (w == "type" || w == "return" || w == "delete" || w == "clear") {
    if (!focusText()) return failed("the text cannot be edited now");
    if (w == "return") return acted(ui::Input::pressReturn());
    if (w == "clear") {
      auto text = controller_->textView();
      // With the whole text selected, a single delete removes it. An empty text counts as cleared
      // without a key press.
      text->setSelectedRange(ns::Range{0, text->attributedText().length()});
      return acted(text->attributedText().length() == 0 || ui::Input::deleteBackward());
    }
    if (w == "delete") {
      int n = 1;
      if (c.args.size() > 1) return failed("usage: delete [N]");
      if (!c.args.empty()) {
        const std::string& a = c.args[0];
        // The whole word must be a number of at least 1: "3x" stops short of its end, "0" and "-2"
        // are too small, and a number too large for an int sets `ec`.
        auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
        if (ec != std::errc() || end != a.data() + a.size() || n < 1) return failed("usage: delete [N]");
      }
      // Stops at the first delete that fails. If the third of five fails, the command fails but
      // the first two characters stay deleted.
      for (int i = 0; i < n; ++i)
        if (!ui::Input::deleteBackward()) return acted(false);
      return acted(true);
    }
    // In a text view a line break is typed like any character.
    return acted(ui::Input::type(quillbox::unescapeTyped(c.text)));
  }
  return failed("unknown command \"" + w + "\" (help lists the commands)");
}

}  // namespace jotshare
