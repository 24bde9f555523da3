// Where the programs find the files of their own folder (see program_files.h).
#include "platform/quillon/program_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/quillon/quillon_internal.h"

namespace {

// One table drives the lookups here: a kind's row gives its folder, which is joined to the running
// program's directory, and the probe file stands for the whole folder when the installation is
// checked. Tools take a further step, as they must be runnable and the image tools may come from
// the system folder instead. A new kind needs a row, since RowOf answers an unlisted one with the
// first row.
constexpr ProgramFilesRow kRows[] = {
    {ProgramFiles::kPageTemplates, "HTML/", "DList Index.htm", kUsedByGateway,
     "distribution list, address book and inbox pages"},
    {ProgramFiles::kMenuPages, "html/", "default.htm", kUsedByGateway, "web menu"},
    {ProgramFiles::kAdminPages, "WEBADMIN/", "INDEX.HTM", kUsedByGateway, "gateway administration"},
    {ProgramFiles::kImageTools, "ImageBin/", "convert", kUsedByGateway | kUsedByRelay,
     "image conversion (ImageMagick)"},
    {ProgramFiles::kAudioTools, "AudioBin/", "amrconv", kUsedByRelay, "AMR audio conversion"},
    {ProgramFiles::kDiameterTemplates, "DIAMETER/", "diameter-credit-control.xml", kUsedByRelay,
     "Diameter charging requests"},
    {ProgramFiles::kRelayAdminPages, "ORLIXADMIN/", "INDEX.HTM", kUsedByRelay, "relay administration"},
    {ProgramFiles::kSignUpPages, "ORLIXSIGNUP/", "INDEX.HTM", kUsedByRelay, "sign-up pages"},
    {ProgramFiles::kUserPages, "ORLIXUSER/", "INDEX.HTM", kUsedByRelay, "user portal"},
    {ProgramFiles::kSmsLinkPages, "MMSSMS/", "LOGIN.HTM", kUsedByRelay, "viewer of messages sent as SMS links"},
    {ProgramFiles::kSampleSettings, "../share/doc/sarvo/", "TOLLAN.INI", kUsedByGateway | kUsedByRelay,
     "sample settings"},
};

constexpr char kSystemPrograms[] = "/usr/bin/";

const ProgramFilesRow& RowOf(ProgramFiles kind) {
  for (const ProgramFilesRow& row : kRows) {
    if (row.kind == kind) return row;
  }
  return kRows[0];  // every kind has a row
}

// Directories usually carry the execute bit too, so the regular-file test is needed beside access.
// stat follows symbolic links, so a link to a program counts.
bool IsRunnable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsTool(ProgramFiles kind) { return kind == ProgramFiles::kImageTools || kind == ProgramFiles::kAudioTools; }

}  // namespace

std::span<const ProgramFilesRow> ProgramFilesTable() { return kRows; }

std::string ProgramFilesFolder(ProgramFiles kind) {
  std::string base = RealProgramDirectory();
  std::string_view folder = RowOf(kind).folder;
  // "../" climbs out of the program folder (bin/) to the tree's share/.
  while (folder.starts_with("../") && base.size() > 1) {
    // Dropping the final "/" first lets rfind meet the one before the last name: "/opt/x/bin/"
    // becomes "/opt/x/", and "../share/doc/sarvo/" then gives "/opt/x/share/doc/sarvo/".
    base.pop_back();
    base.erase(base.rfind('/') + 1);
    folder.remove_prefix(3);
  }
  return base + std::string(folder);
}

std::string ProgramToolPath(ProgramFiles kind, std::string_view name) {
  const std::string own = ProgramFilesFolder(kind) + std::string(name);
  if (IsRunnable(own)) return own;
  if (kind != ProgramFiles::kImageTools) return "";
  const std::string system = kSystemPrograms + std::string(name);
  return IsRunnable(system) ? system : "";
}

bool PrintProgramFiles(unsigned program, FILE* out) {
  bool all = true;
  for (const ProgramFilesRow& row : kRows) {
    // usedBy is a set of bits, so a row with both (3) is listed for either program.
    if ((row.usedBy & program) == 0) continue;
    // Tools are resolved as at run time, so a convert found only in /usr/bin still counts as
    // found.
    const std::string path = IsTool(row.kind) ? ProgramToolPath(row.kind, row.probe)
                                              : ProgramFilesFolder(row.kind) + row.probe;
    const bool found = !path.empty() && access(path.c_str(), R_OK) == 0;
    // A missing kind doesn't end the loop, so the listing stays complete.
    all = all && found;
    // A missing tool has an empty path, so the line shows where the program folder's copy would
    // be.
    std::fprintf(out, "%-20s %-8s %s (%s)\n", row.folder, found ? "found" : "missing",
                 found ? path.c_str() : (ProgramFilesFolder(row.kind) + row.probe).c_str(), row.what);
  }
  return all;
}
