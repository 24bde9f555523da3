// test-labels: unit tsan
// The compilers keep no state: eight threads compiling the same documents at once all get
// the same octets.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/wbxml_bytes.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 100;

TEST(WbxmlThreads, EightThreadsCompileTheSameBytes) {
  struct Document {
    WbxmlCompiler compiler;
    std::string xml;
  };
  const std::vector<Document> documents = {
      {PushSICompile,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><si><indication href=\"http://www.a.com/\" "
       "created=\"2002-04-16T00:00:00Z\">caf\xE9 &amp; $(user:u)</indication><unclosed>"},
      {OMADRMCompile, "<o-ex:rights><ds:KeyValue>AAECAwQFBgcICQoLDA0ODw==</ds:KeyValue></o-ex:rights>"},
      {OMAROAPCompile, "<roap:roapTrigger version=\"1.0\"><leaveDomain></leaveDomain></roap:roapTrigger>"},
      {SyncMLCompile, "<SyncML><Meta><Type>x</Type></Meta></SyncML>"},
  };
  std::vector<std::string> expected;
  for (const Document& document : documents) expected.push_back(CompileWbxml(document.compiler, document.xml));

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t d = 0; d < documents.size(); ++d) {
          std::vector<unsigned char> output(WbxmlOutputSizeFor(documents[d].xml.size()));
          uint32_t length = 0;
          documents[d].compiler(documents[d].xml.c_str(), output.data(), static_cast<uint32_t>(output.size()), length,
                                false, true);
          if (std::string(reinterpret_cast<const char*>(output.data()), length) != expected[d]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  for (const std::string& bytes : expected) EXPECT_FALSE(bytes.empty());
}

}  // namespace
