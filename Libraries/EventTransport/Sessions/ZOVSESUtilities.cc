/*
 * Puts nanopb's C calls behind the platform's data and error types. Encoding runs the encoder
 * twice over one message and turns the failing stream's text into an ns::Error, while byte arrays
 * are made by the transport's helpers. The functions keep no state between calls.
 */
#include "Libraries/EventTransport/Sessions/ZOVSESUtilities.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdlib>

#include "Libraries/EventTransport/Sessions/SessionEvent.pb.h"
#include "Libraries/EventTransport/ZTCCTNanopbHelpers.h"
#include "Platform/Foundation/SystemControl.h"

void ZOVSESNanopbFree(void* pointer) { std::free(pointer); }

ns::Error ZOVSESMakeEncodingError(const std::string& message) {
  return ns::Error::withDescription(kZOVSESEncodeErrorDomain, -1, message);
}

namespace {

// A stream without an error text yields null, from which a std::string must not be built.
std::string errorText(const char* text) { return text ? text : "(none)"; }

}  // namespace

std::string ZOVSESNanopbErrorText(const pb_ostream_t& stream) { return errorText(PB_GET_ERROR(&stream)); }

std::string ZOVSESNanopbErrorText(const pb_istream_t& stream) { return errorText(PB_GET_ERROR(&stream)); }

std::optional<ns::Data> ZOVSESNanopbEncodeMessage(const pb_msgdesc_t* fields, const void* message, ns::Error* error) {
  // The sizing stream has no buffer, so this pass only counts: a message of 12 encoded bytes
  // leaves 12 in bytes_written, and the buffer below gets exactly 12.
  pb_ostream_t sizing = PB_OSTREAM_SIZING;
  if (!pb_encode(&sizing, fields, message)) {
    ns::setError(error, ZOVSESMakeEncodingError("Error in nanopb encoding to get size: " +
                                                ZOVSESNanopbErrorText(sizing)));
    return std::nullopt;
  }
  ns::Data data(sizing.bytes_written);
  pb_ostream_t output = pb_ostream_from_buffer(data.data(), data.size());
  // The message must not change between the passes. If it grew, it would no longer fit the counted
  // buffer and this pass would fail.
  if (!pb_encode(&output, fields, message)) {
    ns::setError(error, ZOVSESMakeEncodingError("Error in nanopb encoding: " + ZOVSESNanopbErrorText(output)));
    return std::nullopt;
  }
  return data;
}

pb_bytes_array_t* ZOVSESBytesArrayFromData(const ns::Data& data) { return ZTCCTBytesArrayFromData(data); }

pb_bytes_array_t* ZOVSESBytesArrayFromString(const std::optional<std::string>& text) {
  return ZTCCTBytesArrayFromString(text.value_or(std::string()));
}

std::string ZOVSESStringFromBytesArray(const pb_bytes_array_t* array) {
  // Built from pointer and size, because the array has no terminating zero and may hold zero bytes
  // inside.
  return std::string(reinterpret_cast<const char*>(array->bytes), array->size);
}

pb_size_t ZOVSESAppleAppInfoTag() { return dozaveve_appvitals_sessions_ApplicationInfo_apple_app_info_tag; }

std::optional<std::string> ZOVSESSysctlString(const std::string& name) { return ns::systemControlString(name); }
