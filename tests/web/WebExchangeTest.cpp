// The pieces of the HTTP exchange that need no connection: the accept key,
// the request path rules and the content types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/WebExchange.h"

namespace quillora::web {
namespace {

TEST(WebExchange, AcceptKeyIsTheOneOfRfc6455) {
  // The worked example of RFC 6455 1.3.
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebExchange, PathNamesStayBeneathTheRoot) {
  struct Case {
    const char* path;
    bool valid;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/vnc.html", true, {"vnc.html"}},
      {"/app/images/x.svg", true, {"app", "images", "x.svg"}},
      {"/a%20b.js", true, {"a b.js"}},
      {"/..", false, {}},
      {"/app/../../etc/passwd", false, {}},
      {"/%2e%2e/etc/passwd", false, {}},
      {"/app/%2E", false, {}},
      {"/app%2f..%2fx", false, {}},
      {"/a%00b", false, {}},
      {"/app//x", false, {}},
      {"/app/", false, {}},
      {"/%4", false, {}},
      {"/%zz", false, {}},
      {"relative", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(PathNames(c.path, names), c.valid) << c.path;
    if (c.valid) {
      EXPECT_EQ(names, c.names) << c.path;
    }
  }
}

TEST(WebExchange, ContentTypesByExtension) {
  EXPECT_EQ(ContentType("vnc.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentType("rfb.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentType("base.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentType("icon.svg"), "image/svg+xml");
  EXPECT_EQ(ContentType("novnc-16x16.png"), "image/png");
  EXPECT_EQ(ContentType("favicon.ico"), "image/x-icon");
  EXPECT_EQ(ContentType("manifest.json"), "application/json");
  EXPECT_EQ(ContentType("m.wasm"), "application/wasm");
  EXPECT_EQ(ContentType("f.woff2"), "font/woff2");
  EXPECT_EQ(ContentType("README"), "application/octet-stream");
  EXPECT_EQ(ContentType(".js"), "application/octet-stream");
}

}  // namespace
}  // namespace quillora::web
