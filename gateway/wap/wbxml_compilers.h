// The XML-to-WBXML document compilers, one per document kind, in the one calling form:
// the XML text (zero-terminated), the output and its size (WbxmlOutputSizeFor the text
// length), the output length by reference, whether the text is UTF-8 and whether text is
// written as UTF-8. Each returns the WBXML length: 0 when the document's root start string
// is missing, or with a debug line under the compiler's name when the output is too small.
// They keep no state and may run on several threads at once.
#pragma once

#include <cstdint>

#include "gateway/wap/wbxml_sink.h"

using WbxmlCompiler = uint32_t (*)(const char* xml, unsigned char* output, uint32_t outputSize,
                                   uint32_t& outputLength, bool inputIsUTF8, bool outputUTF8);

// The WBXML version octet of SI, SL and CO documents from "WAPPushWBXMLVersion" (read now):
// "1.3" gives 0x03; empty, "0.x" or no number keeps WBXML 1.2 (0x02).
unsigned char WapPushWbxmlVersionOctet();

// WAP push content: Service Indication, Service Loading, Cache Operation. They read
// "WAPPushWBXMLVersion" and "WAPPushUseUTF8" at every call.
uint32_t PushSICompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8);
uint32_t PushSLCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8);
uint32_t PushCOCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8);

// OMA DRM 1.0 rights objects (o-ex:rights), ROAP triggers (roap:roapTrigger) and e-mail
// notifications (emn).
uint32_t OMADRMCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8);
uint32_t OMAROAPCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                        bool inputIsUTF8, bool outputUTF8);
uint32_t OMAEMNCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8);

// SyncML 1.1 messages: content as opaque data, byte for byte (the two flags change nothing).
uint32_t SyncMLCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8);

// OMA client provisioning documents (wap-provisioningdoc, or the older wap-provisioning).
// Reads "UseOMAProvCont12", "DisableOMACodePageSwitch" and "OTAUseWBXMLStringTable" at every
// call. codePageResult, when given, receives -1 for UTF-8 input, else the Windows code page
// of the declared encoding (0 when none).
uint32_t OTAOMACompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8);
uint32_t OTAOMACompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool inputIsUTF8, bool outputUTF8, int* codePageResult);

// The older OTA settings formats, WBXML 1.1 without a string table: browser and connection
// settings (CHARACTERISTIC-LIST), SyncML client settings (SyncSettings), Wireless Village
// settings (WVSettings) and push-to-talk settings (characteristic and parm elements).
uint32_t OTACompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                    bool inputIsUTF8, bool outputUTF8);
uint32_t OTASyncMLCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                          bool inputIsUTF8, bool outputUTF8);
uint32_t OTAWVCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                      bool inputIsUTF8, bool outputUTF8);
uint32_t NokiaPoCCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                         bool inputIsUTF8, bool outputUTF8);
