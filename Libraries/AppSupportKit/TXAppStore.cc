/*
 * Answers lookups of store records from the file cache or, when that falls short, from the lookup
 * service, and opens product pages. A lookup first drops the ids that are not decimal digits, then
 * tries the cache; one missing or old record sends the whole list to the service. The answer is
 * parsed into records, which are written to the cache on the way to the completion, so the next
 * lookup can end without the network. The cache itself is the only state lookups share, and the
 * session answers on the main queue to keep its use on one thread.
 */
#include "Libraries/AppSupportKit/TXAppStore.h"

#include <algorithm>

#include "Libraries/AppSupportKit/NSDateUtilities.h"
#include "Libraries/AppSupportKit/QueryValue.h"
#include "Libraries/AppSupportKit/TXCache.h"
#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXMoreAppsList.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Network/URLSession.h"

namespace {

// A lookup names a handful of apps: its answer is kilobytes. Anything far
// past that is refused or cut rather than read into memory.
constexpr int64_t kMaximumLookupLength = 1 << 20;

// Lookups answer on the main queue, where the cache is read and written.
const std::shared_ptr<net::URLSession>& lookupSession() {
  // Built on first use and kept on the heap without a matching delete, so no destructor runs at
  // exit while a task may still be using the session.
  static auto* session = [] {
    auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.setMaximumBodyLength(kMaximumLookupLength);
    return new std::shared_ptr<net::URLSession>(
        net::URLSession::create(configuration, nullptr, dispatch::Queue::main()));
  }();
  return *session;
}

// Order and duplicates are kept, so the cached records can be counted against this list: "12",
// "x", "12" gives two ids, and two cached records are then a full hit.
std::vector<std::string> storeIDs(const std::vector<std::string>& appIDs) {
  std::vector<std::string> ids;
  std::copy_if(appIDs.begin(), appIDs.end(), std::back_inserter(ids), TXAppStore::isStoreID);
  return ids;
}

// The user's first language without its region ("pt" for "pt-BR").
std::string lookupLanguage() {
  auto languages = ns::Locale::preferredLanguages();
  std::string language = languages.empty() ? "en" : languages.front();
  // Without a hyphen find returns npos and substr keeps the whole text: "en" stays "en", while
  // "zh-Hans-CN" becomes "zh".
  return language.substr(0, language.find('-'));
}

ns::URL lookupURL(const std::vector<std::string>& ids) {
  std::string joined;
  // The comma is put in after each id is encoded, so it stays a separator: "12" and "34" give
  // "12,34", not "12%2C34".
  for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + percentEncodedQueryValue(id);
  // A locale without a region leaves the country empty but keeps its parameter in the query.
  std::string country = ns::Locale::current().regionCode().value_or("");
  return *ns::URL::withString(ns::format("https://%@/lookup?country=%@&lang=%@&id=%@", TXAppStore::kLookupHost,
                                         percentEncodedQueryValue(country),
                                         percentEncodedQueryValue(lookupLanguage()), joined));
}

// The software records of a 2xx answer, each cached under its store id;
// absent with the error for anything but a JSON object with "results".
std::optional<TXAppStore::Records> recordsOfAnswer(const ns::Data& body, int status, ns::Error* error) {
  // A parse failure leaves the parser's own error in place; the error made below is for valid JSON
  // of the wrong shape.
  auto json = ns::jsonObjectFromData(body, error);
  if (!json) return std::nullopt;
  const ns::Dictionary* answer = json->asDictionary();
  const ns::Value* results = answer ? answer->find("results") : nullptr;
  if (!results || !results->isArray()) {
    ns::setError(error, ns::Error::withDescription(TXAppStore::kHTTPResponseErrorDomain, status,
                                                   "The store's answer holds no list of results."));
    return std::nullopt;
  }
  TXAppStore::Records records;
  for (const auto& element : *results->asArray()) {
    const ns::Dictionary* record = element.asDictionary();
    const ns::Value* kind = record ? record->find("kind") : nullptr;
    // Elements that are not dictionaries, or whose kind is missing or not a string, are passed
    // over, so one odd element does not fail the whole answer.
    if (!kind || !kind->isString() || kind->stringValue() != "software") continue;
    // The digits check matters because the id becomes part of a file name. The result of the write
    // is ignored: a record that could not be cached is still delivered.
    if (auto id = TXMoreAppsList::storeID(*record); id && TXAppStore::isStoreID(*id))
      TXCache::storeItemsToCache(ns::KeyedArchiveObject(ns::Value(*record)), TXAppStore::infoKey(*id));
    records.push_back(*record);
  }
  return records;
}

}  // namespace

std::shared_ptr<TXAppStore> TXAppStore::sharedPointer() {
  // The instance is held by a shared pointer because the product page is given one as its
  // delegate. The constructor is private, which rules out make_shared here.
  static auto* store = new std::shared_ptr<TXAppStore>(new TXAppStore());
  return *store;
}

TXAppStore& TXAppStore::sharedInstance() { return *sharedPointer(); }

