#include "platform/hestle/hestle.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

bool GenerateHMAC(const unsigned char* key, size_t keyLength, const unsigned char* data, size_t dataLength,
                  char* output) {
  output[0] = '\0';
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // An empty key still needs a valid pointer for OpenSSL.
  static const unsigned char kNoKey = 0;
  static const unsigned char kNoData = 0;
  if (HMAC(EVP_sha1(), keyLength != 0 ? key : &kNoKey, static_cast<int>(keyLength),
           dataLength != 0 ? data : &kNoData, dataLength, digest, &digestLength) == nullptr ||
      digestLength != 20) {
    return false;
  }
  for (unsigned i = 0; i < 20; ++i) snprintf(output + 2 * i, 3, "%02X", digest[i]);
  return true;
}
