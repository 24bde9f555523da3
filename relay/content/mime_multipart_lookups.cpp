// The relay's look-ups for the MIME parser: its own content-type codes and extension list,
// and a made-up part name from the shared random identifiers. Kept apart from the parser so
// the parser builds on its own (the fuzz tree links it without settings or program files).
#include <cstdio>

#include "foundation/files/unique_files.h"
#include "foundation/mime/content_types.h"
#include "relay/content/mime_multipart.h"
#include "relay/foundation/relay_settings.h"

namespace {

unsigned RelayWspCode(std::string_view contentType) { return WSPCodeFromContentType(contentType); }

std::string MadeUpPartName(std::string_view mediaType) {
  char number[16];
  snprintf(number, sizeof number, "%08X", GetNextRandomId());
  return number + ExtensionFromContentType(mediaType);
}

// The parser's trace on the console, as the relay's other console lines, while
// "DebugConsole" is on.
void ConsoleTrace(const char* line) {
  const RelayOptionsPtr options = RelaySettings();
  if (options != nullptr && options->debugConsole) fputs(line, stderr);
}

}  // namespace

MimeEntity ParseMIMEMultipart(std::string_view entity, std::string_view replyToApplicationId,
                              std::string_view applicationId) {
  static const MimeLookups kRelayLookups{RelayWspCode, MadeUpPartName, ConsoleTrace};
  return ParseMIMEMultipart(entity, replyToApplicationId, applicationId, kRelayLookups);
}
