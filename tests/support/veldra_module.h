// The real SQL bridge module (libveldra.so of this build) bound by the program's own binding,
// over a fresh data folder with its TOLLAN.INI and ORLIX.INI, on a manual clock that the
// module follows through the program's exported clock. With SARVO_TEST_STORE_SERVER=1 the
// stores are on a PostgreSQL server of the test program's own (tests/support/postgres_server.h). For the test programs of
// tests/platform/veldra/ (each marked "// test-exports", so the module finds the program).
#pragma once

#include <string>

#include "foundation/settings/modules/library_binding.h"
#include "platform/clock/clock.h"
#include "tests/support/test_support.h"

class VeldraModule {
 public:
  // Local date and time the clock starts at.
  static constexpr int kYear = 2024, kMonth = 3, kDay = 3;

  explicit VeldraModule(const std::string& tollanSettings = "",
                        const std::string& orlixSettings = "");
  // Writes what the module holds and closes its connections, then gives the clock back.
  ~VeldraModule();
  VeldraModule(const VeldraModule&) = delete;
  VeldraModule& operator=(const VeldraModule&) = delete;

  // The module's handle (null when it could not be bound).
  void* handle() const { return handle_; }
  // An entry point by name, typed; null when missing.
  template <typename Function>
  Function Entry(const char* name) const {
    return ModuleEntryAs<Function>(BoundModule::kVeldra, name);
  }

  ManualClock& clock() { return clock_; }
  void AdvanceDays(int days) { clock_.AdvanceMs(days * 24LL * 60 * 60 * 1000); }
  const TempDir& data() const { return data_; }
  // A path under the data folder.
  std::string File(const std::string& name) const { return data_.File(name); }
  // A restart as far as the module can see: everything written, every connection closed.
  void Reopen() const;
  // True when the stores are on the store server rather than in files of the data folder.
  bool OnStoreServer() const { return !server_.empty(); }
  // The store server's connection string ("" for files).
  const std::string& StoreServer() const { return server_; }

 private:
  TempDir data_;
  ManualClock clock_;
  void* handle_ = nullptr;
  std::string server_;
};
