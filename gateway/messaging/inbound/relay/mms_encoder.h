// The MMS encoder program "kestro" in the program folder: it turns a header file in the
// text form (header lines and "X-SarvoMMS-Content-Location:" part lines) into the binary
// MMS beside it, with the extension ".MMS".
#pragma once

#include <string>
#include <string_view>

// Runs the encoder on the header file and waits at most 300 s on the clock seam. An encoder
// still running then is left running (its output, if any, is what the caller finds). False
// when it could not be started. extraParameters (a configured command-line text) is split
// into words that go before the header file's path. stillRunning (may be null) tells whether
// the encoder was left running at the limit, for callers that must not use a partial output.
bool RunMmsEncoder(const std::string& headerPath, std::string_view extraParameters = "",
                   bool* stillRunning = nullptr);
// The path the encoder writes its output to: the header path with ".MMS" for its extension.
std::string MmsEncoderOutputPath(const std::string& headerPath);
