// nanopb alone reading an upload batch: each message through pb_decode_ex
// into its nanopb struct on the stack, with callbacks that read strings
// into a buffer and fold every value the bench reads into a sum; nothing
// is kept. What any runtime over nanopb pays at least to decode and read
// the batch, before it keeps a value.
#pragma once

#include <pb_decode.h>

#include <algorithm>
#include <cstdint>

#include "Libraries/WireMessages/UploadMessages.pb.h"  // nanopb's structs of the messages
#include "Platform/Foundation/Value.h"

namespace nanopb_floor {

using Callback = bool (*)(pb_istream_t*, const pb_field_t*, void**);

inline void install(pb_callback_t& field, Callback read, uint64_t* sum) {
  field.funcs.decode = read;
  field.arg = sum;
}

inline uint64_t& sumOf(void** arg) { return *static_cast<uint64_t*>(*arg); }

inline bool readString(pb_istream_t* stream, const pb_field_t*, void** arg) {
  sumOf(arg) += stream->bytes_left;
  uint8_t buffer[256];
  while (stream->bytes_left) {
    if (!pb_read(stream, buffer, std::min(stream->bytes_left, sizeof(buffer)))) return false;
  }
  return true;
}

inline bool readParam(pb_istream_t* stream, const pb_field_t*, void** arg) {
  msrpb_EventParam param = msrpb_EventParam_init_zero;
  install(param.name, readString, &sumOf(arg));
  install(param.string_value, readString, &sumOf(arg));
  install(param.param_value, readParam, &sumOf(arg));
  if (!pb_decode_ex(stream, msrpb_EventParam_fields, &param, PB_DECODE_NOINIT)) return false;
  if (param.has_int_value) sumOf(arg) += param.int_value;
  if (param.has_double_value) sumOf(arg) += static_cast<uint64_t>(param.double_value);
  return true;
}

inline bool readEvent(pb_istream_t* stream, const pb_field_t*, void** arg) {
  msrpb_Event event = msrpb_Event_init_zero;
  install(event.params, readParam, &sumOf(arg));
  install(event.name, readString, &sumOf(arg));
  if (!pb_decode_ex(stream, msrpb_Event_fields, &event, PB_DECODE_NOINIT)) return false;
  sumOf(arg) += event.timestamp_millis;
  return true;
}

inline bool readBundle(pb_istream_t* stream, const pb_field_t*, void** arg) {
  msrpb_MeasurementBundle bundle = msrpb_MeasurementBundle_init_zero;
  install(bundle.events, readEvent, &sumOf(arg));
  install(bundle.platform, readString, &sumOf(arg));
  install(bundle.app_id, readString, &sumOf(arg));
  if (!pb_decode_ex(stream, msrpb_MeasurementBundle_fields, &bundle, PB_DECODE_NOINIT)) return false;
  sumOf(arg) += bundle.protocol_version + bundle.bundle_sequence_index;
  return true;
}

// The bench's sum of the batch's values; 0 when the bytes are no batch.
inline uint64_t decodeAndRead(const ns::Data& bytes) {
  uint64_t sum = 0;
  msrpb_MeasurementBatch batch = msrpb_MeasurementBatch_init_zero;
  install(batch.bundles, readBundle, &sum);
  pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
  return pb_decode_ex(&stream, msrpb_MeasurementBatch_fields, &batch, PB_DECODE_NOINIT) ? sum : 0;
}

}  // namespace nanopb_floor
