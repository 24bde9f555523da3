// The template files of HTTP SMS centre types.
#include "foundation/files/http_smsc_templates.h"

#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

std::string Folder(void (*get)(char*)) {
  char folder[kQuillonPathSize] = "";
  get(folder);
  return folder;
}

}  // namespace

bool IsUsableServerType(std::string_view type) {
  return !type.empty() && type != "." && type != ".." && type.find_first_of("\\/:") == std::string_view::npos;
}

std::string FindHttpSmscFile(const std::string& serverType, std::string_view fileName) {
  if (!IsUsableServerType(serverType)) return "";
  for (const std::string& top : {Folder(GetPrivateDataDirectory), Folder(GetRealProgramDirectory)}) {
    const std::string centres = ResolveNameInFolder(top, "HTTPSMSC");
    if (centres.empty()) continue;
    const std::string folder = ResolveNameInFolder(centres, serverType);
    if (folder.empty()) continue;
    const std::string file = ResolveNameInFolder(folder, fileName);
    if (!file.empty()) return file;
  }
  return "";
}
