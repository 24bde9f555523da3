// Binding the optional modules by name. Each module has one table of names in binding order,
// each required or optional; the module is loaded from the program's own folder only.
//
// Subtle: binding happens at most once per module for the program's life (std::call_once),
// whatever the result, so a missing module is not searched for again on every use.
#include "foundation/settings/modules/library_binding.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/base/debug_log.h"
#include "platform/modules/modules.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr EntryPointSpec kTeodraNames[] = {
    {"WSPRasDial", true},           {"WSPRasHangUp", true},
    {"WSPConnect", true},           {"WSPDisconnect", true},
    {"WSPRequest", true},           {"ModemAllocate", true},
    {"ModemRequested", true},       {"ModemRelease", true},
    {"RasLoadListOrComboBox", true}, {"RasGetUserAndPassword", true},
    {"RasGetModemName", true},      {"ModemGetCIDForAPN", false},
    {"ModemDriverUpdateInitStrings", false}, {"WSPRasGetErrorString", false},
    {"ModemReset", false},          {"WSPRequestRefusal", false},
};

constexpr EntryPointSpec kSekrinNames[] = {
    {"sslInitSession", true},    {"sslAcceptSession", true},   {"sslFreeSession", true},
    {"sslSend", true},           {"sslRecv", true},            {"sslDataPending", true},
    {"sslInitLib", true},        {"sslTermLib", true},         {"sslServerCertExists", true},
    {"sslSignedCertExists", true}, {"sslGenerateCertificate", true},
    {"sslAcceptStart", false},   {"sslHandshakeStep", false},
};

// Left column of the table first, then the right column.
constexpr EntryPointSpec kVeldraNames[] = {
    {"sqlSMSCMessageIdGet2", true},
    {"sqlSMSCMessageIdGetQuick", false},
    {"sqlSMSCMessageIdAdd", true},
    {"sqlORLIXMigrateUserDB", true},
    {"sqlORLIXFindUserRecord", true},
    {"sqlORLIXFindAlias", true},
    {"sqlORLIXGetUserCount", true},
    {"sqlORLIXGetUserRecord", true},
    {"sqlORLIXDeleteUser", true},
    {"sqlORLIXAddUser", true},
    {"sqlORLIXAddOrModifyUser", true},
    {"sqlORLIXFindUserRecordNumber", true},
    {"sqlORLIXOpenUserDB", true},
    {"sqlORLIXCloseUserDB", true},
    {"sqlMMSLocalIDGet", true},
    {"sqlMMSLocalIDAdd", true},
    {"sqlMMSRemoteIDGet", true},
    {"sqlMMSRemoteIDAdd", true},
    {"sqlSMSCMessageIdCloseAll", false},
    {"sqlSMSCMessageIdAddBegin", false},
    {"sqlSMSCMessageIdAddEnd", false},
    {"sqlSMSCMessageIdYield", false},
    {"sqlShortURLAdd", false},
    {"sqlShortURLGet", false},
    {"sqlShortURLCleanUp", false},
    {"sqlTestDatabaseOK", false},
    {"sqlSARIDGet", false},
    {"sqlSARIDAdd", false},
    {"sqlSMSEMailTrackGet", false},
    {"sqlSMSEMailTrackAdd", false},
    {"sqlHttpSmsInGet", false},
    {"sqlHttpSmsInAdd", false},
    {"sqlCheckEMailDuplicate", false},
    {"sqlORLIXEnableCachedUserDB", false},
    {"sqlORLIXYieldUserDB", false},
    {"sqlMMSSendTransIDGet", false},
    {"sqlMMSSendTransIDAdd", false},
};

constexpr EntryPointSpec kPondrelNames[] = {
    {"SMPPSetDebugMode", true},
    {"SMPPBind", true},
    {"SMPPSubmitMessage", true},
    {"SMPPSubmitMessageAsync", false},
    {"SMPPSubmitMessageWhileWaiting", false},
    {"SMPPHoldSends", false},
    {"SMPPUnbind", true},
    {"SMPPConnect", true},
    {"SMPPErrorText", true},
    {"SMPPEnquireLink", true},
    {"SMPPSetReceiveMessageCallback", true},
    {"SMPPYield", true},
    {"SMPPServerYield", true},
    {"SMPPServerWaitForLogin", true},
    {"SMPPServerTakeLogin", false},
    {"SMPPServerAcceptLogin", true},
    {"SMPPServerRejectLogin", true},
    {"SMPPServerSetReceiveMessageCallback", true},
    {"SMPPServerEnquireLink", true},
    {"SMPPServerSubmitMessage", true},
    {"SMPPServerSubmitMessageNew", false},
    {"SMPPCheckLinkStatus", true},
    {"SMPPServerSetActivityCallback", false},
    {"SMPPReceiveFromAsyncQ", true},
    {"SMPPWriteQueuedAnswers", false},
    {"SMPPLinkEndReason", false},
};

constexpr EntryPointSpec kBrentaNames[] = {
    {"UCPSetDebugMode", true}, {"UCPBind", true},      {"UCPSubmitMessage", true},
    {"UCPConnect", true},      {"UCPErrorText", true}, {"UCPSetReceiveMessageCallback", true},
    {"UCPYield", true},        {"UCPCheckLinkStatus", true}, {"UCPEnquireLink", true},
};

