// A data folder and a program folder for driving the relay's sign-up, user and password pages
// in-process: the shipped ORLIXSIGNUP and ORLIXUSER folders copied into the program folder,
// the pages installed, the failed-login delay recorded instead of waited, and helpers for
// requests, relay users and the gateway's address.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/http/access/failed_login_delay.h"
#include "foundation/mime/mime.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "relay/web/signup_pages.h"
#include "relay/web/user_portal.h"
#include "tests/support/build_paths.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

class RelayUserPagesFolder {
 public:
  RelayUserPagesFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(folder_.dir().File("program"), error);
    for (const char* name : {"ORLIXSIGNUP", "ORLIXUSER"}) {
      fs::copy(SourceDir() + "/relay/web/" + name, folder_.dir().File(std::string("program/") + name),
               fs::copy_options::recursive, error);
    }
    setenv("SARVO_PROGRAM_DIR", folder_.dir().File("program").c_str(), 1);
    InstallRelayUserPages();
    ResetSignupStateForTest();
    ResetUserPortalStateForTest();
    Delays().clear();
    ResetFailedLoginTable();
    SetFailedLoginSleepForTest([](uint32_t ms) { Delays().push_back(ms); });
  }
  ~RelayUserPagesFolder() {
    SetFailedLoginSleepForTest(nullptr);
    unsetenv("SARVO_PROGRAM_DIR");
  }
  RelayUserPagesFolder(const RelayUserPagesFolder&) = delete;
  RelayUserPagesFolder& operator=(const RelayUserPagesFolder&) = delete;

  // The failed-login delays asked for since the folder was made (milliseconds).
  static std::vector<uint32_t>& Delays() {
    static std::vector<uint32_t> delays;
    return delays;
  }

  RelayTestFolder& relay() { return folder_; }
  std::string File(const std::string& name) const { return folder_.dir().File(name); }
  std::string ProgramFile(const std::string& name) const { return folder_.dir().File("program/" + name); }

  // [TOLLAN] lines (each ended by CR LF), e.g. the gateway's address and port.
  void Tollan(const std::string& lines) const {
    const std::string path = folder_.dir().File("TOLLAN.INI");
    WriteTextFile(path, "[TOLLAN]\r\n" + lines);
    IniDropCache(path);
  }
  // The loop-back requests go to 127.0.0.1:port.
  void GatewayAt(unsigned port) const {
    Tollan("IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(port) + "\r\n");
  }

  // A relay user.
  static void AddUser(const std::string& phone, const std::string& alias, const std::string& password,
                      const std::string& fullName = "") {
    unsigned char record[kOrlixUserRecordSize] = {};
    SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, phone);
    SetOrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize, alias);
    SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, password);
    SetOrlixRecordText(record, kOrlixFullNameOffset, kOrlixFullNameSize, fullName);
    ORLIXAddUser(record);
  }
  // A user's field ("" when the user is missing).
  static std::string UserField(const std::string& phone, unsigned offset, unsigned size) {
    unsigned char record[kOrlixUserRecordSize] = {};
    if (ORLIXFindUserRecord(phone.c_str(), record) == 0) return "";
    return OrlixRecordText(record, offset, size);
  }

  // A request from 127.0.0.1: GET without a body, else POST of a form; user non-empty adds
  // Basic credentials; extraHeaders end each with CR LF.
  static std::string Request(const std::string& method, const std::string& path, const std::string& body = "",
                             const std::string& user = "", const std::string& password = "",
                             const std::string& extraHeaders = "Host: relay.example\r\n",
                             const std::string& peer = "127.0.0.1") {
    std::string request = method + " " + path + " HTTP/1.0\r\n" + extraHeaders;
    if (!user.empty()) request += "Authorization: Basic " + Base64EncodeString(user + ":" + password) + "\r\n";
    if (method == "POST") {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    }
    return DriveRelayRequest(request + "\r\n" + body, peer);
  }

 private:
  RelayTestFolder folder_;
};
