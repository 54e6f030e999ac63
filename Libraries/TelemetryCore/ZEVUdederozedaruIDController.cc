/*
 * Takes one app's installation record through loading, creation, registration, token refresh and
 * deletion, as promise chains over a local store, a server API and a back-off gate. Public calls
 * go through single-operation caches whose handlers start the private chains. A token chain begins
 * with a get, and a get that succeeds asks in turn for a token check. Records pass from step to
 * step, and what a registration or refresh returns is saved before it is handed on. The caches are
 * built after construction, so a controller has to come from one of the init functions.
 */
#include "Libraries/TelemetryCore/ZEVUdederozedaruIDController.h"

#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruLogging.h"
#include "Libraries/TelemetryCore/ZOVLogger.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

using Item = ZEVUdederozedaruItem;
using ItemPromise = ZEVUdederozedaruIDController::ItemPromise;

// One service name serves all apps; the store is given the app ID and app name to tell records
// apart.
constexpr const char* kKeychainService = "com.dozaveve.ZEVUdederozedaru.installations";
// A token with less left than this is renewed before it is handed out.
constexpr double kAuthTokenExpirationThreshold = 3600;

// Gives an empty string when the user info holds no reason, so the log call needs no check of its
// own.
std::string failureReason(const ns::Error& error) {
  const ns::Value* reason = error.userInfo().find(ns::kLocalizedFailureReasonErrorKey);
  return reason ? reason->stringValue() : std::string();
}

// A stored record that is there but cannot be read (the keychain failed,
// or its archive does not decode) is replaced like a missing one, but it is
// not "none": say so. Not found is the normal first launch, and a record
// that failed validation was logged by the validation.
void logUnreadableStoredInstallation(const ns::Error& error) {
  if (error.domain() == kZEVUdederozedaruErrorDomain || error.domain() == PRMPromiseErrorDomain) return;
  ZOVLogAtWarningLevel(kZEVUdederozedaruLoggerService, "I-ZIS002005", "Stored installation could not be read: %@",
                       error.description());
}

ItemPromise rejected(const ns::Error& error) {
  return ZEVUdederozedaruErrorUtil::rejectedPromiseWithError<Item>(error);
}

// The handlers of the caches hold the controller weakly.
template <class Operation>
std::function<ItemPromise()> weakHandler(const std::weak_ptr<ZEVUdederozedaruIDController>& weak, Operation operation) {
  // The controller owns the caches and the caches own these handlers, so a strong capture here
  // would be a cycle that keeps the controller alive for good.
  return [weak, operation] {
    // The lock keeps the controller alive while the operation starts. After that the operation's
    // own chain holds it through shared_from_this().
    auto controller = weak.lock();
    if (!controller) return rejected(ZEVUdederozedaruErrorUtil::installationsErrorWithCode(
        ZEVUdederozedaruErrorCodeUnknown, "The installations controller is gone.", std::nullopt));
    return operation(*controller);
  };
}

}  // namespace

// A missing app ID, API key, project ID or sender ID becomes an empty string here instead of
// stopping the setup.
std::shared_ptr<ZEVUdederozedaruIDController> ZEVUdederozedaruIDController::initWithApp(const VIDUve& app) {
  auto options = app.options();
  auto storage = std::make_shared<ZULKeychainStorage>(keychainServiceWithAppID(options->zororiAppID().value_or("")));
  auto store = std::make_shared<ZEVUdederozedaruStore>(storage, options->appGroupID());
  auto service = std::make_shared<ZEVUdederozedaruAPIService>(options->APIKey().value_or(""),
                                                              options->projectID().value_or(""), app.heartbeatLogger());
  auto IIDStore = std::make_shared<ZEVUdederozedaruIIDStore>();
  auto IIDTokenStore = std::make_shared<ZEVUdederozedaruIIDTokenStore>(options->ZCMSenderID().value_or(""));
  auto backoff = std::make_shared<ZEVUdederozedaruBackoffController>();
  return initWithZororiAppID(options->zororiAppID().value_or(""), app.name(), store, service, IIDStore, IIDTokenStore,
                             backoff);
}

