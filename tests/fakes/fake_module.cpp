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
ENTRY(sqlMMSLocalIDGet)
ENTRY(sqlMMSLocalIDAdd)
ENTRY(sqlMMSRemoteIDGet)
ENTRY(sqlMMSRemoteIDAdd)
ENTRY(sqlSMSCMessageIdCloseAll)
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
