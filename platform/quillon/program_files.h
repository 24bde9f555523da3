// The files both programs keep in their own folder: page templates, conversion tools,
// request templates and the sample settings. The build tree's bin/ and an install prefix's
// bin/ are laid out alike (cmake/program_files.cmake puts every kind in the same place in
// both), so one table here finds each kind wherever the program was started from.
//
// Subtle: the image tools are ImageMagick's, which the system's package puts in /usr/bin;
// ImageBin/ of the program folder overrides them. No tool is ever looked for on PATH, where
// an unrelated program of the same name may come first.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

enum class ProgramFiles {
  kPageTemplates,      // list, address-book, inbox and submission pages
  kMenuPages,          // the web menu
  kAdminPages,         // the gateway's administration
  kImageTools,         // ImageMagick's convert and identify
  kAudioTools,         // amrconv
  kDiameterTemplates,  // the Diameter request templates
  kRelayAdminPages,    // the relay's administration
  kSignUpPages,        // the relay's sign-up and password pages
  kUserPages,          // the relay's user portal
  kSmsLinkPages,       // the viewer of messages sent as SMS links
  kSampleSettings,     // the commented sample settings files
};

// Which program uses a kind (a kind may serve both).
inline constexpr unsigned kUsedByGateway = 1;
inline constexpr unsigned kUsedByRelay = 2;

struct ProgramFilesRow {
  ProgramFiles kind;
  const char* folder;  // below the program folder, ending with "/"
  const char* probe;   // a file every complete installation has there
  unsigned usedBy;
  const char* what;
};

std::span<const ProgramFilesRow> ProgramFilesTable();

// The folder of a kind, absolute and ending with "/".
std::string ProgramFilesFolder(ProgramFiles kind);

// The path of a conversion tool (kImageTools or kAudioTools): the program folder's copy,
// else, for the image tools only, the system's /usr/bin one; "" when neither can be run.
std::string ProgramToolPath(ProgramFiles kind, std::string_view name);

// Prints one line per kind the program uses: its folder, "found" or "missing" and what it is
// for. True when every kind was found.
bool PrintProgramFiles(unsigned program, FILE* out);
