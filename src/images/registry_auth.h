#ifndef VAZIVEDEREZIV_SRC_IMAGES_REGISTRY_AUTH_H_
#define VAZIVEDEREZIV_SRC_IMAGES_REGISTRY_AUTH_H_

#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "vazivedereziv/docker_error.h"
#include "vazivedereziv/http_request.h"

#include "vazivedereziv/image.h"

// The engine's X-Registry-Auth header: the base64url text of a JSON
// document with "username" and "password" (or "identitytoken") and
// "serveraddress"; and keeping the secrets it carries out of error texts.

namespace vazivedereziv {
namespace detail {

// base64 with the URL- and file-safe alphabet ("-" and "_"), padded with
// "=", as the engine decodes it.
std::string base64url(const std::string& bytes);

// The registry a reference names: its first component when that is a host
// (it holds a "." or a ":", or is "localhost") and more follow; otherwise
// Docker Hub's "https://index.docker.io/v1/".
std::string registry_of(const std::string& reference);

// Whether every member of the login is valid UTF-8. The engine reads the
// header's document as JSON, whose strings are Unicode text: it would pass
// other bytes on altered (as U+FFFD), so such a login is not sent.
bool is_utf8_login(const Image::Credentials& credentials);

// The header's value for a pull of reference. Its working copies are wiped.
std::string registry_auth_header(const Image::Credentials& credentials, const std::string& reference);

// The texts of a login that must not appear in what the library returns or
// logs: the password and the token as given; the header's value (base64url)
// and the same document in standard base64; and the base64 forms of
// "user:password" that the engine sends the registry. Wipe them with
// wipe_forms after use.
std::vector<std::string> secret_forms(const Image::Credentials& credentials, const std::string& reference);

// Replaces with "***" every span of text that is one of forms, raw or in
// any JSON escaping of it ("\"", "\u003c", "\n", surrogate pairs, any case
// of hexadecimal digits), also escaped again inside quoted JSON up to three
// levels deep; a base64 form takes its "=" padding with it. The old text's
// storage is wiped.
void redact(std::string& text, const std::vector<std::string>& forms);

// Wipes every form and empties the list.
void wipe_forms(std::vector<std::string>& forms);

// Runs send (a pull or a push of reference) with request carrying the
// login's header, and fills error with send's failure only after every
// form of the secrets was redacted from it; the header and the working
// record are wiped afterwards. A login that is not UTF-8 text is refused
// (599) before anything is sent. True when send succeeded.
bool send_with_login(HTTPRequest& request, const Image::Credentials& credentials, const std::string& reference,
                     const std::function<bool(const HTTPRequest&, DockerError&)>& send,
                     boost::optional<DockerError&> error);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_IMAGES_REGISTRY_AUTH_H_
