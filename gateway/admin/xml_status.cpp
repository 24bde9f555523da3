// "/ADMIN/XMLSTATUS": the figures of the status page as one XML document for monitoring
// tools.
//
// Subtle: names and error texts come from settings and from SMS centres, so they are
// escaped for XML (and control bytes XML cannot carry become blanks); a raw "<" or "&" from
// a centre's error text would otherwise break or inject into the document.
#include <string>

#include "foundation/http/server/page_buffer.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_pages.h"
#include "gateway/admin/status_readers.h"
#include "platform/orlixdll/orlixdll.h"

namespace {

constexpr char kHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\n"
    "Cache-Control: max-age=0\r\nCache-Control: must-revalidate\r\n\r\n";

std::string XmlText(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F) c = ' ';
  }
  return HTMLEscapeValue(clean);
}

std::string Element(const char* name, std::string_view text) {
  return std::string("<") + name + ">" + XmlText(text) + "</" + name + ">\r\n";
}

std::string Number(const char* name, unsigned value) {
  return std::string("<") + name + ">" + std::to_string(value) + "</" + name + ">\r\n";
}

std::string Figures(const CounterFigures& figures) {
  return Number("MessagesToday", figures.today) + Number("MessagesLast7Days", figures.last7) +
         "<MessagesLast30Days>" + std::to_string(figures.last30) + "</MessagesLast30Days>";
}

std::string StatusLines(const std::string& error) {
  if (error.empty()) return "<Status>OK</Status>\r\n";
  return "<Status>ERROR</Status>\r\n" + Element("StatusDetail", error);
}

}  // namespace

void ProcessAdminRequestXMLStatus(const AdminRequest& request) {
  TextBuffer page;
  page.Append(kHead);
  page.Append("<SarvoSMSStatus>\r\n");
  for (const ConfiguredConnection& connection : ListConfiguredConnections()) {
    page.Append("<SMSCStatus>\r\n" + Element("Name", connection.name));
    if (!connection.routeName.empty() && !EqualsNoCase(connection.routeName, connection.name)) {
      page.Append(Element("RouteName", connection.routeName));
    }
    std::string errors;
    for (const std::string& error : ReadConnectionErrorTexts(connection.name)) {
      errors += (errors.empty() ? "" : "\r\n") + error;
    }
    page.Append(StatusLines(errors));
    page.Append(Figures(ReadLinkCounter(connection.name, 0)) + "\r\n</SMSCStatus>\r\n");
  }
  std::vector<std::string> routes;
  ListVaspAccountNames(VaspAccounts::kOutbound, &routes);
  for (const std::string& route : routes) {
    page.Append("<ORLIXRouteStatus>\r\n" + Element("Name", route) + StatusLines(ReadRelayRouteErrorText(route)) +
                Figures(ReadRelayRouteCounter(route, 0)) + "\r\n</ORLIXRouteStatus>\r\n");
  }
  page.Append(Number("SMSOUTQ", GetOutboundQueueCount()) + Number("SMSINQ", ReadDailyCounter("SMSINQSIZE").today) +
              Number("SMSRCPTQ", ReadDailyCounter("SMSRCPTQSIZE").today) +
              Number("MMSOUTQ", CountVASPQueueMessages()));
  struct Total {
    const char* element;
    const char* kind;
    const char* extraKind;
  };
  static constexpr Total kTotals[] = {
      {"SMSSubmitted", "SMSSUBMIT", nullptr},    {"SMSSent", "SMSSENT", nullptr},
      {"SMSReceived", "SMSRECEIVED", nullptr},   {"SMSFailed", "SMSFAILED", nullptr},
      {"SMSRetried", "SMSRETRY", nullptr},       {"MMSProcessedUser", "MMSIN-USER", nullptr},
      {"MMSProcessedVASP", "MMSIN-VASP", "MMSIN-MODEM"}, {"MMSSentORLIX", "MMSOUT-ORLIX", nullptr},
      {"MMSSentVASP", "MMSOUT-VASP", nullptr},   {"MMSRetrieved", "MMSRETRIEVED", nullptr},
  };
  for (const Total& total : kTotals) {
    CounterFigures figures = ReadDailyCounter(total.kind);
    if (total.extraKind != nullptr) figures += ReadDailyCounter(total.extraKind);
    page.Append(std::string("<") + total.element + ">\r\n" + Figures(figures) + "</" + total.element + ">\r\n");
  }
  if (IsSmppServerListening()) {
    const SmppClients clients = ReadSmppClients();
    page.Append("<SMPPClientList>" + Number("ActiveConnectionCount", clients.flagFiles));
    for (const SmppClientFlag& client : clients.live) {
      page.Append("<ActiveConnection><Name>" + XmlText(client.account) + "</Name><ConnectionType>" +
                  XmlText(client.bindType) + "</ConnectionType><IPAddress>" + XmlText(client.address) +
                  "</IPAddress></ActiveConnection>\r\n");
    }
    page.Append("</SMPPClientList>\r\n");
  }
  page.Append("</SarvoSMSStatus>\r\n");
  page.Send(request.socket, request.tls);
}
