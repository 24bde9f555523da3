// Calls back into the loading program, found by name, each with a safe default.
//
// Subtle: the addresses are looked up once and kept (the submit path calls several of them
// per message); the program's symbols cannot change while the module is loaded.
#include "platform/pondrel/program_calls.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/modules/program_function.h"

namespace pondrel {
namespace {

using LogFunction = void (*)(const char*, const char*);
using FlagFunction = int (*)();
using ProfileFunction = unsigned (*)(const char*, const char*, const char*, char*, unsigned);
using SectionFunction = unsigned (*)(const char*, char*, unsigned);
using EncodeNameFunction = unsigned (*)(const char*, char*, unsigned);
using ValidityFunction = int (*)(const char*, unsigned*, unsigned*, unsigned*);
using MessageIdAddFunction = int (*)(const char*, const char*, const char*, const char*,
                                     const char*, const char*);
using EventFunction = EventHandle (*)(const char*, const char*);
using CloseEventFunction = void (*)(EventHandle);
using FolderFunction = void (*)(char*);
using SetEventFunction = int (*)(const char*, const char*);
using AddressTextFunction = char* (*)(const sockaddr_storage*, char*);

// Room for a section name of 4095 characters and its terminating zero.
constexpr unsigned kSettingBufferSize = 4096;
// The program's folder getter writes at most kQuillonPathSize bytes; a larger buffer
// could never be overrun.
constexpr size_t kFolderBufferSize = 4096;

// Each text is the exact symbol searched for, and the type in angle brackets is what its address
// is called as. A looked-up address carries no signature, so the compiler cannot notice when the
// two disagree; change both together.
ProgramFunction<LogFunction> writeDebugLog("WriteDebugLog");
ProgramFunction<FlagFunction> getShutdownFlag("GetShutdownFlag");
ProgramFunction<ProfileFunction> getProfileString("SMSIniGetProfileString");
ProgramFunction<SectionFunction> getProfileSection("SMSIniGetProfileSection");
ProgramFunction<EncodeNameFunction> encodeConnectionName("ModuleEncodeConnectionName");
ProgramFunction<ValidityFunction> parseValidity("ModuleParseValidityPeriod");
ProgramFunction<MessageIdAddFunction> messageIdAdd("SMSCMessageIdAdd");
ProgramFunction<EventFunction> openEvent("OpenEventForInterface");
ProgramFunction<EventFunction> createEvent("CreateEventForInterface");
ProgramFunction<CloseEventFunction> closeEvent("CloseEventForInterface");
ProgramFunction<FolderFunction> programDirectory("GetRealProgramDirectory");
ProgramFunction<SetEventFunction> setEvent("SetEventForInterface");
ProgramFunction<AddressTextFunction> addressText("IPV6inet_ntoa");


}  // namespace

// Without the program's log function the text is dropped silently, so callers log without asking
// first.
void ProgramLog(const char* tag, const std::string& text) {
  if (auto write = writeDebugLog.get()) write(tag, text.c_str());
}

// A program without the flag function counts as running, so waits such as the one in ConnectWithin
// then end only by their own limits.
bool ProgramShuttingDown() {
  auto flag = getShutdownFlag.get();
  return flag != nullptr && flag() != 0;
}

// Hands over function addresses, not values: no setting is read here. An address is null when the
// program lacks the function, and an empty connection leaves connectionSection at its default.
SettingsSource ProgramSettingsSource(const std::string& connection) {
  SettingsSource source;
  source.files[static_cast<int>(SettingsFile::kTollan)] = getProfileString.get();
  source.sections[static_cast<int>(SettingsFile::kTollan)] = getProfileSection.get();
  if (!connection.empty()) source.connectionSection = ConnectionSection(connection);
  return source;
}

// Falls back to the plain connection name when the program has no encoder.
std::string ConnectionSection(const std::string& connection) {
  auto encode = encodeConnectionName.get();
  if (encode == nullptr) return connection;
  char section[kSettingBufferSize];
  // An encoder that writes nothing then yields an empty name instead of leftover stack bytes.
  section[0] = '\0';
  encode(connection.c_str(), section, kSettingBufferSize);
  // The returned string is built up to the first zero, so one must exist even if the encoder
  // filled the whole buffer.
  section[kSettingBufferSize - 1] = '\0';
  return section;
}

// False means either no parser or a text it refused. Without a parser the three outputs stay
// untouched, so read them only after true.
bool ProgramParseValidity(const std::string& text, unsigned* days, unsigned* hours,
                          unsigned* minutes) {
  auto parse = parseValidity.get();
  return parse != nullptr && parse(text.c_str(), days, hours, minutes) != 0;
}

bool ProgramMessageIdAdd(const std::string& connection, const std::string& smscId,
                         const std::string& localId, const std::string& account,
                         const std::string& sender, const std::string& recipient) {
  // All six arguments have the same type, so a swapped pair would still compile; keep the order
  // connection, SMS centre id, local id, account, sender, recipient.
  auto add = messageIdAdd.get();
  return add != nullptr && add(connection.c_str(), smscId.c_str(), localId.c_str(),
                               account.c_str(), sender.c_str(), recipient.c_str()) != 0;
}

// Null is a possible result, when neither function exists or both return null.
EventHandle ProgramOpenInterfaceEvent(const char* word, const std::string& connection) {
  EventHandle event = nullptr;
  if (auto open = openEvent.get()) event = open(word, connection.c_str());
  // Tests the handle rather than the function, so creation is tried both when opening failed and
  // when the program has no open function.
  if (event == nullptr) {
    if (auto create = createEvent.get()) event = create(word, connection.c_str());
  }
  return event;
}

void ProgramCloseEvent(EventHandle event) {
  // Lets a caller pass on whatever ProgramOpenInterfaceEvent returned, null included.
  if (event == nullptr) return;
  if (auto close = closeEvent.get()) close(event);
}

void ProgramSetInterfaceEvent(const char* word, const std::string& connection) {
  // The program's result is ignored, so the caller never learns whether the event was set.
  if (auto set = setEvent.get()) set(word, connection.c_str());
}

// Empty when the socket has no peer, for instance because the link is already gone. The program's
// own formatter is preferred, and inet_ntop serves only when it is missing.
std::string ProgramPeerAddress(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  // Starts empty, so a family other than the two handled below gives an empty text.
  char text[INET6_ADDRSTRLEN] = "";
  if (auto format = addressText.get()) {
    format(&address, text);
    text[INET6_ADDRSTRLEN - 1] = '\0';
    return text;
  }
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof(text));
  }
  return text;
}

