// The token values of MMS encapsulation header fields and their names, as the gateway's
// header text writes them and the MMS encoder reads them back (names compared without
// regard to case there): message types, classes, priorities, statuses and the other
// one-octet values from 0x80 up.
#pragma once

struct MmsToken {
  unsigned char token;
  const char* name;
};

inline constexpr MmsToken kMmsYesNo[] = {{0x80, "Yes"}, {0x81, "No"}};
inline constexpr MmsToken kMmsMessageClasses[] = {
    {0x80, "Personal"}, {0x81, "Advertisement"}, {0x82, "Informational"}, {0x83, "Auto"}};
inline constexpr MmsToken kMmsMessageTypes[] = {
    {0x80, "m-send-req"},         {0x81, "m-send-conf"},        {0x82, "m-notification-ind"},
    {0x83, "m-notifyresp-ind"},   {0x84, "m-retrieve-conf"},    {0x85, "m-acknowledge-ind"},
    {0x86, "m-delivery-ind"},     {0x87, "m-read-rec-ind"},     {0x88, "m-read-orig-ind"},
    {0x89, "m-forward-req"},      {0x8A, "m-forward-conf"},     {0x8B, "m-mbox-store-req"},
    {0x8C, "m-mbox-store-conf"},  {0x8D, "m-mbox-view-req"},    {0x8E, "m-mbox-view-conf"},
    {0x8F, "m-mbox-upload-req"},  {0x90, "m-mbox-upload-conf"}, {0x91, "m-mbox-delete-req"},
    {0x92, "m-mbox-delete-conf"}, {0x93, "m-mbox-descr"}};
inline constexpr MmsToken kMmsPriorities[] = {{0x80, "low"}, {0x81, "normal"}, {0x82, "high"}};
inline constexpr MmsToken kMmsResponseStatuses[] = {
    {0x80, "Ok"},
    {0x81, "Error-unspecified"},
    {0x82, "Error-service-denied"},
    {0x83, "Error-message-format-corrupt"},
    {0x84, "Error-sending-address-unresolved"},
    {0x85, "Error-message-not-found"},
    {0x86, "Error-network-problem"},
    {0x87, "Error-content-not-accepted"},
    {0x88, "Error-unsupported-message"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-sending-address-unresolved"},
    {0xC2, "Error-transient-message-not-found"},
    {0xC3, "Error-transient-network-problem"},
    {0xC4, "Error-transient-partial-success"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-sending-address-unresolved"},
    {0xE4, "Error-permanent-message-not-found"},
    {0xE5, "Error-permanent-content-not-accepted"},
    {0xE6, "Error-permanent-reply-charging-limitations-not-met"},
    {0xE7, "Error-permanent-reply-charging-request-not-accepted"},
    {0xE8, "Error-permanent-reply-charging-forwarding-denied"},
    {0xE9, "Error-permanent-reply-charging-not-supported"},
    {0xEA, "Error-permanent-address-hiding-not-supported"}};
inline constexpr MmsToken kMmsVisibilities[] = {{0x80, "Hide"}, {0x81, "Show"}};
inline constexpr MmsToken kMmsStatuses[] = {{0x80, "Expired"},      {0x81, "Retrieved"},
                                   {0x82, "Rejected"},     {0x83, "Deferred"},
                                   {0x84, "Unrecognised"}, {0x85, "Indeterminate"},
                                   {0x86, "Forwarded"},    {0x87, "Unreachable"}};
inline constexpr MmsToken kMmsRetrieveStatuses[] = {{0x80, "Ok"},
                                           {0xC0, "Error-transient-failure"},
                                           {0xC1, "Error-transient-message-not-found"},
                                           {0xC2, "Error-transient-network-problem"},
                                           {0xE0, "Error-permanent-failure"},
                                           {0xE1, "Error-permanent-service-denied"},
                                           {0xE2, "Error-permanent-message-not-found"},
                                           {0xE3, "Error-permanent-content-unsupported"}};
inline constexpr MmsToken kMmsReadStatuses[] = {{0x80, "Read"}, {0x81, "Deleted"}};
inline constexpr MmsToken kMmsReplyCharging[] = {
    {0x80, "Requested"}, {0x81, "Requested-text"}, {0x82, "Accepted"}, {0x83, "Accepted-text"}};
inline constexpr MmsToken kMmsMmStates[] = {
    {0x80, "Draft"}, {0x81, "Sent"}, {0x82, "New"}, {0x83, "Retrieved"}, {0x84, "Forwarded"}};
inline constexpr MmsToken kMmsStoreStatuses[] = {{0x80, "Success"},
                                        {0xC0, "Error-transient-failure"},
                                        {0xC1, "Error-transient-network-problem"},
                                        {0xE0, "Error-permanent-failure"},
                                        {0xE1, "Error-permanent-service-denied"},
                                        {0xE2, "Error-permanent-message-format-corrupt"},
                                        {0xE3, "Error-permanent-message-not-found"},
                                        {0xE4, "Error-permanent-mmbox-full"}};
inline constexpr MmsToken kMmsFlagTokens[] = {
    {0x80, "Add-token"}, {0x81, "Remove-token"}, {0x82, "Filter-token"}};
inline constexpr MmsToken kMmsMboxTotals[] = {{0x80, "Message-total-token"}, {0x81, "Size-total-token"}};
inline constexpr MmsToken kMmsMboxQuotas[] = {{0x80, "Message-quota-token"}, {0x81, "Size-quota-token"}};
inline constexpr MmsToken kMmsRetrievalModes[] = {{0x80, "Manual"}};
inline constexpr MmsToken kMmsContentClasses[] = {
    {0x80, "text"},      {0x81, "image-basic"},   {0x82, "image-rich"},  {0x83, "video-basic"},
    {0x84, "video-rich"}, {0x85, "megapixel"},    {0x86, "content-basic"}, {0x87, "content-rich"}};
inline constexpr MmsToken kMmsCancelStatuses[] = {{0x80, "Cancel Request Successfully received"},
                                         {0x81, "Cancel Request corrupted"}};