// Builds in two steps because the cache handlers need a weak pointer to the controller, which does
// not exist until make_shared has returned.
std::shared_ptr<ZEVUdederozedaruIDController> ZEVUdederozedaruIDController::initWithZororiAppID(
    std::string appID, std::string appName, std::shared_ptr<ZEVUdederozedaruStore> installationsStore,
    std::shared_ptr<ZEVUdederozedaruAPIService> APIService, std::shared_ptr<ZEVUdederozedaruIIDStore> IIDStore,
    std::shared_ptr<ZEVUdederozedaruIIDTokenStore> IIDTokenStore,
    std::shared_ptr<ZEVUdederozedaruBackoffControllerProtocol> backoffController) {
  auto controller = std::make_shared<ZEVUdederozedaruIDController>(
      Passkey{}, std::move(appID), std::move(appName), std::move(installationsStore), std::move(APIService),
      std::move(IIDStore), std::move(IIDTokenStore), std::move(backoffController));
  // Called from the constructor, this would get an empty weak pointer, and each handler would then
  // answer that the controller is gone.
  controller->makeCaches();
  return controller;
}

// Leaves the four caches null: getting, token requests and deletion must wait until makeCaches()
// has run.
ZEVUdederozedaruIDController::ZEVUdederozedaruIDController(
    Passkey, std::string appID, std::string appName, std::shared_ptr<ZEVUdederozedaruStore> installationsStore,
    std::shared_ptr<ZEVUdederozedaruAPIService> APIService, std::shared_ptr<ZEVUdederozedaruIIDStore> IIDStore,
    std::shared_ptr<ZEVUdederozedaruIIDTokenStore> IIDTokenStore,
    std::shared_ptr<ZEVUdederozedaruBackoffControllerProtocol> backoffController)
    : appID_(std::move(appID)),
      appName_(std::move(appName)),
      installationsStore_(std::move(installationsStore)),
      APIService_(std::move(APIService)),
      IIDStore_(std::move(IIDStore)),
      IIDTokenStore_(std::move(IIDTokenStore)),
      backoffController_(std::move(backoffController)) {}

// Plain and forced token requests get separate caches, so that a forced refresh can start while a
// plain check is still running. Both handlers leave mayRegenerate at its default, true, so each
// operation started from a cache may replace the installation once.
void ZEVUdederozedaruIDController::makeCaches() {
  std::weak_ptr<ZEVUdederozedaruIDController> weak = weak_from_this();
  getInstallationPromiseCache_ = std::make_unique<Cache>(
      weakHandler(weak, [](ZEVUdederozedaruIDController& c) { return c.createGetInstallationItemPromise(); }));
  authTokenPromiseCache_ = std::make_unique<Cache>(weakHandler(
      weak, [](ZEVUdederozedaruIDController& c) { return c.installationWithValidAuthTokenForcingRefresh(false); }));
  authTokenForcingRefreshPromiseCache_ = std::make_unique<Cache>(weakHandler(
      weak, [](ZEVUdederozedaruIDController& c) { return c.installationWithValidAuthTokenForcingRefresh(true); }));
  deleteInstallationPromiseCache_ = std::make_unique<Cache>(
      weakHandler(weak, [](ZEVUdederozedaruIDController& c) { return c.createDeleteInstallationPromise(); }));
}

std::string ZEVUdederozedaruIDController::keychainServiceWithAppID(const std::string&) { return kKeychainService; }

// Decides whether the legacy stores are used at all: for other apps both the migration and the
// legacy deletion are skipped.
bool ZEVUdederozedaruIDController::isDefaultApp() const { return appName_ == kVIDUveDefaultAppName; }

// ----- Get or create -----

ItemPromise ZEVUdederozedaruIDController::getInstallationItem() {
  return getInstallationPromiseCache_->getExistingPendingOrCreateNewPromise();
}