TlsCalls ProgramTlsCalls() {
  // Kept once found; looked for again while missing (only TLS links ask, and the program
  // may load the TLS module after the engine's first call).
  static std::mutex lock;
  // Written only under the lock and returned by value, so callers use their copy without holding
  // it.
  static TlsCalls found;
  std::lock_guard<std::mutex> guard(lock);
  // Sending and receiving decide whether the set is complete. sendSome and dataPending may still
  // be null in a kept set, so check them before use.
  if (found.send != nullptr && found.recv != nullptr) return found;
  std::string folder;
  if (auto getFolder = programDirectory.get()) {
    std::vector<char> buffer(kFolderBufferSize, '\0');
    // The getter reports no length; the zero-filled buffer makes a getter that writes nothing look
    // like an empty folder.
    getFolder(buffer.data());
    buffer.back() = '\0';
    folder = buffer.data();
    // Both "/opt/gateway" and "/opt/gateway/" thus lead to "/opt/gateway/libsekrin.so".
    if (!folder.empty() && folder.back() != '/') folder += '/';
  }
  // A bare file name would send dlopen through the system's library search path instead of the
  // program's folder.
  if (folder.empty()) return found;
  // Only a module the program loaded already: the engine never brings in TLS by itself.
  // The handle holds a reference, which keeps the calls valid; it is never closed.
  void* module = dlopen((folder + "libsekrin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // Null here includes a module that is not loaded yet; found is still empty, so the next call
  // tries again.
  if (module == nullptr) return found;
  // Filled apart from found, so an incomplete set is never kept.
  TlsCalls calls;
  calls.send = reinterpret_cast<int (*)(void*, const void*, int)>(dlsym(module, "sslSend"));
  calls.sendSome = reinterpret_cast<int (*)(void*, const void*, int)>(dlsym(module, "sslSendSome"));
  calls.recv = reinterpret_cast<int (*)(void*, void*, int)>(dlsym(module, "sslRecv"));
  calls.dataPending = reinterpret_cast<int (*)(void*)>(dlsym(module, "sslDataPending"));
  if (calls.send == nullptr || calls.recv == nullptr) return found;
  found = calls;
  return found;
}

}  // namespace pondrel
