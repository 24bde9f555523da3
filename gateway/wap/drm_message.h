// Packaging a media file as an OMA DRM 1.0 message before it goes into an MMS: forward lock
// (the content alone, which the handset must not pass on) or combined delivery (a rights
// object with its permissions and constraints, then the content).
//
// Subtle: the rights object names the content by the same "cid:<name>@<id>" that the
// content part carries as its Content-ID, so both are made from one fresh identifier.
#pragma once

#include <cstdint>
#include <string>

// The DRM choices of one MMS submission. ForwardLock is the caller's reason to wrap at all;
// Restrict alone chooses between forward lock and combined delivery.
struct DrmOptions {
  uint32_t ForwardLock = 0;
  uint32_t Restrict = 0;     // combined delivery: a rights object goes with the content
  uint32_t RightsAsXml = 0;  // the rights as XML text instead of WBXML
  uint32_t Play = 0;
  uint32_t Display = 0;
  uint32_t Execute = 0;
  uint32_t Print = 0;
  uint32_t Count = 0;        // 0: no count constraint
  std::string Start;         // ISO date-times, at most 49 characters; empty: none
  std::string End;
  std::string Interval;      // ISO 8601 duration, at most 49 characters; empty: none
};

// Size of the blocks the rights text and its WBXML form are built in.
constexpr size_t kDrmRightsBlockSize = 32768;

// Writes "<source>.dm" beside the source: 1 when written, 0 when not (text and SMIL files
// are never wrapped; a missing source or a ".dm" that cannot be created gives 0). The caller
// then sends the ".dm" in place of the source and removes the source.
int CreateDRMMessage(const char* sourcePath, const DrmOptions& options);

// The ODRL rights text of combined delivery for the content named "cid:<name>@<id>".
std::string BuildDrmRightsText(const std::string& name, uint32_t id, const DrmOptions& options);

// Tests: make the rights blocks unobtainable (true) or normal again (false).
void SetDrmRightsBlockFailureForTest(bool fail);