bool TXAppStore::isStoreID(const std::string& appID) {
  // The test for empty is needed because all_of is true for an empty range. Comparing with '0' and
  // '9' directly keeps the locale out of it.
  return !appID.empty() && std::all_of(appID.begin(), appID.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TXAppStore::Records TXAppStore::loadAppIdsFromCache(const std::vector<std::string>& appIDs,
                                                    std::optional<ns::Date> oldest) {
  Records records;
  for (const auto& id : storeIDs(appIDs)) {
    // Declared inside the loop, so the date of one entry cannot be taken for that of the next when
    // the next has none.
    std::optional<ns::Date> stored;
    auto entry = TXCache::restoreItemsFromCache(infoKey(id), &stored);
    const ns::Value* value = entry.value();
    // A miss and an entry of another class, such as an image, both end here. Skipped ids leave no
    // gap, so the list may be shorter than the ids and a position in it does not tell which id it
    // belongs to.
    if (!value || !value->isDictionary()) continue;
    if (oldest && stored && !NSDateUtilities::isLaterThanDate(*stored, *oldest)) continue;
    records.push_back(*value->asDictionary());
  }
  return records;
}

void TXAppStore::loadAppIds(const std::vector<std::string>& appIDs, int64_t useCacheDaysOld, Completion completion) {
  if (!completion) return;
  std::vector<std::string> ids = storeIDs(appIDs);
  if (ids.empty()) return completion({}, std::nullopt);
  Records fresh = loadAppIdsFromCache(ids, NSDateUtilities::dateWithDaysBeforeNow(useCacheDaysOld));
  // All or nothing: with three ids and two fresh records, the service is asked for all three and
  // the two are dropped here, so an answer does not mix cached and new records.
  if (fresh.size() == ids.size()) return completion(std::move(fresh), std::nullopt);

  net::URLRequest request(lookupURL(ids));
  // The ids and the completion are captured by value because the handler runs after this call has
  // returned. It needs no instance, as what it calls is static.
  lookupSession()
      ->dataTask(request, [ids, completion](std::optional<ns::Data> data, std::optional<net::HTTPURLResponse> response,
                                            std::optional<ns::Error> error) {
        // A transport error is kept as it is; the status is looked at only when there is none. A
        // 404, for example, becomes an error with code 404, and its body is not parsed.
        if (!error && response && (response->statusCode() < 200 || response->statusCode() > 299))
          error = ns::Error::withDescription(kHTTPResponseErrorDomain, response->statusCode(),
                                             ns::format("The server returned a %@ error",
                                                        static_cast<long long>(response->statusCode())));
        std::optional<Records> records;
        if (!error) {
          ns::Error answerError;
          // Missing data is parsed as an empty body, which holds no results and so takes the
          // failure path. A missing response gives the error code 0.
          records = recordsOfAnswer(data.value_or(ns::Data{}), response ? response->statusCode() : 0, &answerError);
          if (!records) error = answerError;
        }
        if (records) return completion(std::move(*records), std::nullopt);
        completion(loadAppIdsFromCache(ids, std::nullopt), error);
      })
      ->resume();
}

void TXAppStore::showAppId(const std::string& appID) {
  if (!isStoreID(appID)) return;
  ns::Dictionary parameters{{sk::kStoreProductParameterITunesItemIdentifier, ns::Value(appID)},
                            {sk::kStoreProductParameterCampaignToken, ns::Value("moreapps:" + appID)}};
  // The page refuses an empty token: it is left out rather than sent empty.
  auto token = TXConfig::sharedInstance().appAffiliateToken();
  if (token && token->isString() && !token->stringValue().empty())
    parameters.set(sk::kStoreProductParameterAffiliateToken, *token);
  auto page = std::make_shared<sk::StoreProductViewController>();
  page->setDelegate(sharedPointer());
  TXUIManager::sharedInstance().showHUDWithText(TXKit::localizedString("Loading..."));
  // The handler holds the page, which keeps it alive until loading ends. Success and failure are
  // treated alike: the HUD goes first, then the page is presented.
  page->loadProductWithParameters(parameters, [page](bool, std::optional<ns::Error>) {
    TXUIManager::sharedInstance().hideHUD();
    TXUIManager::presentViewController(page, true);
  });
}

std::string TXAppStore::appStoreURLForAppID(const std::string& appID) const {
  std::string url = ns::format("https://%@/app/id%@?mt=8&ls=1&ct=email-sign", kStoreHost, appID);
  auto token = TXConfig::sharedInstance().appAffiliateToken();
  // The configured value may be of any type, so it is tested for being a string first. Encoding
  // keeps it a single value: "a&b" is appended as "&at=a%26b".
  if (token && token->isString() && !token->stringValue().empty())
    url += "&at=" + percentEncodedQueryValue(token->stringValue());
  return url;
}

void TXAppStore::productViewControllerDidFinish(sk::StoreProductViewController& controller) {
  TXUIManager::dismissViewController(controller.shared(), true);
}
