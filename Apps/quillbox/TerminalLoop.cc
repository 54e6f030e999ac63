#include "Apps/quillbox/TerminalLoop.h"

#include "Apps/quillbox/LineEditor.h"
#include "Apps/quillbox/LinkOpening.h"
#include "Apps/quillbox/QuitSignals.h"
#include "Apps/quillbox/TerminalText.h"
#include "Platform/UIKit/Input.h"

namespace quillbox {
namespace {

void print(const HostSession::Result& result, std::ostream& out) {
  if (!result.ok) {
    out << "! " << result.output << "\n" << std::flush;
    return;
  }
  if (!result.output.empty()) out << result.output << "\n";
  if (result.showScreen) printScreen(out, HostSession::screen(true));
  out.flush();
}

bool quitTypedAhead(LineEditor& lines) {
  auto line = lines.lineTypedAhead();
  auto command = line ? HostCommand::parse(*line) : std::nullopt;
  return command && (command->word == "quit" || command->word == "exit") && command->args.empty();
}

}  // namespace

void TerminalLoop::run(int input, std::ostream& out, HostSession& session) {
  // The first screen shows at launch, also to a program reading a pipe
  // that waits for it before it sends the first line.
  printScreen(out, HostSession::screen(true));
  if (std::string missed = session.arrivedReminders(); !missed.empty()) out << missed << "\n";
  out << "(help lists the commands)\n" << std::flush;
  LineEditor lines(input, "> ");
  lines.setTypedElsewhere(HostSession::takesPastes);
  // A link's answer is waited for until the person goes on. What an
  // action set off on other queues (a printer command that hangs) is
  // waited for until the next line is a `quit`: it is answered at once,
  // as Ctrl+C is.
  LinkOpening::setMovesOn([&lines] { return lines.inputWaiting(); });
  ui::Input::setSettleStop([&lines] { return QuitSignals::pending() != 0 || quitTypedAhead(lines); });
  struct Unset {
    ~Unset() {
      LinkOpening::setMovesOn(nullptr);
      ui::Input::setSettleStop([] { return QuitSignals::pending() != 0; });
    }
  } unset;
  while (true) {
    LineEditor::Input in = lines.next();
    if (int signal = QuitSignals::take()) {
      if (quitForSignal(signal, out, session)) return;
      continue;
    }
    if (in.kind == LineEditor::Input::Kind::End) break;
    if (in.kind == LineEditor::Input::Kind::Paste) {
      answerPaste(in.text, out, session);
    } else if (in.kind == LineEditor::Input::Kind::Line && answer(in.text, out, session)) {
      return;
    }
  }
  session.run("quit");
}

bool TerminalLoop::answer(const std::string& line, std::ostream& out, HostSession& session) {
  auto command = HostCommand::parse(line);
  if (!command) return false;
  HostSession::Result result = session.run(*command);
  print(result, out);
  return result.ok && result.quit;
}

void TerminalLoop::answerPaste(const std::string& text, std::ostream& out, HostSession& session) {
  print(session.paste(text), out);
}

bool TerminalLoop::quitForSignal(int signal, std::ostream& out, HostSession& session) {
  out << "\n" << std::flush;
  if (QuitSignals::endsAnyway(signal)) {
    session.endAnyway();
    return true;
  }
  if (answer("quit", out, session)) return true;
  QuitSignals::rearm();
  return false;
}

}  // namespace quillbox
