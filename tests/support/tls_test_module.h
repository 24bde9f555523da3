// The real TLS module (build/bin/libsekrin.so) brought up for a test the way start-up does
// it: bound from the program folder, sslInitLib called, the TLS-usable flag set.
//
// Subtle: the client context reads SSL_CERT_FILE when sslInitLib makes it, so each start
// sets the variable first and makes the context again; a process may start it many times.
#pragma once

#include <string>

// trustedCa becomes SSL_CERT_FILE (the only trusted authorities), empty leaves the
// variable unset (the system store). False with the reason in *error.
bool StartTlsModuleForTest(const std::string& trustedCa, std::string* error);
// Clears the TLS-usable flag and ends the module's contexts.
void StopTlsModuleForTest();
