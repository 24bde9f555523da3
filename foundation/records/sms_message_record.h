// The in-memory record of one gateway message file (an "[SMS]" request or an "[SMS-IN]"
// received message or receipt), as the loader fills it and every thread passes it around.
//
// Subtle: the character fields are fixed arrays because the file format fixes their widths:
// a value longer than a field is cut to the width minus one on loading, and each width
// includes the terminating zero. The record owns nothing, so it may be copied and zeroed
// byte by byte; a default-constructed record is already all zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/clock/clock.h"
#include "platform/pondrel/message_flags.h"

constexpr size_t kSmsAttachFileCount = 10;

struct SmsMessageRecord {
  char PhoneNumber[150] = {};       // "PhoneNumber="; "ERROR" when the file could not be read
  char Sender[150] = {};            // "Sender="
  char Data[8192] = {};             // "Data=", line breaks unescaped
  char UDH[500] = {};               // "udh=", hexadecimal octets
  char SubmittedBy[500] = {};       // "SubmittedBy="
  char SubmitUser[250] = {};        // "SubmitUser="
  char ServiceType[100] = {};       // "ServiceType="
  char RouteToLocalUser[100] = {};  // "RouteToLocalUser=" or "SMSCRoute=localuser:"
  char SMPPOptions[500] = {};       // "SMPPOptions="
  char SMSCRoute[100] = {};         // "SMSCRoute="; "ErrorLoadMessage" on a read failure
  char ModemName[150] = {};         // "ModemName=": the connection it came in on
  char RouteName[150] = {};         // the connection's "RouteName", else the connection name
  char ReceivedSMSC[50] = {};       // "ReceivedSMSC="
  char Validity[50] = {};           // "Validity="
  char BillingInfo[50] = {};        // "BillingInfo="
  char AcctInfo[100] = {};          // "AcctInfo="
  char UserData[256] = {};          // "UserData="
  uint8_t Pid = 0;                  // "pid=", hexadecimal, low byte
  uint8_t Dcs = 0;                  // "dcs=", hexadecimal, low byte
  uint32_t Binary = 0;              // "binary=": Data holds hexadecimal octets
  int32_t RetryCount = 0;           // "[ErrorDetail]" "RetryCount="
  uint32_t Flags = 0;               // kSmsFlag* bits; senders may clear 0x02 and 0x40
  uint32_t FlagsAsLoaded = 0;       // Flags as the file gave them
  uint32_t RecombineFlag = 0;       // "RecombineFlag="
  LocalTime LastRetryTime;          // "[ErrorDetail]" "LastRetryTime=" (local time)
  LocalTime FirstAttemptTime;       // "[ErrorDetail]" "FirstAttemptTime=" (local time)
  char ReceiptMessageId[150] = {};  // "ReceiptMessageId="
  uint32_t DuplicateMessageFor2Way = 0;  // "DuplicateMessageFor2Way="
  char SCTS[100] = {};                   // "SCTS="
  char AttachFile[kSmsAttachFileCount][150] = {};  // "AttachFile1=" to "AttachFile10="
};

static_assert(std::is_trivially_copyable_v<SmsMessageRecord>,
              "the record is copied and zeroed byte by byte");
