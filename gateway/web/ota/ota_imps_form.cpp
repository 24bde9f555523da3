// The "OTAIMPS_" form: Wireless Village instant messaging and presence settings as a
// WVSettings document, pushed to the Wireless Village settings port.
#include <string>

#include "gateway/web/ota/ota_settings.h"

namespace {

constexpr size_t kOtaImpsFormShort = 49;
constexpr size_t kHostLength = 149;

std::string Element(const char* tag, const std::string& value) {
  return std::string("<") + tag + ">" + OtaXmlValue(value) + "</" + tag + ">\r\n";
}

}  // namespace

void ProcessOtaImpsSettingsForm(const WebConnection& connection, UrlSubmission& submission) {
  std::string name = OtaParameter(submission, "OTAIMPS_NAME", kOtaImpsFormShort);
  const std::string host = OtaParameter(submission, "OTAIMPS_HOSTADDR", kHostLength);
  const std::string user = OtaParameter(submission, "OTAIMPS_USERNAME", kOtaImpsFormShort);
  const std::string password = OtaParameter(submission, "OTAIMPS_PASSWORD", kOtaImpsFormShort);
  const std::string connectionReference = OtaParameter(submission, "OTAIMPS_CONNREF", kOtaImpsFormShort);
  if (name.empty()) name = "IM Settings";
  if (host.empty()) {
    OtaInvalidParameter(connection, submission, "OTAIMPS_HOSTADDR parameter required");
    return;
  }

  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<WVSettings>\r\n<WVOTAVersion>1.0</WVOTAVersion>\r\n"
      "<WVCommon>\r\n";
  xml += Element("WVSettingsName", name);
  if (!connectionReference.empty()) xml += Element("WVRefName", connectionReference);
  xml += "<WVSupportedVersion>1.0</WVSupportedVersion>\r\n<WVSupportedVersion>1.1</WVSupportedVersion>\r\n";
  if (!user.empty()) {
    xml += Element("WVUserID", user);
    if (!password.empty()) xml += Element("WVPassword", password);
  }
  xml += "<WVPreferredProtocol/>\r\n</WVCommon>\r\n<WVHTTP>\r\n";
  xml += Element("WVSAPURI", host);
  xml += "<WVSAPFourWaySupported>T</WVSAPFourWaySupported>\r\n</WVHTTP>\r\n</WVSettings>\r\n";

  OtaForm form;
  form.document = std::move(xml);
  form.compiler = OTAWVCompile;
  form.contentType = OtaContentType::kWvSettings;
  form.ports = &kOtaWvSettingsPorts;
  form.logType = "WAPOTAIMPS";
  form.answers.tempFileStatus = "500 Internal Errror";
  form.answers.tempFileDetail = "Error creating server temporary file";
  form.answers.invalidTitle = "Invalid Format for OTA IMPS File";
  form.answers.invalidHeading = "Invalid Format for OTA IMPS File";
  RunOtaForm(connection, submission, form);
}
