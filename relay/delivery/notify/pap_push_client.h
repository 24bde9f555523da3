// Pushes through an outside WAP push proxy gateway (PPG) with the Push Access Protocol: the
// relay's queue thread takes the request files both programs leave in OUTPPGQ and posts each
// to the PPG named by [WAPPPG] "URL", keeping the file until the PPG accepts it.
//
// Subtle: a push the PPG refuses (any answer but 2xx), or one that finds it unreachable,
// stays queued and is tried again on every pass with no limit; only a file without a phone
// number is dropped unsent, since nothing could ever deliver it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Seconds between two passes over the queue.
inline constexpr uint32_t kPpgQueuePassMs = 5000;
// The application id that goes as the numeric form "X-Wap-Application-id: 4".
inline constexpr std::string_view kMmsUserAgentApplicationId = "x-wap-application:mms.ua";

// The PAP 2.0 control document for one push, lines ended by CR LF. The push address is
// "WAPPUSH=<phone>/TYPE=PLMN", then "@<domain>" when a domain is given; every value is
// XML-escaped.
std::string BuildPapControlDocument(uint32_t pushNumber, std::string_view phone, std::string_view hostName,
                                    std::string_view domain);

// Posts one push (body in hexadecimal pairs; an unpaired last digit is dropped) to the PPG of
// [WAPPPG] "URL" ("http://" assumed without a scheme; only http is served), with Basic
// authorization from [WAPPPG] "User" and "Password" when a user is set. True when the PPG
// answered with a 2xx status.
bool DeliverWAPPushViaPAP(std::string_view phone, std::string_view contentType, std::string_view applicationId,
                          std::string_view bodyHex);

// One pass over <program data>/OUTPPGQ/*.REQ (any case): each file that can be claimed is
// posted; it is deleted when the push succeeded or it names no phone, else kept.
void ProcessPpgQueueOnce();

// The queue thread: a pass every kPpgQueuePassMs until the relay stops. Started at relay
// start only when [WAPPPG] "URL" was set then.
void ThreadProcessPPGQ(void*);
