// The relay's service calls (see orlixdll.h).
#include "platform/orlixdll/orlixdll.h"

#include "platform/files/files.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "platform/quillon/quillon.h"
#include "platform/shm/shared_block.h"

namespace {

constexpr char kRelayBlock[] = "SARVO_ORLIX_ShMem";
constexpr char kGatewayBlock[] = "SARVO_TOLLAN_ShMem";

std::string DataFolder() {
  char folder[kQuillonPathSize] = "";
  GetProgramDataDirectory(folder);
  return folder;
}

bool ReadBlockByte(const char* name, size_t index, uint8_t* value) {
  SharedBlockView view;
  if (!view.Open(name, DataFolder()) || !view.OwnerAlive()) return false;
  *value = view.Load(index);
  return true;
}

}  // namespace

int IsORLIXServiceInstalled() {
  char program[kQuillonPathSize] = "";
  GetRealProgramDirectory(program);
  if (PathExists(std::string(program) + "orlix")) return 1;
  SharedBlockView view;
  return view.Open(kRelayBlock, DataFolder()) ? 1 : 0;
}

int IsORLIXServiceActive() {
  uint8_t ignored = 0;
  return ReadBlockByte(kRelayBlock, 0, &ignored) ? 1 : 0;
}

int StopORLIXService(int) {
  SharedBlockView view;
  if (!view.Open(kRelayBlock, DataFolder()) || !view.OwnerAlive()) return 0;
  view.Store(0, 1);
  return 1;
}

bool ReadRelayStatusByte(size_t index, uint8_t* value) { return ReadBlockByte(kRelayBlock, index, value); }

bool ReadGatewayStatusByte(size_t index, uint8_t* value) { return ReadBlockByte(kGatewayBlock, index, value); }

bool ListVaspAccountNames(VaspAccounts which, std::vector<std::string>* names) {
  VaspAccountList list;
  const int opened = which == VaspAccounts::kInbound ? VASPOpenUserFile(&list, OrlixAccess::kRead)
                                                     : VASPOutOpenUserFile(&list, OrlixAccess::kRead);
  *names = list.names;
  return opened != 0;
}
