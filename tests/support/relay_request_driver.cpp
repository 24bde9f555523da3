// The relay's requests over a socket pair (see relay_request_driver.h).
#include "tests/support/relay_request_driver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "foundation/base/memory.h"
#include "relay/web/relay_connection.h"
#include "relay/web/relay_listeners.h"
#include "tests/support/loopback_sockets.h"

std::string DriveRelayRequest(const std::string& request, const std::string& peer, RelayRequest* state) {
  return AnswerOverSocketPair([&](int socket) {
    RelayRequest record;
    record.socket = socket;
    record.peer = peer;
    record.request = static_cast<char*>(GWmalloc(request.size() + 1));
    memcpy(record.request, request.data(), request.size());
    record.request[request.size()] = '\0';
    record.length = static_cast<unsigned>(request.size());
    ProcessRelayRequest(record);
    GWfree(record.request);
    record.request = nullptr;
    if (state != nullptr) {
      state->peer = record.peer;
      state->http11 = record.http11;
      state->keepAlive = record.keepAlive;
      state->handled = record.handled;
      state->post = record.post;
      state->head = record.head;
      state->icap = record.icap;
    }
    return false;
  });
}

std::string DriveRelayConnection(const std::string& bytes) {
  return AnswerOverSocketPair(
      [](int socket) {
        DoorTakeAccepted(kRelayWebDoorPort, socket);  // the door closes it at its end
        return true;
      },
      bytes);
}

std::string AnswerBody(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/log/activity_logs.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/content_policy.h"
#include "relay/foundation/relay_settings.h"
#include "relay/web/relay_listeners.h"
#include "foundation/http/door/door.h"

RelayTestFolder::RelayTestFolder() {
  ResetFailedLoginTable();
  FailedLoginWaits().clear();
  SetFailedLoginSleepForTest([](uint32_t ms) { FailedLoginWaits().push_back(ms); });
  EXPECT_TRUE(UseDataFolder(dir_));
  ResetContentBlockList();  // held for 15 s: an earlier test's list is not this folder's
  CloseActivityLog();       // kept open for the day: an earlier test's file is in its folder
  Orlix("");
}

RelayTestFolder::~RelayTestFolder() {
  StopDoorForTest();  // connections of the test still waiting, and the workers it started
  CloseActivityLog();
  PublishRelayOptions(nullptr);
  SetFailedLoginSleepForTest(nullptr);
  ResetFailedLoginTable();
}

std::vector<uint32_t>& RelayTestFolder::FailedLoginWaits() {
  static std::vector<uint32_t> waits;
  return waits;
}

void RelayTestFolder::Orlix(const std::string& lines) {
  const std::string path = dir_.File("ORLIX.INI");
  EXPECT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + lines));
  ORLIXIniSetFilename(path.c_str());
  IniDropCache(path);
  PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
}

std::string RelayTestFolder::Store() const {
  char store[kQuillonPathSize] = "";
  GetORLIXDataDirectory(store);
  return store;
}
