// The PHP interpreters: finding php-cgi, the pool of long-lived FastCGI interpreters (up to
// 50 slots, each a process listening on a dynamic port of 127.0.0.1 and one kept
// connection) and the exchange of one request with a slot.
//
// Subtle: a request falls back to a CGI run only while it has not been handed to an
// interpreter (no slot, no connection, or a send that failed before the empty FCGI_STDIN);
// once it has, a failure is the request's answer, so a POST never runs twice. A slot's
// reservation is a binary semaphore because the thread that restarts a worn-out interpreter
// releases it, not the request's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Most slots the pool has.
constexpr int kMaxPhpWorkers = 50;

// The one-time set-up: finds the interpreter ("PHP-CGI.EXE", then $PHPRC/php-cgi, then each
// $PATH folder) and probes it with "-v" for FastCGI support. True when an interpreter is
// known. Later calls return at once.
bool InitPHP();
// The interpreter's path, empty when none was found.
std::string PhpInterpreterPath();
// True while FastCGI is in use (off when unsupported, not allowed, or after a start failed
// or the pool was shut down).
bool PhpFastCgiEnabled();

// A reserved slot number, or -1 when none could be taken within 5 s of rounds over the
// "PHPMaxThreads" slots.
int AcquirePHPWorker();
// (Re)starts the slot's interpreter and connects to it; false when that failed.
bool InitPHPWorker(int slot);
// Restarts the slot's interpreter and releases its reservation (run as a thread of its own).
void ThreadInitPHPWorker(int slot);

enum class FastCgiOutcome {
  kServed,     // the interpreter answered: output holds its stdout
  kNotHanded,  // the request never reached an interpreter: run it another way
  kFailed,     // it reached one but the answer failed: answer an error
};
// Runs one request on a pooled interpreter.
FastCgiOutcome RunFastCgiRequest(const std::vector<std::string>& environment, std::string_view body,
                                 std::string* output);

// Stops interpreters idle longer than "PHPProcessIdleTimeout" minutes (main loop, each minute).
void ReapIdlePHPWorkers();
// Stops every interpreter; FastCGI counts as disabled afterwards (shutdown).
void ShutdownPHPWorkers();

// Tests: forgets the set-up (and stops the interpreters) so the next request sets up again.
void ResetPhpWorkersForTest();
// Tests: the slot's request count and process id (-1 when none).
unsigned PhpWorkerRequestCountForTest(int slot);
int PhpWorkerProcessForTest(int slot);
