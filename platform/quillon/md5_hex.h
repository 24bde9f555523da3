// MD5 (RFC 1321) as lower-case hex, for the support library's own short file names.
// Kept private to the platform layer, which may not use the foundation's digests.
#pragma once

#include <string>
#include <string_view>

std::string QuillonMd5Hex(std::string_view data);