// A fallback to a new record happens only when reading the stored one fails. If creating or saving
// the new one fails, that error goes to the caller and no token check starts.
ItemPromise ZEVUdederozedaruIDController::createGetInstallationItemPromise() {
  ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS002000", "%s, appName: %@",
                     "-[ZEVUdederozedaruIDController createGetInstallationItemPromise]", appName_);
  auto self = shared_from_this();
  ItemPromise installation = getStoredInstallation().recover([self](const Promises::Error& error) {
    logUnreadableStoredInstallation(error.nsError());
    return self->createAndSaveFID();
  });
  // Every fetch starts a token check, which registers a new installation.
  installation.then([self](const Item&) { self->getAuthTokenForcingRefresh(false); });
  // Returns the record's promise, not the token check's, so the caller neither waits for the
  // network nor sees a failed check. The check calls get again, but that second get's own check
  // joins the token operation still pending, which ends the recursion.
  return installation;
}

// A record that fails validation turns into a rejection. A get answers it with a new record, while
// a deletion that started here ends with it.
ItemPromise ZEVUdederozedaruIDController::getStoredInstallation() {
  return installationsStore_->installationForAppID(appID_, appName_).validate([](const Item& installation) {
    ns::Error error;
    if (installation.isValid(&error)) return true;
    ZOVLogAtWarningLevel(kZEVUdederozedaruLoggerService, "I-ZIS002004", "Stored installation validation error: %@",
                         error.localizedDescription());
    return false;
  });
}

// Saves first and notifies second, so an observer that asks for the installation at once finds the
// new record. A failed save rejects and posts nothing.
ItemPromise ZEVUdederozedaruIDController::createAndSaveFID() {
  auto self = shared_from_this();
  return migrateOrGenerateInstallation()
      .then([self](const Item& installation) { return self->saveInstallation(installation); })
      .then([self](const Item& installation) {
        self->postFIDDidChangeNotification();
        return installation;
      });
}

// The store fulfils with a null value, so the captured copy is returned to give the next step the
// record again.
ItemPromise ZEVUdederozedaruIDController::saveInstallation(const Item& installation) {
  return installationsStore_->saveInstallation(installation).then([installation](const ns::Null&) {
    return installation;
  });
}

// Yields an unsaved, unregistered record; saving it is left to createAndSaveFID().
ItemPromise ZEVUdederozedaruIDController::migrateOrGenerateInstallation() {
  auto self = shared_from_this();
  if (!isDefaultApp()) {
    // Only the default app ever had a legacy instance ID.
    return ItemPromise(PRMPromise::resolvedWith(
        Promises::toObject(createInstallationWithFID(Item::generateFID(), std::nullopt))));
  }
  // Both legacy values are needed: if either lookup fails, the pair is rejected and the recovery
  // below makes a new FID without a token. An identifier found without its token is therefore not
  // carried over.
  return Promises::all(IIDStore_->existingIID(), IIDTokenStore_->existingIIDDefaultToken())
      .then([self](const std::tuple<std::string, std::string>& legacy) {
        return self->createInstallationWithFID(std::get<0>(legacy), std::get<1>(legacy));
      })
      .recover([self](const Promises::Error&) { return self->createInstallationWithFID(Item::generateFID(), std::nullopt); });
}

// Only fills in a record; nothing is stored or sent. The unregistered status is what makes the
// next token operation register it, and what lets a deletion skip the server.
Item ZEVUdederozedaruIDController::createInstallationWithFID(const std::string& FID,
                                                             const std::optional<std::string>& IIDDefaultToken) const {
  Item installation(appID_, appName_);
  installation.setDozaveveInstallationID(FID);
  installation.setIIDDefaultToken(IIDDefaultToken);
  installation.setRegistrationStatus(ZEVUdederozedaruRegistrationStatusUnregistered);
  return installation;
}

// ----- Registration and tokens -----

