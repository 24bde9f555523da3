// This folder: the optional modules bound by name, and the program's calls that those modules find by name.
// The optional modules bound by name: WSP/dial-up (TEODRA), TLS (SEKRIN), SQL (VELDRA) and
// the SMPP, UCP and CIMD engines (PONDREL, BRENTA, TOVRIN). Each is tried once per run; a
// missing module, or one without a required name, leaves its feature unavailable.
#pragma once

// One table of entry points per module.
struct EntryPointSpec {
  const char* name;
  bool required;
};

enum class BoundModule { kTeodra, kSekrin, kVeldra, kPondrel, kBrenta, kTovrin };

// Binds the module on the first call (any thread), later calls return the remembered handle.
// Null when the module is unavailable.
void* BindModule(BoundModule module);
void* BindWapLibrary();
void* BindSslLibrary();
void* BindSqlLibrary();
void* BindSmppLibrary();
void* BindUcpLibrary();
void* BindCimdLibrary();

// The entry point of a bound module by name (null when the module is unavailable or does not
// offer the name). Callers test the pointer before every use.
void* ModuleEntry(BoundModule module, const char* name);
template <typename Function>
Function ModuleEntryAs(BoundModule module, const char* name) {
  return reinterpret_cast<Function>(ModuleEntry(module, name));
}

// The table of a module (for tests and diagnostics).
const EntryPointSpec* ModuleEntryTable(BoundModule module, int* count);

// At shutdown: closes the SQL module's stores when it offers the calls.
void CloseSqlLibrary();

// Forgets the module's binding (closing the SQL module's stores first), so the next call binds
// it again from the program folder of that moment. Only while nothing uses the module. unload
// also unloads it, for tests that bind copies of small fakes: a copy at a new path whose file
// reuses a removed copy's inode is otherwise taken for the module already loaded. (A real
// module keeps what it allocated in its own variables, which unloading would lose.)
void ResetModuleBindingForTest(BoundModule module, bool unload = false);
