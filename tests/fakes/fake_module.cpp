// A stand-in for one of the modules the gateway binds by name. Built several times with
// FAKE_<MODULE> and FAKE_WITHOUT_<Name> defines, so tests can offer chosen subsets of names.
#include <dlfcn.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

// Every entry point of the fake does nothing; SetDebugMode calls are recorded.
#define ENTRY(name) EXPORT int name() { return 0; }

extern "C" {
__attribute__((visibility("default"))) int FakeDebugModeSeen = -1;
__attribute__((visibility("default"))) int FakeReceiveCallbackSet = 0;
}

// Calls the program's exported WriteDebugLog and GetShutdownFlag by name, as real modules do.
EXPORT int FakeCallProgram(const char* text) {
  using WriteFunction = void (*)(const char*, const char*);
  using FlagFunction = int (*)();
  auto write = reinterpret_cast<WriteFunction>(dlsym(RTLD_DEFAULT, "WriteDebugLog"));
  auto flag = reinterpret_cast<FlagFunction>(dlsym(RTLD_DEFAULT, "GetShutdownFlag"));
  if (write == nullptr || flag == nullptr) return -1;
  write("FakeModule", text);
  return flag();
}

#if defined(FAKE_PONDREL)
EXPORT void SMPPSetDebugMode(int mode) { FakeDebugModeSeen = mode; }
ENTRY(SMPPBind)
ENTRY(SMPPSubmitMessage)
#ifndef FAKE_WITHOUT_SMPPSubmitMessageAsync
ENTRY(SMPPSubmitMessageAsync)
#endif
ENTRY(SMPPUnbind)
ENTRY(SMPPConnect)
ENTRY(SMPPErrorText)
ENTRY(SMPPEnquireLink)
ENTRY(SMPPSetReceiveMessageCallback)
ENTRY(SMPPYield)
ENTRY(SMPPServerYield)
ENTRY(SMPPServerWaitForLogin)
ENTRY(SMPPServerAcceptLogin)
ENTRY(SMPPServerRejectLogin)
EXPORT void SMPPServerSetReceiveMessageCallback(void* callback) {
  FakeReceiveCallbackSet = callback != nullptr ? 1 : 0;
}
ENTRY(SMPPServerEnquireLink)
ENTRY(SMPPServerSubmitMessage)
ENTRY(SMPPServerSubmitMessageNew)
ENTRY(SMPPCheckLinkStatus)
ENTRY(SMPPServerSetActivityCallback)
ENTRY(SMPPReceiveFromAsyncQ)
#endif

#if defined(FAKE_TEODRA)
ENTRY(WSPRasDial)
ENTRY(WSPRasHangUp)
ENTRY(WSPConnect)
ENTRY(WSPDisconnect)
ENTRY(WSPRequest)
ENTRY(ModemAllocate)
ENTRY(ModemRequested)
ENTRY(ModemRelease)
ENTRY(RasLoadListOrComboBox)
ENTRY(RasGetUserAndPassword)
#ifndef FAKE_WITHOUT_RasGetModemName
ENTRY(RasGetModemName)
#endif
ENTRY(ModemGetCIDForAPN)
ENTRY(ModemDriverUpdateInitStrings)
ENTRY(WSPRasGetErrorString)
#ifndef FAKE_WITHOUT_ModemReset
ENTRY(ModemReset)
#endif
#endif

