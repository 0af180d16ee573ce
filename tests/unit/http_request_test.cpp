/*
 * Checks the text an HTTPRequest renders to, byte for byte, and how url_encode escapes a string.
 * Both tests walk a table of inputs and expected texts, and each row puts a label or its expected
 * text into the failure message. The rendering table fixes the order of the parts: request line
 * with sorted query, headers in key order, the framing header, a blank line and the body. It also
 * fixes the limits: rendering leaves the request unchanged, and an unknown method gives no text.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/request_builder.h"
#include "vazivedereziv/http_request.h"

namespace {

// The expected text is a std::string because one case has a NUL byte inside the body: the
// comparison must go by length and not stop at that byte.
struct RenderCase {
  const char* name;
  HTTPRequest request;
  std::string text;
};

using vaztest::make_request;

TEST(HttpRequestTest, RendersTheExactRequestText) {
  HTTPRequest inserted;
  inserted.path = "/q";
  inserted.query["gamma"] = "3";
  inserted.query["alpha"] = "1";
  inserted.query["beta"] = "2";
  inserted.query["alpha"] = "one";  // set twice: the last value stays

  // Headers go in byte order of their names, so the default Host comes after Accept but before a
  // lower-case accept ('H' is 0x48, 'a' is 0x61). A caller's Host, in either case, replaces the
  // default one. Content-Length counts bytes: the JSON body has 1+1+3+7+3+9+1+1+1 = 27. A chunked
  // request has Transfer-Encoding in its place.
  const std::vector<RenderCase> cases = {
      {"defaults", HTTPRequest(), "GET  HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"},
      {"list", make_request(HTTPRequest::GET, "/containers/json", {{"all", "1"}}),
       "GET /containers/json?all=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"},
      {"rename", make_request(HTTPRequest::POST, "/containers/web/rename", {{"name", "web 2"}}),
       "POST /containers/web/rename?name=web%202 HTTP/1.1\r\nHost: localhost\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"query sorted by key", inserted,
       "GET /q?alpha=one&beta=2&gamma=3 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"},
      {"empty value and encoded key", make_request(HTTPRequest::DELETE, "/containers/web", {{"a b", ""}, {"force", "1"}}),
       "DELETE /containers/web?a%20b=&force=1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"},
      {"pull reference encoded",
       make_request(HTTPRequest::POST, "/images/create", {{"fromImage", "127.0.0.1:5000/layers"}, {"tag", "v1"}}),
       "POST /images/create?fromImage=127.0.0.1%3a5000%2flayers&tag=v1 HTTP/1.1\r\n"
       "Host: localhost\r\nContent-Length: 0\r\n\r\n"},
      {"header before Host", make_request(HTTPRequest::POST, "/containers/web/start", {}, {{"Content-Type", "application/json"}}),
       "POST /containers/web/start HTTP/1.1\r\nContent-Type: application/json\r\nHost: localhost\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"Host between headers", make_request(HTTPRequest::GET, "/x", {}, {{"Accept", "*/*"}, {"X-Registry-Auth", "e30="}}),
       "GET /x HTTP/1.1\r\nAccept: */*\r\nHost: localhost\r\nX-Registry-Auth: e30=\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"lower-case header sorts after Host", make_request(HTTPRequest::GET, "/x", {}, {{"accept", "*/*"}}),
       "GET /x HTTP/1.1\r\nHost: localhost\r\naccept: */*\r\nContent-Length: 0\r\n\r\n"},
      {"caller's own Host", make_request(HTTPRequest::GET, "/x", {}, {{"Accept", "*/*"}, {"Host", "engine"}}),
       "GET /x HTTP/1.1\r\nAccept: */*\r\nHost: engine\r\nContent-Length: 0\r\n\r\n"},
      {"caller's own host in lower case", make_request(HTTPRequest::GET, "/x", {}, {{"host", "engine"}}),
       "GET /x HTTP/1.1\r\nhost: engine\r\nContent-Length: 0\r\n\r\n"},
      {"names differing in case", make_request(HTTPRequest::GET, "/x", {}, {{"X-A", "1"}, {"x-a", "2"}}),
       "GET /x HTTP/1.1\r\nHost: localhost\r\nX-A: 1\r\nx-a: 2\r\nContent-Length: 0\r\n\r\n"},
      {"path written unchanged", make_request(HTTPRequest::GET, "/containers/a b?c/json"),
       "GET /containers/a b?c/json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"},
      {"body", make_request(HTTPRequest::POST, "/containers/create", {{"name", "web"}},
                    {{"Content-Type", "application/json"}}, "{\n   \"Image\" : \"busybox\"\n}\n"),
       "POST /containers/create?name=web HTTP/1.1\r\nContent-Type: application/json\r\nHost: localhost\r\n"
       "Content-Length: 27\r\n\r\n{\n   \"Image\" : \"busybox\"\n}\n"},
      {"body with NUL byte", make_request(HTTPRequest::POST, "/x", {}, {}, std::string("a\0b", 3)),
       std::string("POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\na") + '\0' + "b"},
      {"chunked drops the body", make_request(HTTPRequest::POST, "/build", {}, {}, "ignored", true),
       "POST /build HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"method 3", make_request(static_cast<HTTPRequest::Method>(3), "/x", {}, {}, "body"), ""},
      {"method -1", make_request(static_cast<HTTPRequest::Method>(-1), "/x"), ""},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before render runs, because render works on the case itself and nothing else would
    // keep the earlier state to compare with.
    const HTTPRequest before = c.request;
    EXPECT_EQ(c.text, c.request.render());
    // render leaves the record as it was: no Host entry appears in it.
    EXPECT_EQ(before.headers, c.request.headers);
    EXPECT_EQ(before.query, c.request.query);
  }
}

TEST(HttpRequestTest, UrlEncodeKeepsOnlyTheUnreservedSet) {
  // Escaping works on bytes and writes lower-case hex: the two bytes c3 a9 are one UTF-8 character
  // but give two escapes. Bytes from 0x80 up must still give two digits, which a sign-extended
  // char would break. The NUL input needs its explicit length of 1, or it would be an empty
  // string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"x y/z", "x%20y%2fz"},
      {"\xc3\xa9", "%c3%a9"},
      {"=&?#%+", "%3d%26%3f%23%25%2b"},
      {"\n\t", "%0a%09"},
      {std::string("\0", 1), "%00"},
      {"\x7f\x80\xff", "%7f%80%ff"},
      {"busybox:latest", "busybox%3alatest"},
      {"@!*'()", "%40%21%2a%27%28%29"},
  };
  for (const auto& c : cases) {
    // The expected text serves as label because it is printable ASCII, while some inputs hold
    // control bytes or a NUL.
    SCOPED_TRACE(c.second);
    EXPECT_EQ(c.second, HTTPRequest::url_encode(c.first));
  }
}

}  // namespace
