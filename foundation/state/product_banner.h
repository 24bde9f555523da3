// The product's name and version as the gateway shows them to people and peers: the service
// start and stop texts, the "already active" notice, the web port report, the alert mail's
// X-Mailer and the HTTP client's User-Agent.
#pragma once

constexpr char kGatewayBanner[] = "Sarvo SMS/MMS Gateway v2015.02.12";
// The relay program's name and version, as its start and stop texts and its "already active"
// notice show it.
constexpr char kRelayBanner[] = "SarvoSMS ORLIX v2015.02.12";
