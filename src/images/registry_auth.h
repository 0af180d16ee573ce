#ifndef VAZIVEDEREZIV_SRC_IMAGES_REGISTRY_AUTH_H_
#define VAZIVEDEREZIV_SRC_IMAGES_REGISTRY_AUTH_H_

#include <string>

#include "vazivedereziv/connection.h"
#include "vazivedereziv/image.h"

// The engine's X-Registry-Auth header: the base64url text of a JSON
// document with "username" and "password" (or "identitytoken") and
// "serveraddress".

namespace vazivedereziv {
namespace detail {

// base64 with the URL- and file-safe alphabet ("-" and "_"), padded with
// "=", as the engine decodes it.
std::string base64url(const std::string& bytes);

// The registry a reference names: its first component when that is a host
// (it holds a "." or a ":", or is "localhost") and more follow; otherwise
// Docker Hub's "https://index.docker.io/v1/".
std::string registry_of(const std::string& reference);

// The header's value for a pull of reference.
std::string registry_auth_header(const Image::Credentials& credentials, const std::string& reference);

// Replaces every copy of the password and the token in the record's
// message with "***", should an engine or registry ever echo them.
void scrub_credentials(const Image::Credentials& credentials, DockerError& error);

}  // namespace detail
}  // namespace vazivedereziv

#endif  // VAZIVEDEREZIV_SRC_IMAGES_REGISTRY_AUTH_H_
