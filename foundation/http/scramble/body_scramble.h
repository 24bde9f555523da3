// foundation/http/scramble/: the body scramble of the companion phone app.
// The body scramble of the companion phone app: bodies that the app posts ("x-sarvosms"
// content) and the bodies the gateway sends back to it are scrambled with a key stream made
// from two texts both sides know (the device's id and name, or the texts of the exchange).
//
// Subtle: the key stream depends only on a byte's position in the region, never on the data,
// and scrambling reverses the region before the stream is applied while unscrambling applies
// it first and reverses after, so each undoes the other; it hides the body, it is no cipher.
#pragma once

#include <cstddef>
#include <string_view>

// In place on buffer[start, end): the bytes reversed, then XORed with the key stream.
// Nothing happens when start is not below end.
void ScrambleResponseBody(char* buffer, size_t start, size_t end, std::string_view firstKey,
                          std::string_view secondKey);
// In place on buffer[start, end): the bytes XORed with the key stream, then reversed.
void UnscrambleRequestBody(char* buffer, size_t start, size_t end, std::string_view firstKey,
                           std::string_view secondKey);
