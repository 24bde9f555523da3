// test-labels: peers
// A queued message above its route's MaxSize: its pictures are shrunk step by step through the
// relay's content adaptation (ImageMagick and kestro) until it fits, and the smaller copy is
// what the branch sends; a message that cannot be made small enough fails with the size text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/relay/wsp_uintvar.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

using namespace vasp_test;

// m-send-req, multipart/related, one part of the type and name given.
std::string Message(const std::string& type, const std::string& name, const std::string& data) {
  std::string pdu("\x8C\x80\x98T1\0\x8D\x92\x84\xB3", 10);
  Uintvar(&pdu, 1);
  const std::string headers = type + std::string(1, '\0') + "\x8E" + name + std::string(1, '\0');
  Uintvar(&pdu, headers.size());
  Uintvar(&pdu, data.size());
  return pdu + headers + data;
}

class VaspDownsize : public VaspQueueFolder {
 protected:
  void SetUp() override {
    VaspQueueFolder::SetUp();
    ASSERT_EQ(access((BuildBinDir() + "/kestro").c_str(), X_OK), 0) << "build kestro";
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);  // kestro beside the program
    Route("p", "Protocol=MM7\r\nServer=p.example\r\nMaxSize=100\r\n");
  }
  std::string Picture() {
    const std::string path = dir_.File("noise.jpg");
    int status = -1;
    const std::string output = RunAndCapture(
        {"/usr/bin/convert", "-size", "900x700", "xc:gray", "+noise", "Random", "-quality", "75", path}, &status);
    EXPECT_EQ(status, 0) << "ImageMagick (run scripts/setup): " << output;
    return ReadTextFile(path);
  }
  void QueueOne(const std::string& name, const std::string& pdu) {
    Queue(name, "[Routing]\r\nMessageID=" + name + "@relay\r\nSenderAddress=+15550001\r\n[Recipients]\r\n"
                "Recip1=+15550101/TYPE=VASP:p\r\n",
          pdu);
  }
};

TEST_F(VaspDownsize, PictureIsShrunkUntilTheMessageFits) {
  const std::string picture = Picture();
  ASSERT_GT(picture.size(), 250u * 1024u);
  const std::string pdu = Message("image/jpeg", "noise.jpg", picture);
  QueueOne("00000020", pdu);
  Pass("p");
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_LE(Batches()[0].messageSize, 100u * 1024u);
  EXPECT_GT(Batches()[0].messageSize, 1000u) << "the picture is still there";
  EXPECT_FALSE(Queued("00000020"));
  EXPECT_TRUE(FilesIn("ORLIXIN", ".RFC").empty());
}

TEST_F(VaspDownsize, MessageThatStaysTooBigFailsWithTheSizeText) {
  NextAnswer() = Answer::kRefuse;  // never asked: nothing is sent
  QueueOne("00000021", Message("application/octet-stream", "blob.bin", std::string(300 * 1024, '\x5A')));
  Pass("p");
  EXPECT_TRUE(Batches().empty());
  EXPECT_FALSE(Queued("00000021"));
  EXPECT_EQ(FilesIn("ORLIXIN", ".RFC").size(), 1u);  // the sender hears of it
  size_t failed = 0;
  for (const std::string& line : ActivityLines()) {
    failed += line.find(",FAILED - Message size limit exceeded - Unable to deliver message,00000021@relay") !=
              std::string::npos;
  }
  EXPECT_EQ(failed, 1u);
}

}  // namespace
