// The quillbox host program: boots the device, launches the app on the main
// run loop and lets a person (or a script) use it; see HostOptions.h and
// `help`.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <iostream>
#include <string>
#include <vector>

#include "Apps/quillbox/HelpText.h"
#include "Apps/quillbox/HostLaunch.h"
#include "Apps/quillbox/HostLogging.h"
#include "Apps/quillbox/HostOptions.h"
#include "Apps/quillbox/HostSession.h"
#include "Apps/quillbox/LaunchHeap.h"
#include "Apps/quillbox/QuitSignals.h"
#include "Apps/quillbox/ReminderDelivery.h"
#include "Apps/quillbox/ScriptRunner.h"
#include "Apps/quillbox/TerminalLoop.h"
#include "Apps/quillbox/TerminalMode.h"
#include "Apps/quillbox/TerminalText.h"
#include "Apps/quillbox/WindowLoop.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Notes/AppDelegate.h"
#include "Notes/MainStoryboard.h"
#include "Platform/Dispatch/FirstScreen.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Display/Window.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/StandardDescriptors.h"
#include "Platform/Foundation/UserDefaultsStore.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/ApplicationMain.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/Window.h"

namespace {

// How long the end waits for blocks still running on the queues, all of
// which were told to stop: a piece of their work, not what a thread blocked
// on a slow disk or a pipe waits for.
constexpr double kBlocksAtTheEnd = 0.5;

// The app's own start: its storyboard, its delegate, the launch; then what
// the launch queued on the main run loop runs.
void launchApp() {
  registerMainStoryboard();
  ui::applicationMain(std::make_shared<AppDelegate>());
  ui::Input::settle();
}

// The first frame: what the visible windows show is laid out (their
// tables' rows made and measured), as a device does before it draws.
// Showing the screen then only reads it.
void layOutFirstScreen() {
  for (const auto& window : ui::Application::shared().windows()) window->layoutIfNeeded();
}

}  // namespace

