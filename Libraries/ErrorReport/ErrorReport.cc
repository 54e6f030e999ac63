/*
 * Turns what a failure site passes in into a crash reporter record and a log line. Messages and
 * other values are first made into an ns::Error, and a foreign std::exception into an
 * ns::Exception, so the recording happens in just two of the report overloads. In both, the call
 * observer is told first, then the reporter if there is one, and the log line is written either
 * way. Events go to analytics before they are logged, and information lines are only logged.
 */
#include "Libraries/ErrorReport/ErrorReport.h"

#include <typeinfo>

#include "Libraries/CrashReporter/ZOVDodevadarud.h"
#include "Libraries/CrashReporter/ZOVDodevadarudCallObserver.h"
#include "Libraries/CrashReporter/ZOVExceptionModel.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/Measurement/Core/VOZIzizuzove.h"

namespace ErrorReport {
namespace {

constexpr uint64_t kLevel = 7;

void logLine(const Site& site, bool asynchronous, uint64_t flag, const std::string& line) {
  LKLog::log(asynchronous, kLevel, flag, 0, site.file, functionName(site.function).c_str(), site.line, nullptr,
             line);
}

std::string position(const Site& site) {
  return fileName(site.file) + ":" + std::to_string(site.line) + " | " + functionName(site.function);
}

}  // namespace

std::string fileName(const char* path) {
  std::string_view p(path ? path : "");
  auto slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string functionName(const char* prettyFunction) {
  std::string_view whole(prettyFunction ? prettyFunction : "");
  // Selectors and categories can contain spaces and parentheses that the cuts below would mistake
  // for a return type or a parameter list, so method form leaves early.
  if (whole.starts_with("-[") || whole.starts_with("+[")) return std::string(whole);
  // Compilers spell an anonymous namespace differently; the report uses
  // one spelling, without the space that would end the return type early.
  constexpr std::string_view kOtherSpelling = "(anonymous namespace)";
  std::string spelled(whole);
  for (size_t at; (at = spelled.find(kOtherSpelling)) != std::string::npos;)
    spelled.replace(at, kOtherSpelling.size(), "{anonymous}");
  std::string_view s(spelled);
  // Inside a lambda the compiler names the enclosing function followed by
  // "::<lambda(...)>" (or "::(anonymous class)::operator()", "::(lambda at
  // ...)::operator()"); the report names it as a block of that function.
  bool inBlock = false;
  // Cutting at the first occurrence of a mark names a lambda inside a lambda after the outermost
  // function, with a single suffix.
  for (std::string_view mark : {"::<lambda", "::(anonymous class)::", "::(lambda at "}) {
    if (auto lambda = s.find(mark); lambda != std::string_view::npos) {
      s = s.substr(0, lambda);
      inBlock = true;
      break;
    }
  }
  // Drop the parameter list: the last '(' at nesting depth zero.
  int depth = 0;
  size_t open = std::string_view::npos;
  // Read from the end so that a parenthesis inside the parameters does not match first: in f(void
  // (*)(int)) the depth returns to 0 only at the one after f. A trailing const is passed over at
  // depth 0.
  for (size_t i = s.size(); i-- > 0;) {
    char c = s[i];
    if (c == ')') ++depth;
    if (c == '(' && --depth == 0) {
      open = i;
      break;
    }
  }
  if (open != std::string_view::npos) s = s.substr(0, open);
  // Drop the return type and qualifiers: what follows the last space outside
  // template brackets.
  int angle = 0;
  size_t start = 0;
  // In std::map<int, int> A::f the space after the comma is at depth 1 and is skipped, so the name
  // starts at A. Without any outer space, as in a constructor, start stays 0 and the whole text is
  // kept.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++angle;
    if (s[i] == '>') --angle;
    if (s[i] == ' ' && angle == 0) start = i + 1;
  }
  std::string name(s.substr(start));
  if (inBlock) name += "_block_invoke";
  return name;
}

void report(const Site& site, const ns::Exception& exception) {
  ZOVExceptionModel model = ZOVExceptionModel::exceptionModelWithException(exception);
  ZOVDodevadarudCallObserver::willRecordExceptionModel(model);
  if (ZOVDodevadarud* reporter = ZOVDodevadarud::dodevadarud()) reporter->recordExceptionModel(model);
  logLine(site, false, LKLogFlagError,
          "** EXCEPTION (" + exception.name() + ") ** | " + position(site) + " | " + exception.debugDescription());
}

void report(const Site& site, const std::exception& exception) {
  // Without this, an ns::Exception caught as std::exception would be wrapped in a new one, under
  // its C++ type name instead of its own name.
  if (auto* ours = dynamic_cast<const ns::Exception*>(&exception)) return report(site, *ours);
  report(site, ns::Exception(typeid(exception).name(), exception.what()));
}

ns::Error report(const Site& site, const ns::Error& error) {
  ZOVDodevadarudCallObserver::willRecordError(error);
  if (ZOVDodevadarud* reporter = ZOVDodevadarud::dodevadarud()) reporter->recordError(error);
  logLine(site, false, LKLogFlagError, "** ERROR ** | " + position(site) + " | " + error.description());
  return error;
}

ns::Error report(const Site& site, std::string_view message) {
  return report(site, ns::Error::withDescription(fileName(site.file), site.line, std::string(message)));
}

ns::Error report(const Site& site, const ns::Value& object) {
  if (const std::string* s = object.asString()) return report(site, std::string_view(*s));
  return report(site, std::string_view(object.description()));
}

void info(const Site& site, const std::string& message) { logLine(site, true, LKLogFlagInfo, message); }

void event(const Site& site, const std::string& name, const std::optional<ns::Dictionary>& parameters) {
  VOZIzizuzove::logEventWithName(name, parameters);
  std::string described = parameters ? ns::Value(*parameters).description() : "(null)";
  logLine(site, true, LKLogFlagInfo, "** EVENT ** | " + position(site) + " | " + name + " " + described);
}

}  // namespace ErrorReport
