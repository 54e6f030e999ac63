/*
 * Checks an app's options, then passes requests for the installation ID, the auth token and
 * deletion to the ID controller, turning its promises into completion callbacks. The library class
 * supplies a creation block that the app's container runs to build the instance through
 * initWithApp; installationsWithApp later fetches it from that container. Setup problems are
 * thrown as exceptions while the instance is built, whereas failures of a request reach the
 * completion as errors converted to the public domain.
 */
#include "Libraries/TelemetryCore/ZEVUdederozedaru.h"

#include <vector>

#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/VIDUveClassState.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruLogging.h"
#include "Libraries/TelemetryCore/ZOVComponentContainer.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kLegacyIIDClassName = "ZOVInstanceID";
constexpr const char* kLegacyIIDCompatibilitySelector = "usesZIS";
constexpr const char* kIIDMigrationDocumentation = "https://docs.dozaveve.example/ios/installations-migration";

// Filled with the logger service, the message code and the problem, in that order. A full stop
// follows the problem, so the problem texts end without one.
constexpr const char* kOptionsReasonFormat =
    "%@[%@] Could not configure Dozaveve Installations due to invalid DozaveveApp options. %@. If you use "
    "ZororiServices-Info.plist please download the most recent version from the Dozaveve Console. If you configure "
    "Dozaveve in code, please make sure you specify all required parameters.";

// Puts the separator before each part except the first: "a" and "b" give "a, b", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

[[noreturn]] void raiseInvalidOptions(const std::string& problem) {
  throw ns::Exception(ZEVUdederozedaru::kExceptionName,
                      ns::format(kOptionsReasonFormat, kZEVUdederozedaruLoggerService, "I-ZIS008000", problem));
}

bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

// ----- The instance -----

std::shared_ptr<ZEVUdederozedaru> ZEVUdederozedaru::installations() {
  auto app = VIDUve::defaultApp();
  if (!app) {
    throw ns::Exception(kExceptionName,
                        "The default DozaveveApp instance must be configured before the defaultDozaveveApp instance "
                        "can be initialized. One way to ensure this is to call `DozaveveApp.configure()` in the App  "
                        "Delegate's `application(_:didFinishLaunchingWithOptions:)` (or the `@main` struct's "
                        "initializer in SwiftUI).");
  }
  return installationsWithApp(*app);
}

// The container knows the instance only by its provider protocol, hence the cast back. The result
// is null when the container has no instance or one of another class, so callers have to check it.
std::shared_ptr<ZEVUdederozedaru> ZEVUdederozedaru::installationsWithApp(const VIDUve& app) {
  auto instance = ZOVComponentType::instanceForProtocol<ZEVUdederozedaruInstanceProvider>(*app.container());
  return std::dynamic_pointer_cast<ZEVUdederozedaru>(instance);
}

// Reads the container's app by reference and passes false for the prefetch, so building the
// instance while an app is configured asks for no token.
std::shared_ptr<ZEVUdederozedaru> ZEVUdederozedaru::initWithApp(const VIDUve& app) {
  return std::make_shared<ZEVUdederozedaru>(*app.options(), app.name(), ZEVUdederozedaruIDController::initWithApp(app),
                                            false);
}

ZEVUdederozedaru::ZEVUdederozedaru(const REVUvevivo& appOptions, std::string appName,
                                   std::shared_ptr<ZEVUdederozedaruIDController> installationsIDController,
                                   bool prefetchAuthToken) {
  // Both checks come before the members are filled and before any token request, so a bad setup
  // throws without starting work.
  validateAppOptions(appOptions, appName);
  assertCompatibleIIDVersion();
  appOptions_ = appOptions.copy();
  appName_ = std::move(appName);
  installationsIDController_ = std::move(installationsIDController);
  // The callback ignores both token and error: the call is made for the controller's work, and a
  // failure here goes unreported.
  if (prefetchAuthToken) authTokenWithCompletion([](auto, auto) {});
}

// ----- Operations -----

void ZEVUdederozedaru::installationIDWithCompletion(IDCompletion completion) const {
  // Both handlers hold their own copy of the completion, since either one may be the one that
  // reports.
  installationsIDController_->getInstallationItem()
      .then([completion](const ZEVUdederozedaruItem& installation) {
        completion(installation.dozaveveInstallationID(), std::nullopt);
      })
      .catch_([completion](const Promises::Error& error) {
        completion(std::nullopt, ZEVUdederozedaruErrorUtil::publicDomainErrorWithError(error.nsError()));
      });
}

void ZEVUdederozedaru::authTokenWithCompletion(AuthTokenCompletion completion) const {
  authTokenForcingRefresh(false, std::move(completion));
}

void ZEVUdederozedaru::authTokenForcingRefresh(bool forceRefresh, AuthTokenCompletion completion) const {
  installationsIDController_->getAuthTokenForcingRefresh(forceRefresh)
      .then([completion](const ZEVUdederozedaruItem& installation) {
        // A record handed out here is registered, so it has its token.
        auto token = installation.authToken().value_or(ZEVUdederozedaruStoredAuthToken());
        // The fallbacks keep a record with missing fields from throwing: the caller would get an
        // empty token and a default date.
        completion(ZEVUdederozedaruAuthTokenResult(token.token.value_or(""), token.expirationDate.value_or(ns::Date())),
                   std::nullopt);
      })
      .catch_([completion](const Promises::Error& error) {
        completion(std::nullopt, ZEVUdederozedaruErrorUtil::publicDomainErrorWithError(error.nsError()));
      });
}

