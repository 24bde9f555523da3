// Certificates for TLS tests, made by the openssl command in a test's own folder: a test CA
// with a server certificate for 127.0.0.1 (and "localhost"), one for another name, a
// self-signed one, and a second CA that signed none of them.
//
// Subtle: every file is made fresh per call (EC P-256 keys, quick to make) and valid from
// now for two days, so no test depends on files in the source tree expiring.
#pragma once

#include <string>

#include <gtest/gtest.h>

struct CertificatePair {
  std::string certificate;  // PEM paths
  std::string key;
};

struct TestCertificates {
  std::string caCertificate;       // the test CA (trust it through SSL_CERT_FILE)
  std::string otherCaCertificate;  // a CA that signed nothing used here
  CertificatePair server;          // signed by the test CA: IP 127.0.0.1, DNS localhost
  CertificatePair otherName;       // signed by the test CA for kOtherHostName only
  CertificatePair selfSigned;      // IP 127.0.0.1, signed by itself
  std::string error;               // why MakeTestCertificates failed
};

inline constexpr const char* kOtherHostName = "other.sarvo.invalid";

// Makes every file of TestCertificates in folder (which must exist). False with the
// openssl output in certificates->error on failure.
bool MakeTestCertificates(const std::string& folder, TestCertificates* certificates);

// Base fixture for suites that share one set of certificates: made once before the suite's
// first test in a folder of its own, removed after its last. A fixture's SetUp starts with
// ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade()).
class CertificateSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static const TestCertificates& Certificates();
  // Fails the test with the openssl output when the suite's certificates could not be made.
  static void AssertCertificatesMade();
};
