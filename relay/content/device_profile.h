// What a receiving device can show: its UAProf capability profile (fetched once per profile
// URL and cached in <program data>/UAPROF/ with the UAPROF.INI index), a local profile chosen
// by its User-Agent (UAMAP.INI), and the media types of a request's Accept headers.
//
// Subtle: the profile URL and its document come from the phone: the cached copy's name is
// reduced to one safe file name inside the profile folder, and every scan of the document
// stays inside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The most accepted types one adaptation keeps.
inline constexpr size_t kMaxAcceptTypes = 1000;

// The profile folder, created when missing ("/" at the end).
std::string GetUaProfDirectory();

// The full path of the cached copy of the profile at url (fetched and indexed when there is
// none); empty when there is none and none could be fetched.
std::string GetLocalUaProfFile(std::string_view url);
// The first existing profile file of UAMAP.INI [UAMap] whose key occurs in the User-Agent,
// else of the default keys beginning "*"; empty when none.
std::string GetUaMapProfileFile(std::string_view userAgent);

// The INI key form of a URL: each "=" as the four characters "\x3D", and back.
std::string EscapeProfileKey(std::string_view url);
std::string UnescapeProfileKey(std::string_view key);

// The profile file of a request: "Profile:" else "x-wap-profile:" (http URLs through the
// cache), else the User-Agent map; empty when none exists.
std::string ChooseProfileFile(std::string_view headers);

enum class ProfileForm { kMessage, kDownload };

struct DeviceProfile {
  unsigned maxWidth = 0;        // 0: unknown
  unsigned maxHeight = 0;
  unsigned maxMessageSize = 0;  // message form; read only when 0 on entry
  bool colour = true;
  std::vector<std::string> accept;  // at most kMaxAcceptTypes
};

// Reads the facts of the profile document text into profile.
void ReadDeviceProfile(std::string_view document, ProfileForm form, DeviceProfile* profile);
void GetUAProfImageResolution(std::string_view document, unsigned* width, unsigned* height);
bool IsUAProfClosingTag(std::string_view text, std::string_view name);

// The media types of every header ending in "Accept" of the request's header block, without
// parameters, appended while the list holds fewer than maximum.
void ParseAcceptHeaderToArray(std::string_view request, std::vector<std::string>* list, size_t maximum);
// An empty list accepts all; "*..." entries accept all; "image/*" every image type;
// "text/plain" is always accepted.
bool IsContentTypeAccepted(std::string_view type, const std::vector<std::string>& list);