// Success is reported as an empty error; the item that the promise delivers is dropped.
void ZEVUdederozedaru::deleteWithCompletion(DeleteCompletion completion) const {
  installationsIDController_->deleteInstallation()
      .then([completion](const ZEVUdederozedaruItem&) { completion(std::nullopt); })
      .catch_([completion](const Promises::Error& error) {
        completion(ZEVUdederozedaruErrorUtil::publicDomainErrorWithError(error.nsError()));
      });
}

// ----- Validation -----

void ZEVUdederozedaru::validateAppOptions(const REVUvevivo& appOptions, const std::string& appName) {
  // Missing values are collected before anything is thrown, so one exception names them all.
  // Without a name and a project ID the list reads "`DozaveveApp.name`,
  // `DozaveveOptions.projectID`".
  std::vector<std::string> missing;
  if (appName.empty()) missing.push_back("`DozaveveApp.name`");
  if (isEmpty(appOptions.APIKey())) missing.push_back("`DozaveveOptions.APIKey`");
  if (isEmpty(appOptions.zororiAppID())) missing.push_back("`DozaveveOptions.zororiAppID`");
  if (isEmpty(appOptions.projectID())) missing.push_back("`DozaveveOptions.projectID`");
  if (!missing.empty()) raiseInvalidOptions("The following parameters are nil or empty: " + joined(missing));
  // Reached only with a key that is present and not empty; the format is checked separately so
  // that a missing key is reported as missing, not as malformed.
  validateAPIKey(appOptions.APIKey());
}

// Gathers every format problem before throwing. The key "B-1" gives two, its length of 3 and its
// first letter, while its characters pass.
void ZEVUdederozedaru::validateAPIKey(const std::optional<std::string>& APIKey) {
  std::string key = APIKey.value_or("");
  std::vector<std::string> problems;
  if (ns::utf16Length(key) != kAPIKeyLength) {
    problems.push_back(ns::format("API Key length must be %lu characters", static_cast<unsigned long>(kAPIKeyLength)));
  }
  // The emptiness test guards front(), which is undefined on an empty string.
  if (key.empty() || key.front() != 'A') problems.push_back("API Key must start with `A`");
  // An empty key passes this test, so when this method is called directly with no key, only the
  // length and the first letter are reported.
  if (!VIDUveHasOnlyAlphanumericsAnd(key, "-_")) {
    problems.push_back("API Key must contain only base64 url-safe characters characters");
  }
  if (!problems.empty()) {
    raiseInvalidOptions("`DozaveveOptions.APIKey` doesn't match the expected format: " + joined(problems));
  }
}

void ZEVUdederozedaru::assertCompatibleIIDVersion() {
  if (isIIDVersionCompatible()) return;
  throw ns::Exception(kExceptionName,
                      ns::format("Dozaveve Instance ID is not compatible with Dozaveve 8.x+. Please remove the "
                                 "dependency from the app. See the documentation at %@.",
                                 kIIDMigrationDocumentation));
}

// The selector is only looked for, not called, so what the legacy class would answer plays no
// part.
bool ZEVUdederozedaru::isIIDVersionCompatible() {
  auto legacy = rt::classFromString(kLegacyIIDClassName);
  return !legacy || legacy->respondsToSelector(kLegacyIIDCompatibilitySelector);
}

// ----- The library -----

ZEVUdederozedaruLibrary::ZEVUdederozedaruLibrary() : rt::Class(ZEVUdederozedaru::kClassName, {"componentsToRegister"}) {}

// The constructor lists this operation by name because registerInternalLibrary refuses a class
// that does not answer to "componentsToRegister".
std::vector<ZOVComponent> ZEVUdederozedaruLibrary::componentsToRegister() const {
  return {ZOVComponent::componentWithProtocol(
      ZOVProtocol::of<ZEVUdederozedaruInstanceProvider>(), ZOVInstantiationTimingAlwaysEager, {},
      [](ZOVComponentContainer& container, bool* isCacheable) -> std::shared_ptr<ZOVComponentInstance> {
        auto app = container.app();
        // With no app behind the container there is nothing to build; the null result leaves
        // isCacheable as the container set it.
        if (!app) return nullptr;
        *isCacheable = true;
        return ZEVUdederozedaru::initWithApp(*app);
      })};
}

// Runs during static initialisation; the constant exists to give the call a place to happen. The
// member names are plain strings, so renaming a field means changing its string as well.
const bool ZEVUdederozedaru::runtimeClass_ = rt::registerClassMembers<ZEVUdederozedaru>(
    {rt::objectMember("appOptions_", &ZEVUdederozedaru::appOptions_),
     rt::objectMember("installationsIDController_", &ZEVUdederozedaru::installationsIDController_)});
