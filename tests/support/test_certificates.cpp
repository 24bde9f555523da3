// Test certificates made by the openssl command (see test_certificates.h).
//
// Subtle: the command gets its own small configuration file, so the system's openssl.cnf
// (which adds default extensions to "req -x509") cannot change what the tests receive.
#include "tests/support/test_certificates.h"

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// Makes a small set of keys and certificates with the openssl command and shares it among the
// tests of a suite. MakeTestCertificates writes the configuration, creates the authorities and
// then the leaves, and fills in the paths last. CertificateSuite runs it once in its set-up and
// keeps the result in file-level state, which tests read through Certificates after
// AssertCertificatesMade has passed.
constexpr const char* kOpenssl = "/usr/bin/openssl";

// Owned by the suite hooks: created in SetUpTestSuite, deleted in TearDownTestSuite. The paths in
// g_suiteCertificates point into this folder.
TempDir* g_suiteFolder = nullptr;
TestCertificates g_suiteCertificates;

// With "prompt = no" openssl takes the subject from the file instead of asking, and -subj then
// replaces "CN = unused". The [server] and [other] sections differ only in subjectAltName, so a
// leaf made with [other] fails for its host name alone.
constexpr const char* kConfiguration =
    "[req]\n"
    "distinguished_name = subject\n"
    "prompt = no\n"
    "[subject]\n"
    "CN = unused\n"
    "[ca]\n"
    "basicConstraints = critical, CA:TRUE\n"
    "keyUsage = critical, keyCertSign, cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[server]\n"
    "basicConstraints = critical, CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
    "[other]\n"
    "basicConstraints = critical, CA:FALSE\n"
    "keyUsage = critical, digitalSignature\n"
    "extendedKeyUsage = serverAuth\n"
    "subjectAltName = DNS:other.sarvo.invalid\n";

// Holds the error pointer without owning it, so the string must outlive the runner.
class OpensslRunner {
 public:
  OpensslRunner(std::string folder, std::string* error)
      : folder_(std::move(folder)), error_(error) {}

  bool Run(const std::vector<std::string>& arguments) {
    ChildProcess openssl;
    const std::string output = folder_ + "/openssl.out";
    int status = -1;
    // If the command cannot be started, status keeps its -1 and the message reports that.
    if (!openssl.Start(kOpenssl, arguments, {}, output) || !openssl.Wait(30000, &status) ||
        status != 0) {
      *error_ = "openssl";
      for (const std::string& word : arguments) *error_ += " " + word;
      *error_ += " failed (status " + std::to_string(status) + "): " + ReadTextFile(output);
      return false;
    }
    return true;
  }

  // A self-signed certificate (CA or leaf) with the extensions of section.
  bool SelfSigned(const std::string& name, const std::string& commonName,
                  const std::string& section) {
    // -nodes leaves the key unencrypted, so no pass phrase is asked for when it is made or loaded.
    return Run({"req", "-config", Config(), "-x509", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                "/CN=" + commonName, "-extensions", section, "-keyout", File(name + ".key"),
                "-out", File(name + ".crt")});
  }

  // A leaf signed by the CA files named ca.
  bool Signed(const std::string& name, const std::string& commonName, const std::string& section,
              const std::string& ca, int serial) {
    // Two steps: a key with its request, then the signature, which runs only if the first
    // succeeded. The extensions are named in the second step because "x509 -req" takes them from
    // -extfile. An explicit serial spares a serial file.
    return Run({"req", "-config", Config(), "-new", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + commonName,
                "-keyout", File(name + ".key"), "-out", File(name + ".csr")}) &&
           Run({"x509", "-req", "-in", File(name + ".csr"), "-CA", File(ca + ".crt"), "-CAkey",
                File(ca + ".key"), "-set_serial", std::to_string(serial), "-days", "2",
                "-extfile", Config(), "-extensions", section, "-out", File(name + ".crt")});
  }

  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  std::string Config() const { return File("openssl-test.cnf"); }

 private:
  std::string folder_;
  std::string* error_;
};

}  // namespace

bool MakeTestCertificates(const std::string& folder, TestCertificates* certificates) {
  certificates->error.clear();
  OpensslRunner openssl(folder, &certificates->error);
  if (!WriteTextFile(openssl.Config(), kConfiguration)) {
    certificates->error = "cannot write " + openssl.Config();
    return false;
  }
  // The order matters: "ca" must exist before the two Signed calls read its key. The chain stops
  // at the first failure, so the error describes that command.
  if (!openssl.SelfSigned("ca", "Sarvo Test CA", "ca") ||
      !openssl.SelfSigned("other-ca", "Sarvo Other Test CA", "ca") ||
      !openssl.Signed("server", "127.0.0.1", "server", "ca", 1001) ||
      !openssl.Signed("other-name", kOtherHostName, "other", "ca", 1002) ||
      !openssl.SelfSigned("self-signed", "127.0.0.1", "server")) {
    return false;
  }
  // Reached only when all five certificates exist, so a failure leaves the path fields untouched.
  certificates->caCertificate = openssl.File("ca.crt");
  certificates->otherCaCertificate = openssl.File("other-ca.crt");
  certificates->server = {openssl.File("server.crt"), openssl.File("server.key")};
  certificates->otherName = {openssl.File("other-name.crt"), openssl.File("other-name.key")};
  certificates->selfSigned = {openssl.File("self-signed.crt"), openssl.File("self-signed.key")};
  return true;
}

void CertificateSuite::SetUpTestSuite() {
  g_suiteFolder = new TempDir();
  g_suiteCertificates = TestCertificates{};
  if (!MakeTestCertificates(g_suiteFolder->path(), &g_suiteCertificates)) {
    // An empty caCertificate is the mark of failure that AssertCertificatesMade tests; the error
    // text is kept for its message.
    g_suiteCertificates.caCertificate.clear();
  }
}

void CertificateSuite::TearDownTestSuite() {
  delete g_suiteFolder;
  g_suiteFolder = nullptr;
}

// The reference is to shared state that the next suite's set-up overwrites.
const TestCertificates& CertificateSuite::Certificates() { return g_suiteCertificates; }

// A gtest ASSERT returns from this function only, so a caller that must stop has to wrap the call
// in ASSERT_NO_FATAL_FAILURE.
void CertificateSuite::AssertCertificatesMade() {
  ASSERT_FALSE(g_suiteCertificates.caCertificate.empty()) << g_suiteCertificates.error;
}
