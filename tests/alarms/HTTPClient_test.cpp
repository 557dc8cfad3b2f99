// The alarm HTTP client against a local HTTP(S) server.
#include "AlarmTestSupport.h"

#include "alarms/HTTPClient.h"

#include <gtest/gtest.h>

using namespace alarmtest;

namespace {

class HTTPClient : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    fDir = std::make_unique<TTempDir>();
    MakeCertificate(fDir->Path());
    fHTTP = std::make_unique<THTTPFixture>(*fDir, false, "plain");
    fHTTPS = std::make_unique<THTTPFixture>(*fDir, true, "tls");
  }
  static void TearDownTestSuite() {
    fHTTP.reset();
    fHTTPS.reset();
    fDir.reset();
  }
  static std::string Error(TIdHTTPEx& iClient, const std::string& iURL) {
    try {
      iClient.GetAndDiscard(iURL);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  static inline std::unique_ptr<TTempDir> fDir;
  static inline std::unique_ptr<THTTPFixture> fHTTP, fHTTPS;
};

TEST_F(HTTPClient, UserAgentAndDefaults) {
  EXPECT_EQ(FormatUserAgent(true, 1, 2, 3, 4), "Mozilla/5.0 (compatible; Vantorel/1.2.3.4)");
  EXPECT_EQ(FormatUserAgent(false, 0, 0, 0, 0), "Mozilla/5.0 (compatible; Vantorel)");
  TIdHTTPEx client(cHTTPReadTimeout, true);
  EXPECT_EQ(client.ReadTimeout(), 10000);
  EXPECT_EQ(client.Get(fHTTP->URL("/ok")), "done\n");
  EXPECT_EQ(client.ResponseCode(), 200);
  EXPECT_NE(fHTTP->Requests().back().find("ua=" + HTTPUserAgent()), std::string::npos);
  EXPECT_NE(HTTPUserAgent().find("(compatible; Vantorel/"), std::string::npos);
}

TEST_F(HTTPClient, SchemeChoosesTLSInAnyLetterCase) {
  TIdHTTPEx client(5000, true);
  for (const char* scheme : {"https", "HTTPS", "HtTpS"}) {
    EXPECT_EQ(client.Get(fHTTPS->URL("/ok", scheme)), "done\n") << scheme;
  }
  // plain http against the TLS server is not TLS, and fails
  EXPECT_NE(Error(client, fHTTPS->URL("/ok", "HTTP")), "");
  EXPECT_EQ(client.Get(fHTTP->URL("/ok", "HTTP")), "done\n");
}

TEST_F(HTTPClient, ErrorStatusRedirectAndForbiddenSchemes) {
  TIdHTTPEx client(5000, true);
  EXPECT_EQ(Error(client, fHTTP->URL("/status/500")), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(Error(client, fHTTP->URL("/status/404")), "HTTP/1.1 404 Not Found");
  const std::string redirect = Error(client, fHTTP->URL("/redirect"));
  EXPECT_EQ(redirect.rfind("HTTP/1.1 302 Found (redirect to", 0), 0u) << redirect;
  EXPECT_NE(Error(client, "file:///etc/hostname"), "");
}

TEST_F(HTTPClient, CredentialsFromTheURLAnswerThe401) {
  TIdHTTPEx client(5000, true);
  const std::string url = "http://alarm:p%40ss@127.0.0.1:" + std::to_string(fHTTP->Port()) + "/auth/alarm/p@ss";
  EXPECT_EQ(client.Get(url), "done\n");
  const auto requests = fHTTP->Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[requests.size() - 2].find("auth= "), std::string::npos);  // first try without
  EXPECT_NE(requests.back().find("auth=Basic YWxhcm06cEBzcw=="), std::string::npos);
  EXPECT_EQ(Error(client, fHTTP->URL("/auth/alarm/p@ss")), "HTTP/1.1 401 Unauthorized");
}

TEST_F(HTTPClient, SilenceOnTheConnectionFailsButSlowDataDoesNot) {
  TIdHTTPEx client(1000, true);
  for (const char* path : {"/silent", "/stall"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Error(client, fHTTP->URL(path)), "Read timed out: no data for 1000 ms") << path;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  }
  // a byte every 0.4 s for 3 s: never 1 s of silence
  EXPECT_EQ(client.Get(fHTTP->URL("/trickle")), "xxxxxxxx");
}

}  // namespace