ItemPromise ZEVUdederozedaruIDController::registerInstallationIfNeeded(const Item& installation) {
  // A registered record passes straight through, even while the back-off forbids requests.
  if (installation.registrationStatus() == ZEVUdederozedaruRegistrationStatusRegistered) {
    return ItemPromise(PRMPromise::resolvedWith(Promises::toObject(installation)));
  }
  // This refusal returns before any handler is attached, so waiting is not itself counted as
  // another failure.
  if (!backoffController_->isNextRequestAllowed()) {
    return rejected(ZEVUdederozedaruErrorUtil::backoffIntervalWaitError());
  }
  auto self = shared_from_this();
  // The failure handler only observes: the rejection travels on to the caller and skips the
  // success step. It comes before that step so that a failed local save is not counted against the
  // server.
  return APIService_->registerInstallation(installation)
      .catch_([self](const Promises::Error& error) {
        self->updateBackoffWithSuccess(false, error.nsError());
        if (doesRegistrationErrorRequireConfigChange(error.nsError())) {
          ZOVLogAtErrorLevel(kZEVUdederozedaruLoggerService, "I-ZIS002003",
                             "Dozaveve Installation registration failed for app with name: %@, error:\n%@\nPlease "
                             "make sure you use valid ZororiService-Info.plist",
                             self->appName_, failureReason(error.nsError()));
        }
      })
      .then([self, installation](const Item& registered) {
        // Recorded as soon as the server has answered, before the save, because the back-off
        // follows the server and not the keychain.
        self->updateBackoffWithSuccess(true, std::nullopt);
        return self->saveInstallation(registered).then([self, installation](const Item& saved) {
          // Compares with the record that was sent: if FID A went out and B came back, observers
          // are told, and only after B has been saved.
          if (saved.dozaveveInstallationID() != installation.dozaveveInstallationID()) {
            self->postFIDDidChangeNotification();
          }
          return saved;
        });
      });
}

// Errors without an HTTP response, such as a lost connection, give false. So a 403 adds the
// configuration hint to the log while a 500 does not; the registration is rejected in both cases.
bool ZEVUdederozedaruIDController::doesRegistrationErrorRequireConfigChange(const ns::Error& error) {
  auto response = ZEVUdederozedaruHTTPError::HTTPResponse(error);
  if (!response) return false;
  int status = response->statusCode();
  return status == 400 || status == 403 || status == 404;
}

ItemPromise ZEVUdederozedaruIDController::getAuthTokenForcingRefresh(bool forceRefresh) {
  // A plain request joins a running forced refresh; a forced one never
  // joins a plain one.
  if (!forceRefresh && !authTokenForcingRefreshPromiseCache_->getExistingPendingPromise()) {
    return authTokenPromiseCache_->getExistingPendingOrCreateNewPromise();
  }
  // A plain request gets here only when the check above found a forced refresh running, so it
  // joins that one instead of forcing its own.
  return authTokenForcingRefreshPromiseCache_->getExistingPendingOrCreateNewPromise();
}

// Runs get, registration and refresh in that order, since the refresh needs a registered record. A
// failure in the first two goes directly to the caller.
ItemPromise ZEVUdederozedaruIDController::installationWithValidAuthTokenForcingRefresh(bool forceRefresh,
                                                                                   bool mayRegenerate) {
  ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS002001",
                     "-[ZEVUdederozedaruIDController installationWithValidAuthTokenForcingRefresh:%@], appName: %@",
                     ns::Value(forceRefresh ? int64_t{1} : int64_t{0}), appName_);
  auto self = shared_from_this();
  return getInstallationItem()
      .then([self](const Item& installation) { return self->registerInstallationIfNeeded(installation); })
      .then([self, forceRefresh, mayRegenerate](const Item& installation) -> ItemPromise {
        const auto& token = installation.authToken();
        // A token without an expiration date counts as stale, as does a missing one. With exactly
        // 3600 s left it is still fresh; with 3599 s left it is refreshed.
        bool fresh = token && token->expirationDate &&
                     token->expirationDate->timeIntervalSince(ns::Date::now()) >= kAuthTokenExpirationThreshold;
        // A record registered a moment ago may already carry a fresh token, which saves the second
        // request. A forced refresh never takes this exit.
        if (!forceRefresh && fresh) return ItemPromise(PRMPromise::resolvedWith(Promises::toObject(installation)));
        // Only a rejected refresh says the installation is gone on the
        // server; a rejected registration (a wrong project, say) would fail
        // the same way for every new installation, so it is the answer.
        return self->refreshAuthTokenForInstallation(installation).recover([self, mayRegenerate](const Promises::Error& error) {
          // The second pass stops here. Without this, a server that answers 401 for every new
          // installation would keep the operation deleting and registering forever.
          if (!mayRegenerate) return rejected(error.nsError());
          return self->regenerateFIDOnRefreshTokenErrorIfNeeded(error.nsError());
        });
      });
}

