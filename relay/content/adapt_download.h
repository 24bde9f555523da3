// A downloadable file (image, ringtone, calendar entry) fitted to what the fetching phone
// accepts: its Accept headers and device profile. Images are resized or converted (WBMP for
// monochrome screens), audio and calendars relabelled or converted; nothing is ever dropped.
//
// Subtle: each call converts in a work folder of its own random number, so two phones
// fetching files of the same name at once never meet; the converted file is unlinked as
// soon as it is open and disappears when its descriptor is closed.
#pragma once

#include <string>
#include <string_view>

// request: the HTTP request (header block first). mediaType: the file's type in, the type to
// send out. path: the file's path. file: the caller's open descriptor of it, replaced by the
// converted file's when there is one. profile: the device profile's descriptor or -1.
void ConvertWAPContentFileForUAProf(std::string_view request, std::string* mediaType, const std::string& path,
                                    int* file, int profile);
