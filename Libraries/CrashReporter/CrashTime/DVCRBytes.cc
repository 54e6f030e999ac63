/*
 * Turns bytes into lower-case hex and computes SHA digests in the same form. DVCRHexFromByte does
 * the conversion for every hex routine here; the others differ in where the digits go: a caller's
 * buffer, a callback or a new string. The hash functions keep the raw digest on the stack and
 * return its hex text.
 */
#include "Libraries/CrashReporter/CrashTime/DVCRBytes.h"

#include <openssl/sha.h>

#include <cstring>

void DVCRHexFromByte(uint8_t byte, char out[2]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out[0] = kDigits[byte >> 4];
  out[1] = kDigits[byte & 0xF];
}

void DVCRSafeHexToString(const uint8_t* bytes, size_t length, char* out) {
  if (out == nullptr) return;
  // The zero fill supplies the terminator and leaves an empty string when `bytes` is null.
  memset(out, 0, 2 * length + 1);
  if (bytes == nullptr) return;
  for (size_t i = 0; i < length; ++i) DVCRHexFromByte(bytes[i], out + 2 * i);
}

void DVCRHexEncodeInChunks(const uint8_t* bytes, size_t length, DVCRHexChunkFunction chunk, void* context) {
  constexpr size_t kChunkBytes = 16;
  char digits[2 * kChunkBytes];
  for (size_t at = 0; at < length; at += kChunkBytes) {
    size_t take = length - at < kChunkBytes ? length - at : kChunkBytes;
    for (size_t i = 0; i < take; ++i) DVCRHexFromByte(bytes[at + i], digits + 2 * i);
    // `digits` is reused for the next chunk and has no terminator, so the callback must use the
    // length it gets and copy what it wants to keep.
    chunk(context, digits, 2 * take);
  }
}

std::string DVCRNSDataToNSString(const ns::Data& data) {
  std::string out(2 * data.size(), '\0');
  for (size_t i = 0; i < data.size(); ++i) DVCRHexFromByte(data[i], out.data() + 2 * i);
  return out;
}

namespace {
// Taking the array by reference lets N follow from its declared size, so a digest can't be passed
// with the wrong length.
template <size_t N>
std::string hexOfDigest(const unsigned char (&digest)[N]) {
  return DVCRNSDataToNSString(ns::Data(digest, digest + N));
}
}  // namespace

std::string DVCRHashBytes(const void* bytes, size_t length) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(static_cast<const unsigned char*>(bytes), length, digest);
  return hexOfDigest(digest);
}

std::string DVCRHashNSData(const ns::Data& data) { return DVCRHashBytes(data.data(), data.size()); }

std::string DVCR256HashBytes(const void* bytes, size_t length) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(static_cast<const unsigned char*>(bytes), length, digest);
  return hexOfDigest(digest);
}

std::string DVCR256HashNSData(const ns::Data& data) { return DVCR256HashBytes(data.data(), data.size()); }
