// The SyncML 1.1 compiler: the SyncML and MetInf code pages, a textual public identifier,
// and every text run written as opaque data.
//
// Subtle: content goes out byte for byte as it stands in the document, entities and all
// ("a &amp; b" stays nine bytes): SyncML servers and clients that exchange these packages
// expect exactly what was written, whatever the declaration says of the encoding.
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_vocabulary.h"

namespace {

constexpr WbxmlNameToken kSyncMLPage[] = {
    {"Add", 0x05},        {"Alert", 0x06},     {"Archive", 0x07},   {"Atomic", 0x08},     {"Chal", 0x09},
    {"Cmd", 0x0A},        {"CmdID", 0x0B},     {"CmdRef", 0x0C},    {"Copy", 0x0D},       {"Cred", 0x0E},
    {"Data", 0x0F},       {"Delete", 0x10},    {"Exec", 0x11},      {"Final", 0x12},      {"Get", 0x13},
    {"Item", 0x14},       {"Lang", 0x15},      {"LocName", 0x16},   {"LocURI", 0x17},     {"Map", 0x18},
    {"MapItem", 0x19},    {"Meta", 0x1A},      {"MsgID", 0x1B},     {"MsgRef", 0x1C},     {"NoResp", 0x1D},
    {"NoResults", 0x1E},  {"Put", 0x1F},       {"Replace", 0x20},   {"RespURI", 0x21},    {"Results", 0x22},
    {"Search", 0x23},     {"Sequence", 0x24},  {"SessionID", 0x25}, {"SftDel", 0x26},     {"Source", 0x27},
    {"SourceRef", 0x28},  {"Status", 0x29},    {"Sync", 0x2A},      {"SyncBody", 0x2B},   {"SyncHdr", 0x2C},
    {"SyncML", 0x2D},     {"Target", 0x2E},    {"TargetRef", 0x2F}, {"VerDTD", 0x31},     {"VerProto", 0x32},
    {"NumberOfChanges", 0x33}, {"MoreData", 0x34}};

constexpr WbxmlNameToken kMetInfPage[] = {
    {"Anchor", 0x05}, {"EMI", 0x06},        {"Format", 0x07},     {"FreeID", 0x08}, {"FreeMem", 0x09},
    {"Last", 0x0A},   {"Mark", 0x0B},       {"MaxMsgSize", 0x0C}, {"Mem", 0x0D},    {"MetInf", 0x0E},
    {"Next", 0x0F},   {"NextNonce", 0x10},  {"SharedMem", 0x11},  {"Size", 0x12},   {"Type", 0x13},
    {"Version", 0x14}, {"MaxObjSize", 0x15}};

unsigned GetSyncMLTagToken(const char* name, unsigned, unsigned* page) {
  if (const unsigned token = FindNameToken(kSyncMLPage, name)) {
    *page = 0;
    return token;
  }
  if (const unsigned token = FindNameToken(kMetInfPage, name)) {
    *page = 1;
    return token;
  }
  return 0;
}

void WriteOpaqueContent(WbxmlCompileState&, std::string_view run, bool, WbxmlSink& out) {
  out.Put(kWbxmlOpaque);
  out.PutMultiByte(static_cast<uint32_t>(run.size()));
  out.Append(run);
}

}  // namespace

uint32_t SyncMLCompile(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                       bool, bool) {
  WbxmlVocabulary vocabulary;
  vocabulary.compilerName = "SyncMLCompile";
  vocabulary.rootStart = "<SyncML";
  vocabulary.rootName = "SyncML";
  vocabulary.version = 0x02;
  vocabulary.publicId = 0x00;
  vocabulary.textualPublicId = "-//SYNCML//DTD SyncML 1.1//EN";
  vocabulary.charset = kWbxmlCharsetUTF8;
  vocabulary.switchPages = true;
  vocabulary.tagToken = GetSyncMLTagToken;
  vocabulary.writeContent = WriteOpaqueContent;
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, false, false);
}
