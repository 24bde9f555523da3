// FastCGI 1.0 records as the PHP pool writes and reads them: an 8-octet header (version 1,
// type, request id and content length most significant octet first, padding length, a
// reserved octet) and the content.
//
// Subtle: the parameters go in as many FCGI_PARAMS records as they need, each holding whole
// name-value pairs, because a record's content is at most 65,535 octets and the interpreter
// parses each record's pairs on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum FastCgiType : uint8_t {
  kFcgiBeginRequest = 1,
  kFcgiEndRequest = 3,
  kFcgiParams = 4,
  kFcgiStdin = 5,
  kFcgiStdout = 6,
};

constexpr size_t kFcgiHeaderLength = 8;
constexpr size_t kFcgiMaxContent = 65535;
// Largest FCGI_STDIN content the pool sends in one record.
constexpr size_t kFcgiStdinChunk = 1500;

struct FastCgiHeader {
  uint8_t version = 0;
  uint8_t type = 0;
  uint16_t requestId = 0;
  uint16_t contentLength = 0;
  uint8_t paddingLength = 0;
};

// One record with content (at most kFcgiMaxContent octets) and no padding.
std::string FastCgiRecord(uint8_t type, uint16_t requestId, std::string_view content);
// FCGI_BEGIN_REQUEST for the responder role with FCGI_KEEP_CONN.
std::string FastCgiBeginRequest(uint16_t requestId);
// The FCGI_PARAMS records of the "NAME=value" strings (a string without "=" is a name with an
// empty value), then the empty one that ends them.
std::string FastCgiParams(uint16_t requestId, const std::vector<std::string>& environment);
// The FCGI_STDIN records of body in chunks of at most kFcgiStdinChunk octets; not the empty
// record that ends them.
std::vector<std::string> FastCgiStdinRecords(uint16_t requestId, std::string_view body);
// Reads the 8 header octets.
FastCgiHeader ParseFastCgiHeader(const unsigned char* octets);
