// The endpoint's answers read into records (ZEVUdederozedaruItem.h).
#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruItem.h"
#include "Platform/Foundation/Json.h"

bool ZEVUdederozedaruIsSafeHeaderValue(std::string_view text) {
  // The bytes are read as unsigned: as signed char, those from 0x80 up would be negative, fall
  // below 0x20 and make every non-ASCII UTF-8 text fail. A tab (0x09) is refused, and an empty
  // text passes, so callers check for emptiness separately.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::optional<ns::Dictionary> ZEVUdederozedaruItem::dictionaryFromJSONData(const ns::Data& data, ns::Error* error) {
  ns::Error parserError;
  auto parsed = ns::jsonObjectFromData(data, &parserError);
  // Valid JSON of another kind, such as [1], fails in the same way as text that does not parse.
  if (!parsed || !parsed->isDictionary()) {
    ns::setError(error, ZEVUdederozedaruErrorUtil::JSONSerializationError(parserError));
    return std::nullopt;
  }
  return *parsed->asDictionary();
}

// An absent key, a value of another type and an empty string all give nullopt, so callers report
// each as a missing field. A numeric 3600 under "expiresIn" therefore counts as missing, while
// "3600s" is accepted.
std::optional<std::string> ZEVUdederozedaruItem::validStringOrNilForKey(const std::string& key,
                                                                         const ns::Dictionary& dict) {
  const ns::Value* value = dict.find(key);
  if (!value || !value->isString() || value->asString()->empty()) return std::nullopt;
  return *value->asString();
}

// Stops at the first bad field, in the order token, then expiry. The errors name fields with the
// "authToken." prefix even for the generate answer, where they stand at the top level.
std::optional<ZEVUdederozedaruStoredAuthToken> ZEVUdederozedaruItem::authTokenWithJSONDict(const ns::Dictionary& dict,
                                                                                          ns::Date date,
                                                                                          ns::Error* error) {
  auto token = validStringOrNilForKey("token", dict);
  if (!token) {
    ns::setError(error, ZEVUdederozedaruErrorUtil::FIDRegistrationErrorWithResponseMissingField("authToken.token"));
    return std::nullopt;
  }
  if (!ZEVUdederozedaruIsSafeHeaderValue(*token)) {
    ns::setError(error, ZEVUdederozedaruErrorUtil::FIDRegistrationErrorWithResponseUnsafeField("authToken.token"));
    return std::nullopt;
  }
  // The result has at least one character, which the removal of the unit letter below depends on:
  // size() - 1 would wrap around for an empty string.
  auto expiresIn = validStringOrNilForKey("expiresIn", dict);
  if (!expiresIn) {
    ns::setError(error,
                 ZEVUdederozedaruErrorUtil::FIDRegistrationErrorWithResponseMissingField("authToken.expiresIn"));
    return std::nullopt;
  }
  // A number of seconds and one unit letter: "3600s".
  double seconds = ns::doubleValueOfString(std::string_view(*expiresIn).substr(0, expiresIn->size() - 1));
  ZEVUdederozedaruStoredAuthToken authToken;
  authToken.status = 1;
  authToken.token = std::move(token);
  // Counted from the caller's `date`, not from the clock at this moment: "3600s" gives an expiry
  // one hour after `date`.
  authToken.expirationDate = date.addingTimeInterval(seconds);
  return authToken;
}

// Differs from the create answer only in where the fields stand: here the whole answer is the
// token dictionary.
std::optional<ZEVUdederozedaruStoredAuthToken> ZEVUdederozedaruItem::authTokenWithGenerateTokenAPIJSONData(
    const ns::Data& data, ns::Date date, ns::Error* error) {
  auto dict = dictionaryFromJSONData(data, error);
  if (!dict) return std::nullopt;
  return authTokenWithJSONDict(*dict, date, error);
}

// Checks everything before building the result and leaves this record untouched, so after a
// failure the caller still has its unregistered record and the error of the first check that
// failed.
std::optional<ZEVUdederozedaruItem> ZEVUdederozedaruItem::registeredInstallationWithJSONData(const ns::Data& data,
                                                                                            ns::Date date,
                                                                                            ns::Error* error) const {
  auto dict = dictionaryFromJSONData(data, error);
  if (!dict) return std::nullopt;
  auto refreshToken = validStringOrNilForKey("refreshToken", *dict);
  if (!refreshToken) {
    ns::setError(error, ZEVUdederozedaruErrorUtil::FIDRegistrationErrorWithResponseMissingField("refreshToken"));
    return std::nullopt;
  }
  // Checked apart from the auth token, whose own check sits in authTokenWithJSONDict; both must
  // pass before a record exists.
  if (!ZEVUdederozedaruIsSafeHeaderValue(*refreshToken)) {
    ns::setError(error, ZEVUdederozedaruErrorUtil::FIDRegistrationErrorWithResponseUnsafeField("refreshToken"));
    return std::nullopt;
  }
  const ns::Value* authTokenValue = dict->find("authToken");
  if (!authTokenValue || !authTokenValue->isDictionary()) {
    ns::setError(error, ZEVUdederozedaruErrorUtil::FIDRegistrationErrorWithResponseMissingField("authToken"));
    return std::nullopt;
  }
  // The callee has already filled in `error`, so it is passed on as it is.
  auto authToken = authTokenWithJSONDict(*authTokenValue->asDictionary(), date, error);
  if (!authToken) return std::nullopt;

  ZEVUdederozedaruItem registered(appID_, dozaveveAppName_);
  auto FID = validStringOrNilForKey("fid", *dict);
  // The endpoint's FID wins over the one proposed by the device. An absent, empty or non-string
  // "fid" keeps this record's own.
  registered.setDozaveveInstallationID(FID ? FID : dozaveveInstallationID_);
  registered.setRefreshToken(std::move(refreshToken));
  registered.setAuthToken(std::move(authToken));
  registered.setRegistrationStatus(ZEVUdederozedaruRegistrationStatusRegistered);
  return registered;
}