// Uses the same back-off controller as registration, so failures of either kind can delay both.
// The refusal carries no HTTP status and so cannot cause the installation to be replaced.
ItemPromise ZEVUdederozedaruIDController::refreshAuthTokenForInstallation(const Item& installation) {
  if (!backoffController_->isNextRequestAllowed()) {
    return rejected(ZEVUdederozedaruErrorUtil::backoffIntervalWaitError());
  }
  auto self = shared_from_this();
  return APIService_->refreshAuthTokenForInstallation(installation)
      .catch_([self](const Promises::Error& error) { self->updateBackoffWithSuccess(false, error.nsError()); })
      .then([self](const Item& refreshed) {
        self->updateBackoffWithSuccess(true, std::nullopt);
        return self->saveInstallation(refreshed);
      });
}

// Other failures, such as a 500 or a back-off refusal, are passed on and leave the local record as
// it is.
ItemPromise ZEVUdederozedaruIDController::regenerateFIDOnRefreshTokenErrorIfNeeded(const ns::Error& error) {
  if (!ZEVUdederozedaruErrorUtil::isAPIError(error, 404) && !ZEVUdederozedaruErrorUtil::isAPIError(error, 401)) {
    return rejected(error);
  }
  // The server no longer knows the installation: start over with a new
  // one, and take its answer, whatever it is.
  auto self = shared_from_this();
  // Fetches the record again instead of using a captured one, so what is deleted is what is
  // current now. No delete request is sent, as the server has just refused this installation.
  return getInstallationItem()
      .then([self](const Item& installation) { return self->deleteInstallationLocally(installation); })
      .then([self](const Item&) {
        // Called directly and not through getAuthTokenForcingRefresh(), which would return the
        // pending operation that is itself waiting for this result, and neither would ever end.
        // The get inside finds no stored record and creates one. No refresh is forced, so a token
        // that comes with the registration is enough.
        return self->installationWithValidAuthTokenForcingRefresh(false, /*mayRegenerate=*/false);
      });
}

// ----- Deletion -----

ItemPromise ZEVUdederozedaruIDController::deleteInstallation() {
  return deleteInstallationPromiseCache_->getExistingPendingOrCreateNewPromise();
}

// Falls back to the stored record and not to a get, which would create an installation just to
// delete it. With no valid record stored, or when the operation it waits for fails, the deletion
// is rejected with that error.
ItemPromise ZEVUdederozedaruIDController::createDeleteInstallationPromise() {
  ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS002002", "%s, appName: %@",
                     "-[ZEVUdederozedaruIDController createDeleteInstallationPromise]", appName_);
  auto self = shared_from_this();
  auto current = mostRecentInstallationOperation();
  ItemPromise start = current ? *current : getStoredInstallation();
  return start.then([self](const Item& installation) { return self->sendDeleteInstallationRequestIfNeeded(installation); })
      .then([self](const Item& installation) { return self->deleteInstallationLocally(installation); });
}

// An unregistered record is unknown to the server, so it goes straight on to the local deletion.
ItemPromise ZEVUdederozedaruIDController::sendDeleteInstallationRequestIfNeeded(const Item& installation) {
  if (installation.registrationStatus() != ZEVUdederozedaruRegistrationStatusRegistered) {
    return ItemPromise(PRMPromise::resolvedWith(Promises::toObject(installation)));
  }
  // Any failure but a 404 is passed on before the local step, so the record stays and the deletion
  // can be tried again.
  return APIService_->deleteInstallation(installation).recover([installation](const Promises::Error& error) {
    // Already gone on the server: deleted all the same.
    if (ZEVUdederozedaruErrorUtil::isAPIError(error.nsError(), 404)) {
      return ItemPromise(PRMPromise::resolvedWith(Promises::toObject(installation)));
    }
    return rejected(error.nsError());
  });
}

