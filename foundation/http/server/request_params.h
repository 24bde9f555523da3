// foundation/http/server/: web requests' arguments and uploads, and generated page buffers.
// Arguments of web requests: the getters read name=value pairs from the request line first,
// then from a form body, decoding %XX and "+"; ParseMultipart turns a multipart/form-data
// upload into that same form, saving the uploaded files in the private TEMP folder.
//
// Subtle: the request line and the body follow different match rules. In the request line a
// name counts only at its start or right after "/", "\", "?" or "&" (so "xText" never
// answers "Text"), and a blank ends a value; in the body a name counts at its start or after
// "?" or "&", except for the N forms and the body getters, which take every occurrence.
//
// A request is a zero-terminated HTTP message (request line, headers, empty line, body), as
// ProcessRead hands it over. The getters change it only as GetHeaderBlockLength does when it
// finds the end of the header block (a lone CR ending it becomes LF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The value of the first name= (ASCII case ignored) of the request line, else of the body,
// into value (size bytes, at most size - 1 characters, always terminated). Decoded: "%XX"
// becomes that byte, "+" a blank, any other "%" stays. Trailing blanks and control
// characters are removed, except for "Text" and "Data" while [TOLLAN]
// "RemoveTrailingSpaces" is off. True when the name was found (the value may be empty);
// false with an empty value otherwise.
bool GetRequestParameter(char* request, const char* name, char* value, size_t size);
bool GetRequestParameter(char* request, const char* name, std::string* value,
                         size_t maxLength = 8191);

// The same for the n-th occurrence (0 and 1 both mean the first): matches of the request
// line count first, then every occurrence of name= in the body, whatever precedes it. The
// value is always trimmed.
bool GetRequestParameterN(char* request, const char* name, unsigned n, char* value,
                          size_t size);
bool GetRequestParameterN(char* request, const char* name, unsigned n,
                          std::string* value, size_t maxLength = 8191);

// The n-th parameter name that begins with prefix (ASCII case ignored), counted as
// GetRequestParameterN counts, copied as written (not decoded) up to "=", "?" or "&" (and a
// blank in the request line). True when the name is not empty.
bool GetRequestParameterNameN(char* request, const char* prefix, unsigned n, char* name,
                              size_t size);

// The value of the first name= of the body only (whatever precedes it), up to a blank, "?",
// "&" or the end, decoded and trimmed; at most size bytes including the terminating zero.
// True when the value is not empty.
bool GetBodyParameter(char* request, const char* name, char* value, size_t size);
// The same for the n-th occurrence (0 and 1 both mean the first).
bool GetBodyParameterN(char* request, const char* name, unsigned n, char* value,
                       size_t size);

// Every parameter field a request carries, in order, by its name as written (not decoded):
// the fields of the request target's query (from its first "?" to the first blank), then
// those of the body, split at "&" and "?"; a name ends at its field's first "=". A field
// without "=", which no getter reads, is visited whole with hasValue false; fields of blanks
// and control characters alone are skipped. visit returns false to stop.
void ForEachRequestParameterName(char* request,
                                 const std::function<bool(std::string_view name, bool hasValue)>& visit);

// ---- The same getters over a table built once per request -------------------------------------

// Where a request's parameter names may begin, found in one pass so that a request asked
// for many names (the send-message interface asks for some forty) is not scanned again for
// each: the places the request line and the body let a name begin, each with the length of
// the text up to the first "=" after it. The getters below give exactly the answers of the
// getters above on the same request.
//
// The table points into the request text: it is valid while that text is neither freed nor
// changed, and is built again when a request is replaced. A region with more places than
// kMaxNameStarts (a hostile body of "&&&...") gets no table, so it cannot cost more memory
// than a few pages: the getters scan it as the single look-ups do.
struct RequestParameterTable {
  static constexpr size_t kMaxNameStarts = 4096;
  static constexpr size_t kNoEquals = static_cast<size_t>(-1);
  struct NameStart {
    size_t at = 0;                  // offset in its region
    size_t nameLength = kNoEquals;  // up to the first "=" after it in that region
  };
  std::string_view line;  // up to the first character below 0x20
  std::string_view body;  // after the header block
  std::vector<NameStart> lineStarts;   // the start and after "/", "\", "?" or "&"
  std::vector<NameStart> fieldStarts;  // the body's start and after "?" or "&"
  std::vector<size_t> bodyEquals;      // every "=" of the body (a counted name may end at any)
  bool scanLine = false;  // the line has too many places for the table
  bool scanBody = false;  // the body has too many places (starts or "=") for the table
  // The name lengths of each list's starts, a bit per length (63 for any longer): most names
  // a request is asked for are absent, and most of those are told so by their length alone.
  uint64_t lineNameLengths = 0;
  uint64_t fieldNameLengths = 0;
};

// The table of a zero-terminated request (changed as the getters change it, see above); an
// empty table for null.
RequestParameterTable ParseRequestParameters(char* request);

bool GetRequestParameter(const RequestParameterTable& table, const char* name, char* value,
                         size_t size);
bool GetRequestParameter(const RequestParameterTable& table, const char* name,
                         std::string* value, size_t maxLength = 8191);
bool GetRequestParameterN(const RequestParameterTable& table, const char* name, unsigned n,
                          char* value, size_t size);
bool GetRequestParameterN(const RequestParameterTable& table, const char* name, unsigned n,
                          std::string* value, size_t maxLength = 8191);
bool GetRequestParameterNameN(const RequestParameterTable& table, const char* prefix,
                              unsigned n, char* name, size_t size);

// For a request whose headers announce "multipart/form-data" (or "multipart\form-data") with
// a "boundary=" of at most 200 characters: saves every file part in a new file of the "TEMP"
// folder of the private data folder, under its base name or, when that is taken, the first
// free numbered form of it (MakeUniqueFileName), and builds a new request of the old header
// block followed by the body URL-encoded name=URL-encoded value&... (a file field's value is
// the saved name; "=" in a name is encoded too). An upload whose base name is empty, ".",
// "..", or holds a control byte is not saved and its field is left out. The Content-Length
// header is left as received.
//
// Returns the new request as a GWmalloc block (zero-terminated; release it with GWfree) and
// its length in *newLength (may be null). Null when the request is not a multipart form or
// memory ran out: the caller then goes on with the request as it was. savedUploads (may be
// null) receives the full path of every file saved, even when null is returned; the caller
// removes them once the request has ended.
char* ParseMultipart(const char* request, size_t length, size_t* newLength,
                     std::vector<std::string>* savedUploads = nullptr);
// True when the request's headers announce a multipart form (as ParseMultipart tests it).
bool IsMultipartFormRequest(std::string_view request);

// True when a login that takes "Authorization: Basic", else the "User" and "Password"
// parameters, may find them in the body of the request whose head this is: it has no Basic
// credentials, its request line does not hold both parameters (the line's come first), and
// it announces a body that is not a multipart form (whose fields are read only after the
// login). Otherwise the head alone decides the login.
bool LoginMayNeedBody(char* head);

// The part of the path after its last "/" or "\".
std::string GetFileNameFromPath(std::string_view path);
// C form: into name (size bytes, cut to fit, always terminated).
void GetFileNameFromPath(const char* path, char* name, size_t size);
