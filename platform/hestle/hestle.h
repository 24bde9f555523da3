// HMAC-SHA1 as the security parameters of OMA provisioning pushes carry it.
#pragma once

#include <cstddef>

// Writes the HMAC-SHA1 of data under key into output as 40 upper-case hex digits and a zero
// (41 bytes). Returns false, with output empty, when the digest cannot be computed.
bool GenerateHMAC(const unsigned char* key, size_t keyLength, const unsigned char* data, size_t dataLength,
                  char* output);