#if defined(FAKE_VELDRA)
ENTRY(sqlSMSCMessageIdGet2)
ENTRY(sqlSMSCMessageIdGetQuick)
ENTRY(sqlSMSCMessageIdAdd)
ENTRY(sqlORLIXMigrateUserDB)
ENTRY(sqlORLIXFindUserRecord)
ENTRY(sqlORLIXFindAlias)
ENTRY(sqlORLIXGetUserCount)
ENTRY(sqlORLIXGetUserRecord)
ENTRY(sqlORLIXDeleteUser)
ENTRY(sqlORLIXAddUser)
ENTRY(sqlORLIXAddOrModifyUser)
ENTRY(sqlORLIXFindUserRecordNumber)
ENTRY(sqlORLIXOpenUserDB)
ENTRY(sqlORLIXCloseUserDB)
#if defined(FAKE_VELDRA_MMSIDS)
// The MMS identifier store as the send path would have filled it: a remote identifier maps
// to the local one, a local one to the original recipient and the route it came in by.
#include <cstdio>
#include <cstring>
struct FakeMmsIdRow {
  const char* remote;
  const char* local;
  const char* recipient;
  const char* route;
};
static const FakeMmsIdRow kFakeMmsIds[] = {
    {"rem-1", "local-receipt-identifier-0001", "+447700900123", "AcmeVasp"},
    {"rem-2", "local-mail-0002", "alice@example.com", ""},
    {"rem-3", "local-gone-0003", "", "NoSuchVasp"},
};
constexpr unsigned kFakeMmsIdSize = 256;
// In and out: the remote identifier is replaced by the local one when known.
EXPORT int sqlMMSRemoteIDGet(char* messageId) {
  for (const FakeMmsIdRow& row : kFakeMmsIds) {
    if (strcmp(row.remote, messageId) == 0) {
      snprintf(messageId, kFakeMmsIdSize, "%s", row.local);
      return 1;
    }
  }
  return 0;
}
EXPORT int sqlMMSLocalIDGet(const char* messageId, char* recipient, char* route) {
  for (const FakeMmsIdRow& row : kFakeMmsIds) {
    if (strcmp(row.local, messageId) == 0) {
      snprintf(recipient, kFakeMmsIdSize, "%s", row.recipient);
      snprintf(route, kFakeMmsIdSize, "%s", row.route);
      return 1;
    }
  }
  return 0;
}
// Replies from one tracked phone belong to one mail.
EXPORT int sqlSMSEMailTrackAdd() { return 0; }
EXPORT int sqlSMSEMailTrackGet(const char*, const char* phoneNumber, char* email, char* subject,
                               char* messageId, char* references, void*) {
  if (strcmp(phoneNumber, "+447700900555") != 0) return 0;
  snprintf(email, 1024, "%s", "bob@mail.example.com");
  snprintf(subject, 1024, "%s", "Quarterly figures");
  snprintf(messageId, 1024, "%s", "<m1@mail.example.com>");
  snprintf(references, 1024, "%s", "<m0@mail.example.com>");
  return 1;
}
#else
ENTRY(sqlMMSLocalIDGet)
ENTRY(sqlMMSRemoteIDGet)
#endif
ENTRY(sqlMMSLocalIDAdd)
ENTRY(sqlMMSRemoteIDAdd)
ENTRY(sqlSMSCMessageIdCloseAll)
#if defined(FAKE_VELDRA_HTTPSMSIN)
// The store of ids already received over HTTP, per connection, kept in memory for the run.
#include <mutex>
#include <set>
#include <string>
#include <utility>
namespace {
std::mutex g_httpSmsInLock;
std::set<std::pair<std::string, std::string>> g_httpSmsIn;
}  // namespace
EXPORT int sqlHttpSmsInGet(const char* connection, const char* messageId, int) {
  if (connection == nullptr || messageId == nullptr) return 0;
  std::lock_guard<std::mutex> hold(g_httpSmsInLock);
  return g_httpSmsIn.count({connection, messageId}) != 0 ? 1 : 0;
}
EXPORT int sqlHttpSmsInAdd(const char* connection, const char* messageId) {
  if (connection == nullptr || messageId == nullptr) return 0;
  std::lock_guard<std::mutex> hold(g_httpSmsInLock);
  g_httpSmsIn.insert({connection, messageId});
  return 1;
}
#endif
#if defined(FAKE_VELDRA_SQLITE)
// Tests a database the way the real module does: SQLite's own integrity check.
#include <sqlite3.h>
#include <cstring>
EXPORT int sqlTestDatabaseOK(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  sqlite3_stmt* statement = nullptr;
  int ok = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    ok = text != nullptr && strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok;
}
#elif !defined(FAKE_WITHOUT_sqlTestDatabaseOK)
ENTRY(sqlTestDatabaseOK)
#endif
#endif

#if defined(FAKE_BRENTA)
EXPORT void UCPSetDebugMode(int mode) { FakeDebugModeSeen = mode; }
ENTRY(UCPBind)
ENTRY(UCPSubmitMessage)
ENTRY(UCPConnect)
ENTRY(UCPErrorText)
ENTRY(UCPSetReceiveMessageCallback)
ENTRY(UCPYield)
ENTRY(UCPCheckLinkStatus)
ENTRY(UCPEnquireLink)
#endif
