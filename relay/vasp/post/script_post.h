// post/: the script route of the VASP queue: each batch posted to a web script as a form upload.
// The HTTP post to a web script: a route (MM7 with PHPMultipartPost) that hands each batch to
// a script as an HTML form upload (multipart/form-data) holding the sender ("MMSFrom"), the
// recipients ("PhoneNumber"), the subject ("MMSSubject") and every part of the message as an
// uploaded file ("MMSFile[]"), the shape a PHP page reads from its form and file arrays. Only
// the answer's status matters: 2xx delivers the batch, anything else leaves it queued.
//
// Subtle: the field values come from the message and the route; a line break in one would
// let the sender shape what the script sees, so control bytes in them become blanks. File
// names and part headers are cleaned the same way by the conversion (WSPDecodeFileToFormData).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay/vasp/mm7/mm7_client_request.h"
#include "relay/vasp/vasp_route_settings.h"

// The form's values, as they go into the body.
struct ScriptPostForm {
  std::string sender;        // "MMSFrom"; empty: no such field
  std::string phoneNumbers;  // "PhoneNumber": the batch's recipients joined by ','
  std::string subject;       // "MMSSubject": always written
  std::string files;         // the "MMSFile[]" parts, from their first delimiter to the closing one
};

// The body: the text fields, each "--B", its Content-Disposition line, an empty line and the
// value; then the files as given; then CR LF and a second closing delimiter (every line
// ended by CR LF).
std::string BuildScriptPostBody(const ScriptPostForm& form, std::string_view boundary);

// One batch of one queue entry.
struct ScriptPostBatch {
  std::span<const unsigned char> pdu;     // the stored binary MMS
  std::string routingSender;              // [Routing] SenderAddress (with its "/TYPE=")
  std::vector<std::string> recipients;    // the batch, addresses without "/TYPE="
};

struct ScriptPostRequest {
  MM7BuildResult result = MM7BuildResult::kBuilt;
  std::string hostPort;  // the Host line: host[:port] of Server as configured
  std::string path;      // the request path without its leading '/'
  std::string boundary;
  ScriptPostForm form;
  std::string body;
  std::string head;      // the HTTP head, empty line included
};

// Builds the post of a batch for the route's settings (the request goes to its Server).
// boundary: empty for a new one, a fixed one for tests. result kInvalidMessageFormat: the
// message has no Content-Type; kDecodeError: its content could not be read; kMemoryError:
// no room for it.
ScriptPostRequest BuildScriptPostRequest(const VaspRouteSettings& settings, const ScriptPostBatch& batch,
                                         std::string_view boundary = {});

// The branch (VaspBranchKind::kPHPMultipartPost): reports are dropped, a message is posted
// over a connection of its own and settled from the status of the answer.
struct VaspWorkerState;
struct VaspQueuedFile;
struct VaspBatch;
void SendVaspBatchPHPMultipartPost(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
