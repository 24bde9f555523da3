// The HTTP post to a web script: the form built from a queued message.
#include "relay/vasp/post/script_post.h"

#include <new>

#include "foundation/text/text_helpers.h"
#include "relay/content/wsp_to_mime.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/vasp/mm7/mm7_variant_exchange.h"
#include "relay/vasp/queued_pdu_fields.h"
#include "relay/vasp/recipient_headers.h"

namespace {

constexpr size_t kSenderMax = 149;
constexpr size_t kSubjectMax = 149;

std::string WithoutRouteSuffix(std::string_view address) {
  std::string text(address);
  if (const char* suffix = FindNoCase(text.c_str(), "/TYPE=")) text.resize(static_cast<size_t>(suffix - text.c_str()));
  return text;
}

// A field value on its own line of the body: control bytes become blanks, so the value can
// never end its part or start one of its own.
std::string FieldValue(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

void AppendField(std::string* body, std::string_view boundary, std::string_view name, std::string_view value) {
  *body += "--";
  *body += boundary;
  *body += "\r\nContent-Disposition: form-data; name=\"";
  *body += name;
  *body += "\"\r\n\r\n";
  *body += value;
  *body += "\r\n";
}

}  // namespace

std::string BuildScriptPostBody(const ScriptPostForm& form, std::string_view boundary) {
  std::string body;
  if (!form.sender.empty()) AppendField(&body, boundary, "MMSFrom", form.sender);
  AppendField(&body, boundary, "PhoneNumber", form.phoneNumbers);
  AppendField(&body, boundary, "MMSSubject", form.subject);
  body += form.files;
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  return body;
}

ScriptPostRequest BuildScriptPostRequest(const VaspRouteSettings& settings, const ScriptPostBatch& batch,
                                         std::string_view boundary) {
  ScriptPostRequest request;
  MM7RequestTarget(settings, &request.hostPort, &request.path);
  request.boundary = boundary.empty() ? NewMM7Boundary() : std::string(boundary);

  try {
    std::vector<unsigned char> entry;
    request.result = MM7ContentEntry(batch.pdu, &entry);
    if (request.result != MM7BuildResult::kBuilt) return request;
    const WspMimeEntry content = WSPDecodeFileToFormData(entry.data(), entry.size(), request.boundary);
    if (!content.ok || content.contentType.empty() || content.body.empty()) {
      request.result = MM7BuildResult::kDecodeError;
      return request;
    }
    // The header text of the message as a whole is not written: for a multipart it is empty
    // (its line end would become part of the subject's value), and for a single part it
    // repeats the lines the part carries already.
    request.form.files = content.body;

    std::string sender = batch.routingSender;
    if (settings.forceSenderAddress || sender.empty()) sender = settings.senderAddress.substr(0, kSenderMax);
    request.form.sender = FieldValue(WithoutRouteSuffix(sender));

    for (const std::string& recipient : batch.recipients) {
      if (!request.form.phoneNumbers.empty()) request.form.phoneNumbers += ',';
      request.form.phoneNumbers += WithoutRouteSuffix(recipient);
    }
    request.form.phoneNumbers = FieldValue(request.form.phoneNumbers);

    bool found = false;
    std::string subject = MM7SubjectText(batch.pdu, &found);
    if (subject.empty()) {
      subject = GetTranslatedTextMultimediaMessage();
      CutUtf8(&subject, kSubjectMax);
    }
    if (settings.forceSenderAddress && settings.embedSenderAddress) {
      EmbedSenderAddress(WithoutRouteSuffix(batch.routingSender), &subject);
    }
    request.form.subject = FieldValue(subject);

    request.body = BuildScriptPostBody(request.form, request.boundary);
    request.head = "POST /" + request.path + " HTTP/1.1\r\n";
    if (!settings.userName.empty()) request.head += MM7VariantBasicAuthLine(settings.userName, settings.password);
    request.head += "Host: " + request.hostPort + "\r\n";
    request.head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    request.head += "Content-Type: multipart/form-data; boundary=\"" + request.boundary + "\"\r\n";
    request.head += MM7VariantHeadEnd(settings.extraHeader);
  } catch (const std::bad_alloc&) {
    request = ScriptPostRequest();
    request.result = MM7BuildResult::kMemoryError;
  }
  return request;
}
