// The HTTP client against hostile and unusual scripted servers: credentials stay with the
// origin or proxy they were given for, a forged or interim reply never answers the next
// request, caller values cannot add header lines, and limits end what would never end.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/zqText.h"
#include "http/zqHttp.h"
#include "platform/zqSocketApi.h"
#include "tests/codec/zqZLibReference.h"
#include "tests/http/integration/zqScriptedHttp.h"
#include "tests/tls/integration/zqTlsPeers.h"

namespace zq {
namespace {

using test::HttpErrorOf;
using test::ReadExactly;
using test::ReadHeader;
using test::ReadRequest;
using test::ReadUntilClosed;
using test::Recorder;
using test::ScriptedServer;
using test::Url;
using test::WriteAll;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A proxy that opens every CONNECT, then ends the TLS itself, so the test reads the request
// that travels inside the tunnel; answer is what the origin says to each.
class TunnelProxy {
public:
  explicit TunnelProxy(std::vector<std::string> answers, int connections = 1)
      : answers_(std::move(answers)), server_([this](int fd) { Serve(fd); }, false, connections) {
    test::TlsCertificates::Get();  // trusted through SSL_CERT_FILE
  }
  int Port() const { return server_.Port(); }
  int Accepted() const { return server_.Accepted(); }
  Recorder connects;
  Recorder inner;

private:
  void Serve(int fd) {
    connects.Keep(ReadHeader(fd));
    WriteAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    test::OpenSslSession session(fd, "server");
    if (!session.Accept()) throw std::runtime_error("TLS accept failed");
    for (const std::string& answer : answers_) {
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) request += session.ReadLine();
      inner.Keep(request);
      session.Write(answer);
    }
    session.PeerSentCloseNotify();  // until the client is done with the connection
  }

  std::vector<std::string> answers_;
  ScriptedServer server_;
};

class ExchangeSafety : public ::testing::Test {
protected:
  void SetUp() override {
    client.SetTimeOut(5000);
    client.SetDisableGuiProcessing(true);
  }
  std::string Get(const std::string& url) {
    TzqMemoryStream body;
    client.Get(url, nullptr, nullptr, &body);
    return body.DataString();
  }
  void UseTunnel(const TunnelProxy& proxy) {
    client.ProxySettings().SetServer("127.0.0.1");
    client.ProxySettings().SetPort(proxy.Port());
  }