constexpr EntryPointSpec kTovrinNames[] = {
    {"CIMDSetDebugMode", true},
    {"CIMDBind", true},
    {"CIMDSubmitMessage", true},
    {"CIMDConnect", true},
    {"CIMDErrorText", true},
    {"CIMDSetReceiveMessageCallback", true},
    {"CIMDSetReceiveMessageCallbackEx", false},
    {"CIMDYield", true},
    {"CIMDCheckLinkStatus", true},
    {"CIMDEnquireLink", true},
};

constexpr int kMaxEntries = 40;

struct ModuleTable {
  const char* file;
  const EntryPointSpec* names;
  int count;
  bool tryAlreadyLoaded;  // the SQL module may already be in the process
  std::mutex lock;                // serialises the binding
  std::atomic<bool> tried{false};  // set (release) once handle and entries are final
  void* handle = nullptr;
  void* entries[kMaxEntries] = {};
};

template <size_t N>
constexpr int Count(const EntryPointSpec (&)[N]) {
  return static_cast<int>(N);
}

ModuleTable g_tables[] = {
    {"libteodra.so", kTeodraNames, Count(kTeodraNames), false, {}, {}, nullptr, {}},
    {"libsekrin.so", kSekrinNames, Count(kSekrinNames), false, {}, {}, nullptr, {}},
    {"libveldra.so", kVeldraNames, Count(kVeldraNames), true, {}, {}, nullptr, {}},
    {"libpondrel.so", kPondrelNames, Count(kPondrelNames), false, {}, {}, nullptr, {}},
    {"libbrenta.so", kBrentaNames, Count(kBrentaNames), false, {}, {}, nullptr, {}},
    {"libtovrin.so", kTovrinNames, Count(kTovrinNames), false, {}, {}, nullptr, {}},
};

ModuleTable& TableOf(BoundModule module) { return g_tables[static_cast<int>(module)]; }

void Bind(ModuleTable& table) {
  const std::string path = RealProgramDirectory() + table.file;
  void* handle = nullptr;
  if (table.tryAlreadyLoaded) handle = LoadModule(path, true);
  if (handle == nullptr) handle = LoadModule(path);
  if (handle == nullptr) return;
  for (int i = 0; i < table.count; ++i) {
    table.entries[i] = ModuleSymbol(handle, table.names[i].name);
    if (table.entries[i] == nullptr && table.names[i].required) {
      WriteDebugLogF("BindLibrary", "%s lacks %s; not used", table.file, table.names[i].name);
      UnloadModule(handle);
      for (void*& entry : table.entries) entry = nullptr;
      return;
    }
  }
  table.handle = handle;
}

}  // namespace

void* BindModule(BoundModule module) {
  ModuleTable& table = TableOf(module);
  if (!table.tried.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(table.lock);
    if (!table.tried.load(std::memory_order_relaxed)) {
      Bind(table);
      table.tried.store(true, std::memory_order_release);
    }
  }
  return table.handle;
}

void* BindWapLibrary() { return BindModule(BoundModule::kTeodra); }
void* BindSslLibrary() { return BindModule(BoundModule::kSekrin); }
void* BindSqlLibrary() { return BindModule(BoundModule::kVeldra); }
void* BindSmppLibrary() { return BindModule(BoundModule::kPondrel); }
void* BindUcpLibrary() { return BindModule(BoundModule::kBrenta); }
void* BindCimdLibrary() { return BindModule(BoundModule::kTovrin); }

void* ModuleEntry(BoundModule module, const char* name) {
  if (BindModule(module) == nullptr || name == nullptr) return nullptr;
  const ModuleTable& table = TableOf(module);
  for (int i = 0; i < table.count; ++i) {
    if (strcmp(table.names[i].name, name) == 0) return table.entries[i];
  }
  return nullptr;
}

const EntryPointSpec* ModuleEntryTable(BoundModule module, int* count) {
  const ModuleTable& table = TableOf(module);
  if (count != nullptr) *count = table.count;
  return table.names;
}

void CloseSqlLibrary() {
  // Only a module bound earlier in the run is closed; shutdown never loads one.
  ModuleTable& table = TableOf(BoundModule::kVeldra);
  if (table.handle == nullptr) return;
  if (auto closeAll = ModuleEntryAs<void (*)()>(BoundModule::kVeldra, "sqlSMSCMessageIdCloseAll")) {
    closeAll();
  }
  if (auto enableCache =
          ModuleEntryAs<void (*)(int)>(BoundModule::kVeldra, "sqlORLIXEnableCachedUserDB")) {
    enableCache(0);
  }
}

void ResetModuleBindingForTest(BoundModule module, bool unload) {
  if (module == BoundModule::kVeldra) CloseSqlLibrary();
  ModuleTable& table = TableOf(module);
  std::lock_guard<std::mutex> hold(table.lock);
  if (unload && table.handle != nullptr) UnloadModule(table.handle);
  table.handle = nullptr;
  for (void*& entry : table.entries) entry = nullptr;
  table.tried.store(false, std::memory_order_release);
}