// The legacy identifier has to go along with the record: if it stayed, the default app's next get
// would migrate it and bring the old identity back. The notification comes last, when both are
// gone.
ItemPromise ZEVUdederozedaruIDController::deleteInstallationLocally(const Item& installation) {
  auto self = shared_from_this();
  return installationsStore_->removeInstallationForAppID(installation.appID(), installation.dozaveveAppName())
      .then([self](const ns::Null&) { return self->deleteExistingIIDIfNeeded(); })
      .then([self, installation](const ns::Null&) {
        self->postFIDDidChangeNotification();
        return installation;
      });
}

Promises::Promise<ns::Null> ZEVUdederozedaruIDController::deleteExistingIIDIfNeeded() {
  // Fulfils with a null value so that the chain goes on to the notification for other apps too.
  if (!isDefaultApp()) return Promises::Promise<ns::Null>(PRMPromise::resolvedWith(PRMObject(ns::Null{})));
  return IIDStore_->deleteExistingIID();
}

// Looks for the operation that will end last. A token operation contains a get, so it outranks
// one; a forced refresh may have started during a plain check, but not the reverse, so it comes
// first. Gives nothing when none is running.
std::optional<ItemPromise> ZEVUdederozedaruIDController::mostRecentInstallationOperation() {
  if (auto pending = authTokenForcingRefreshPromiseCache_->getExistingPendingPromise()) return pending;
  if (auto pending = authTokenPromiseCache_->getExistingPendingPromise()) return pending;
  return getInstallationPromiseCache_->getExistingPendingPromise();
}

// ----- Back-off and notification -----

void ZEVUdederozedaruIDController::updateBackoffWithSuccess(bool success, const std::optional<ns::Error>& APIError) {
  // An outcome that maps to no event leaves the back-off state unchanged.
  auto event = ZEVUdederozedaruBackoffEventForOutcome(success ? std::nullopt : APIError);
  if (event) backoffController_->registerEvent(*event);
}

// The sender is null, so observers tell apps apart by the app name in the user info, stored under
// the notification's own name.
void ZEVUdederozedaruIDController::postFIDDidChangeNotification() {
  ns::NotificationCenter::defaultCenter().post(
      kZEVUdederozedaruIDDidChangeNotification, nullptr,
      ns::Dictionary{{kZEVUdederozedaruIDDidChangeNotification, ns::Value(appName_)}});
}

// Registration happens during static initialisation. The list is kept by hand, so a new object
// member has to be added here as well; the two string members are not objects and are left out.
const bool ZEVUdederozedaruIDController::runtimeClass_ = rt::registerClassMembers<ZEVUdederozedaruIDController>(
    {rt::objectMember("installationsStore_", &ZEVUdederozedaruIDController::installationsStore_),
     rt::objectMember("APIService_", &ZEVUdederozedaruIDController::APIService_),
     rt::objectMember("IIDStore_", &ZEVUdederozedaruIDController::IIDStore_),
     rt::objectMember("IIDTokenStore_", &ZEVUdederozedaruIDController::IIDTokenStore_),
     rt::objectMember("backoffController_", &ZEVUdederozedaruIDController::backoffController_),
     rt::objectMember("getInstallationPromiseCache_", &ZEVUdederozedaruIDController::getInstallationPromiseCache_),
     rt::objectMember("authTokenPromiseCache_", &ZEVUdederozedaruIDController::authTokenPromiseCache_),
     rt::objectMember("authTokenForcingRefreshPromiseCache_",
                      &ZEVUdederozedaruIDController::authTokenForcingRefreshPromiseCache_),
     rt::objectMember("deleteInstallationPromiseCache_",
                      &ZEVUdederozedaruIDController::deleteInstallationPromiseCache_)});