  TzqHttp client;
};

// ---- routes and credentials ----------------------------------------------------------------------

TEST_F(ExchangeSafety, HttpsNeverRidesAKeptPlainConnection) {
  std::string leftOnPlain;
  std::string firstTlsByte;
  ScriptedServer server(
      [&, n = 0](int fd) mutable {
        if (n++ == 0) {
          ReadRequest(fd);
          WriteAll(fd, kOk);
          leftOnPlain = ReadUntilClosed(fd);
        } else {
          firstTlsByte = ReadExactly(fd, 1);
        }
      },
      false, 2);
  EXPECT_EQ(Get(Url(server)), "ok");
  EXPECT_TRUE(client.Active());
  EXPECT_ANY_THROW(Get(Format("https://127.0.0.1:%d/", server.Port())));
  EXPECT_EQ(leftOnPlain, "");       // nothing of the https request went out in clear
  EXPECT_EQ(firstTlsByte, "\x16");  // a new connection, opened with a TLS handshake
  EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(ExchangeSafety, ServerCredentialsStayWithTheirOrigin) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TzqHttp http;
    http.SetTimeOut(5000);
    Recorder seenAtB;
    ScriptedServer b([&](int fd) {
      seenAtB.Read(fd);
      WriteAll(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\nContent-Length: 0\r\n\r\n");
      // A second request here would be credentials answering another origin's challenge.
      std::string more = ReadUntilClosed(fd, 1000);
      if (!more.empty()) seenAtB.Keep(more);
    });
    Recorder seenAtA;
    ScriptedServer a([&](int fd) {
      seenAtA.Read(fd);
      WriteAll(fd,
               Format("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n", Url(b, "/landing").c_str()));
      ReadUntilClosed(fd, 1000);
    });
    std::string url = Url(a);
    if (way == 0) {
      http.SetUserName("user");
      http.SetPassword("secret");
      http.SetAuthorizationType(atBasic);
    } else if (way == 1) {
      url = Format("http://user:secret@127.0.0.1:%d/", a.Port());
      http.SetAuthorizationType(atBasic);
    } else {
      http.SetAuthorization("Bearer token-for-a");
    }
    TzqMemoryStream body;
    const EzqHttpError error = HttpErrorOf([&] { http.Get(url, nullptr, nullptr, &body); });
    EXPECT_EQ(error.ErrorCode(), 401) << error.what();
    http.Close();
    ASSERT_EQ(seenAtA.requests.size(), 1u);
    EXPECT_TRUE(Has(seenAtA.requests[0], "\r\nAuthorization: ")) << seenAtA.requests[0];
    ASSERT_EQ(seenAtB.requests.size(), 1u);
    EXPECT_FALSE(Has(seenAtB.requests[0], "Authorization")) << seenAtB.requests[0];
  }
}

TEST_F(ExchangeSafety, ProxyCredentialsAndFieldsStayWithTheProxy) {
  TunnelProxy proxy(
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
       "Content-Length: 0\r\n\r\n"});
  UseTunnel(proxy);
  client.ProxySettings().SetUserName("proxyuser");
  client.ProxySettings().SetPassword("proxypass");
  client.ProxySettings().SetAuthorizationType(atBasic);
  const EzqHttpError error = HttpErrorOf([&] { Get("https://localhost/inside"); });
  // The origin's 407 is not answered with the proxy's credentials.
  EXPECT_EQ(error.ErrorCode(), 407) << error.what();
  client.Close();
  ASSERT_EQ(proxy.connects.requests.size(), 1u);
  EXPECT_TRUE(Has(proxy.connects.requests[0], "CONNECT localhost:443 HTTP/1.0\r\n"));
  EXPECT_TRUE(Has(proxy.connects.requests[0], "\r\nProxy-Authorization: Basic "));
  ASSERT_EQ(proxy.inner.requests.size(), 1u);
  const std::string& inner = proxy.inner.requests[0];
  EXPECT_TRUE(Has(inner, "GET /inside HTTP/1.1\r\n")) << inner;
  EXPECT_FALSE(Has(inner, "Proxy-")) << inner;
  EXPECT_TRUE(Has(inner, "\r\nConnection: Keep-Alive\r\n")) << inner;
}

