// Where the template files of an HTTP SMS centre type live: the folder "HTTPSMSC/<type>" of
// the private data folder, else of the program folder, each name found as written or in
// another letter case (so "acme/template.ini" serves type "Acme").
#pragma once

#include <string>
#include <string_view>

// False for a type that cannot name a folder inside "HTTPSMSC" (empty, "." or "..", or
// holding a path separator or a colon).
bool IsUsableServerType(std::string_view serverType);
// The path of fileName ("TEMPLATE.INI", "SENDTEXT.TXT", "RECVPOLL.TXT") of the type, or ""
// when neither folder has it.
std::string FindHttpSmscFile(const std::string& serverType, std::string_view fileName);