int main(int argc, char** argv) {
  // Closed standard descriptors are /dev/null before anything opens a file.
  ns::openClosedStandardDescriptors();
  std::string error;
  auto options = quillbox::HostOptions::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    quillbox::reportError("quillbox", error + "\n" + quillbox::HostOptions::usage());
    return 2;
  }
  if (options->help) {
    std::string text = quillbox::HostOptions::usage() + "\n" + quillbox::HostSession::help();
    std::printf("%s\n", quillbox::wrapHelp(text, quillbox::helpWidth(STDOUT_FILENO)).c_str());
    return 0;
  }
  auto version = quillbox::HostLaunch::appVersion(&error);
  if (!version) {
    quillbox::reportError("quillbox", error);
    return 1;
  }
  if (options->version) {
    std::printf("Quillbox %s\n", version->c_str());
    return 0;
  }
  quillbox::prepareLaunchHeap();
  // As on a device, the app sees its path and its launch arguments, not
  // the host's options.
  std::vector<std::string> processArguments{argv[0]};
  processArguments.insert(processArguments.end(), options->appArguments.begin(), options->appArguments.end());
  ns::ProcessInfo::processInfo().setArguments(std::move(processArguments));
  std::istringstream script;
  if (!options->script.empty()) {
    if (!quillbox::ScriptRunner::load(options->script, &script, &error)) {
      quillbox::reportError("quillbox", error);
      return 2;
    }
  }
  if (options->window && !display::Window::connect(&error)) {
    quillbox::reportError("quillbox", "--window: " + error);
    return 2;
  }
  // From here a Ctrl+C, SIGTERM or SIGHUP is a `quit`, acted on by the loops.
  quillbox::QuitSignals::install();
  // An action that set off long work (a print) leaves it at once for the quit.
  ui::Input::setSettleStop([] { return quillbox::QuitSignals::pending() != 0; });
  // Any other ending, and a stop, gives the terminal back; installed before
  // the app's crash reporter, which chains to these once it has recorded.
  quillbox::TerminalMode::installSignalHandlers();
  // Settings are written off the main thread, what the launch sets once its
  // first screen is up; whatever waits is written at exit.
  ns::UserDefaultsStore::writeInBackground();
  ns::UserDefaultsStore::holdWrites();
  quillbox::HostLogging::start(options->log);
  // A setting that cannot be written to its file is reported as the app's
  // failures are, not dropped without a word.
  ns::UserDefaultsStore::setFailureReporter([](const ns::Error& failure) { QB_REPORT(failure); });
  // Standard output is the screen: the wire messages' coder lines go beside the logs.
  MSRPBSetCoderOutput(MSRPBStandardErrorSink());
  int failureStatus = 1;
  if (!quillbox::HostLaunch::prepare(*options, &error, quillbox::HostLaunch::DeviceUse::Alone, &failureStatus)) {
    quillbox::reportError("quillbox", error);
    // Booting the device may have started work on the queues (the logging
    // queue, for one): it ends here, not in a static destructor.
    ns::UserDefaultsStore::setFailureReporter(nullptr);  // reports end with the logging
    quillbox::HostLogging::finish();
    dispatch::shutdown();
    return failureStatus;
  }
  // Standard output is the screen: what the app shows there is shown, not
  // obeyed by the terminal.
  quillbox::printTerminalSafe(std::cout, STDOUT_FILENO);
  std::cout << "Quillbox " << *version << " on a "
            << (ns::Device::current().facts().idiom == ns::UserInterfaceIdiom::Pad ? "pad" : "phone") << ", device "
            << ns::Device::current().directory() << "\n"
            << std::flush;
  std::unique_ptr<display::Window> window;
  if (options->window) {
    window = display::Window::open("Quillbox", ui::Screen::main().bounds().size, ui::Screen::main().scale(), &error);
    if (!window) {
      quillbox::reportError("quillbox", "--window: " + error);
      return 2;
    }
  }
  // What the libraries start at launch and the first screen does not
  // need (the measurement engine's start) runs once that screen is up.
  dispatch::holdStartUpUntilFirstScreen();
  // The system delivered what fell due while the app was not running;
  // the launch would drop those reminders as past.
  auto missed = quillbox::ReminderDelivery::deliverMissed();
  launchApp();
  // The held work starts once the first screen is ready to be shown, so
  // that laying it out does not share the processor with the work.
  layOutFirstScreen();
  dispatch::firstScreenShown();
  // What the launch sets, its held work's settings among them, is written
  // once that work has run.
  dispatch::afterHeldWork([] { ns::UserDefaultsStore::releaseWrites(); });

  int status = 0;
  // However a loop ended, the app ends as `quit` ends it; changes it could
  // not save are said, and the status is not 0.
  auto end = [&](quillbox::HostSession& session) {
    session.endAnyway();
    // Settings the app changed and could not write are said too. On a
    // device the person may not write, which the app said at launch, that
    // is what was asked for, not a failure.
    if (ns::Error settings; !ns::UserDefaultsStore::flushAll(&settings)) {
      quillbox::reportError("quillbox", settings.localizedDescription());
      const bool mayNotWrite =
          settings.code() == ns::kFileWriteNoPermissionError || settings.code() == ns::kFileWriteVolumeReadOnlyError;
      if (status == 0 && !mayNotWrite) status = 1;
    }
    if (int lost = session.lostChanges(); lost > 0) {
      quillbox::reportError("quillbox", "Quillbox ended without " + quillbox::HostSession::changes(lost) +
                                            " that could not be saved");
      if (status == 0) status = 1;
    }
  };
  auto startShots = [&](quillbox::HostSession& session) {
    if (options->shots.empty() || session.startShots(options->shots, &error)) return true;
    quillbox::reportError("quillbox", error);
    session.run("quit");
    status = 1;
    return false;
  };
  if (!options->script.empty()) {
    // Relative paths in a script (`open`, `shot`) are taken from where the
    // program was started, as at the terminal.
    quillbox::HostSession session;
    session.showMissed(missed);
    if (startShots(session)) {
      status = window ? quillbox::WindowLoop(*window, session, std::cout).runScript(script, options->script)
                      : quillbox::ScriptRunner::run(script, options->script, session, std::cout);
    }
    end(session);
  } else {
    quillbox::HostSession session;
    session.showMissed(missed);
    // In a window the clock follows real time frame by frame instead.
    session.setFollowsRealTime(!window);
    if (startShots(session)) {
      if (window) {
        quillbox::WindowLoop(*window, session, std::cout).runForPerson(0);
      } else {
        quillbox::TerminalLoop::run(0, std::cout, session);
      }
    }
    end(session);
  }
  // The app has ended; what its queues still run ends before anything
  // static is destroyed, its last report lines written first. A block
  // held up by what it waits on (a slow disk, a pipe) does not hold the
  // end: the work it does was told to stop and leaves nothing half done,
  // and the process leaves without the statics it might still reach.
  ns::UserDefaultsStore::setFailureReporter(nullptr);  // reports end with the logging
  quillbox::HostLogging::finish();
  if (!dispatch::shutdown(kBlocksAtTheEnd)) {
    quillbox::TerminalMode::leave();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  window.reset();
  return status;
}