TEST_F(ExchangeSafety, InsideATunnelTheOriginsConnectionFieldDecides) {
  {
    TunnelProxy proxy({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nProxy-Connection: close\r\n\r\nok"});
    UseTunnel(proxy);
    EXPECT_EQ(Get("https://localhost/"), "ok");
    EXPECT_TRUE(client.Active());
    client.Close();
  }
  TunnelProxy proxy(
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\nProxy-Connection: keep-alive\r\n\r\nok"});
  UseTunnel(proxy);
  EXPECT_EQ(Get("https://localhost/"), "ok");
  EXPECT_FALSE(client.Active());
}

TEST_F(ExchangeSafety, ClearingTheProxyServerGoesDirect) {
  TunnelProxy proxy({kOk}, 2);
  UseTunnel(proxy);
  EXPECT_EQ(Get("https://localhost/"), "ok");
  Recorder direct;
  ScriptedServer server([&](int fd) {
    direct.Read(fd);
    WriteAll(fd, kOk);
    ReadUntilClosed(fd, 1000);
  });
  client.ProxySettings().SetServer("");
  EXPECT_EQ(Get(Url(server, "/direct")), "ok");
  client.Close();
  EXPECT_EQ(proxy.Accepted(), 1);
  ASSERT_EQ(direct.requests.size(), 1u);
  EXPECT_TRUE(Has(direct.requests[0], "GET /direct HTTP/1.1\r\n")) << direct.requests[0];
}

TEST_F(ExchangeSafety, RedirectsFollowOnlyHttpAndHttpsToRealPorts) {
  const std::vector<std::string> locations = {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                                              "http://127.0.0.1:70000/"};
  ScriptedServer server(
      [&, n = size_t{0}](int fd) mutable {
        ReadRequest(fd);
        WriteAll(fd, Format("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n", locations[n++].c_str()));
        ReadUntilClosed(fd, 2000);
      },
      false, static_cast<int>(locations.size()));
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    try {
      Get(Url(server));
      ADD_FAILURE() << "followed";
    } catch (const EzqError& e) {
      EXPECT_TRUE(Has(e.what(), "not an http or https URL") || Has(e.what(), "port")) << e.what();
    }
    client.Close();
  }
  EXPECT_EQ(server.Accepted(), static_cast<int>(locations.size()));
}

// ---- framing --------------------------------------------------------------------------------------

TEST_F(ExchangeSafety, InterimResponsesNeverTakeTheNextRequestsPlace) {
  ScriptedServer server([&](int fd) {
    ReadRequest(fd);
    WriteAll(fd,
             "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
             "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    ReadRequest(fd);
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo");
    ReadUntilClosed(fd);
  });
  EXPECT_EQ(Get(Url(server)), "one");
  EXPECT_EQ(client.StatusCode(), 200);
  EXPECT_EQ(Get(Url(server)), "two");
  client.Close();
  EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(ExchangeSafety, AForgedReplyBehindABadLengthIsNeverTheNextAnswer) {
  ScriptedServer server(
      [&, n = 0](int fd) mutable {
        ReadRequest(fd);
        if (n++ == 0) {
          WriteAll(fd,
                   "HTTP/1.1 200 OK\r\nContent-Length: -8\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged");
        } else {
          WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nreal");
        }
        ReadUntilClosed(fd, 2000);
      },
      false, 2);
  const EzqHttpError error = HttpErrorOf([&] { Get(Url(server)); });
  EXPECT_EQ(std::string(error.what()), "The response's Content-Length is not one decimal number: -8");
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(Get(Url(server)), "real");
  client.Close();
}

// ---- requests -------------------------------------------------------------------------------------

TEST_F(ExchangeSafety, CallerValuesCannotAddHeaderLines) {
  std::string received;
  ScriptedServer server([&](int fd) { received += ReadUntilClosed(fd, 8000); }, false, 20);
  client.SetTimeOut(1000);
  const std::string evil = "x\r\nX-Injected: 1";
  int step = 0;
  auto refused = [&](const std::function<void()>& call) {
    ++step;
    try {
      call();
      ADD_FAILURE() << "sent, at step " << step;
    } catch (const EzqError& e) {
      EXPECT_TRUE(Has(e.what(), "A CR, LF or NUL character cannot go into a request header"))
          << e.what() << " at step " << step;
    }
    client.Close();
  };
  client.SetUserAgent(evil);
  refused([&] { Get(Url(server)); });
  client.SetUserAgent("agent");
  client.SetAuthorization(std::string("Bearer a\0b", 10));
  refused([&] { Get(Url(server)); });
  client.SetAuthorization("");
  TzqCookieManager cookies;
  TzqCookieItem* cookie = cookies.Cookies().Add();
  cookie->Name = "a";
  cookie->Value = "b\nX-Injected: 1";
  cookie->Domain = "127.0.0.1";
  cookie->Path = "/";
  client.SetCookieManager(&cookies);
  refused([&] { Get(Url(server)); });
  client.SetCookieManager(nullptr);
  TzqHttpRequest request;
  request.Header().ExtraFields().Add("X-Extra: " + evil);
  refused([&] { client.Get(Url(server), &request, nullptr, nullptr); });
  TzqHttpRequest form;
  form.AddFormField("name\r\nX-Injected: 1", "v");
  form.Header().SetContentType("multipart/form-data");
  refused([&] { client.Post(Url(server), &form, nullptr); });
  TzqHttpRequest upload;
  upload.AddSubmitFile("file", "a\r\nX-Injected: 1.txt");
  upload.Header().SetContentType("multipart/form-data");
  refused([&] { client.Post(Url(server), &upload, nullptr); });
  client.SetUserAgent("agent");
  for (const std::string& host : {std::string("127.0.0.1\r\nX-Injected"), std::string("127.0.0.1%0D%0AX-Injected")}) {
    try {
      Get(Format("http://%s:%d/", host.c_str(), server.Port()));
      ADD_FAILURE() << "sent to " << host;
    } catch (const EzqError&) {  // the URL's own check or the header's, both before connecting
    }
  }
  EXPECT_EQ(received, "");
  EXPECT_EQ(server.Accepted(), 0);  // refused before even connecting
}

// ---- limits ---------------------------------------------------------------------------------------

TEST_F(ExchangeSafety, KeptTextsAreCappedAndTheRestIsNotRead) {
  const std::string big(3 << 20, 'e');
  ScriptedServer server([&](int fd) {
    ReadRequest(fd);
    try {
      WriteAll(fd, Format("HTTP/1.1 404 Not Found\r\nContent-Length: %zu\r\n\r\n", big.size()) + big);
    } catch (const std::exception&) {  // the client stopped reading
    }
  });
  const EzqHttpError error = HttpErrorOf([&] { Get(Url(server)); });
  EXPECT_EQ(error.ErrorCode(), 404);
  EXPECT_GE(error.ResponseText().size(), size_t{1} << 20);
  EXPECT_LE(error.ResponseText().size(), (size_t{1} << 20) + 2);
  EXPECT_FALSE(client.Active());
}

TEST_F(ExchangeSafety, MaxResponseSizeEndsADecompressionBomb) {
  const std::vector<uint8_t> zeros(size_t{64} << 20, 0);
  const std::vector<uint8_t> bomb = test::Compress(zeros, test::zfGZip, 9);
  ScriptedServer server(
      [&](int fd) {
        ReadRequest(fd);
        try {
          WriteAll(fd, Format("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %zu\r\n\r\n", bomb.size()) +
                           std::string(bomb.begin(), bomb.end()));
          ReadUntilClosed(fd);
        } catch (const std::exception&) {
        }
      },
      false, 2);
  client.SetMaxResponseSize(1 << 20);
  TzqMemoryStream body;
  const EzqHttpError error = HttpErrorOf([&] { client.Get(Url(server), nullptr, nullptr, &body); });
  EXPECT_EQ(std::string(error.what()), "The response body exceeds MaxResponseSize (1048576 bytes)");
  EXPECT_EQ(body.Size(), 1 << 20);
  EXPECT_FALSE(client.Active());
  // Without a limit the whole body is delivered.
  client.SetMaxResponseSize(0);
  TzqNonPersistentStream all;
  client.Get(Url(server), nullptr, nullptr, &all);
  EXPECT_EQ(all.Size(), int64_t{64} << 20);
  client.Close();
}

TEST_F(ExchangeSafety, TotalTimeOutBoundsAServerThatDrips) {
  ScriptedServer server([&](int fd) {
    ReadRequest(fd);
    try {
      WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
      for (int i = 0; i < 100; ++i) {
        WriteAll(fd, "x");
        test::Pause(100);
      }
    } catch (const std::exception&) {
    }
  });
  client.SetTotalTimeOut(800);
  TzqMemoryStream body;
  const auto start = std::chrono::steady_clock::now();
  try {
    client.Get(Url(server), nullptr, nullptr, &body);
    ADD_FAILURE() << "the dripping body was waited for";
  } catch (const EzqSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), kTimeoutErrorCode) << e.what();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(4));
  EXPECT_GT(body.Size(), 0);  // progress kept coming: TimeOut alone would never end it
  EXPECT_FALSE(client.Active());
}

}  // namespace
}  // namespace zq
