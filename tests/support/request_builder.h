/*
 * Copies its arguments into a fresh HTTPRequest and returns it by value, so that a table row needs
 * no setup code. A call with just a method and a path leaves query, headers and body empty and
 * chunked false.
 */
#ifndef VAZIVEDEREZIV_TESTS_SUPPORT_REQUEST_BUILDER_H_
#define VAZIVEDEREZIV_TESTS_SUPPORT_REQUEST_BUILDER_H_

#include <map>
#include <string>

#include "vazivedereziv/http_request.h"

namespace vaztest {

// A request with its fields filled in one expression, for tables of cases.
inline HTTPRequest make_request(HTTPRequest::Method method, const std::string& path,
                                const std::map<std::string, std::string>& query = {},
                                const std::map<std::string, std::string>& headers = {},
                                const std::string& body = std::string(), bool chunked = false) {
  HTTPRequest request;
  request.method = method;
  request.path = path;
  request.query = query;
  request.headers = headers;
  request.body = body;
  // Taken as given and not checked against body or headers.
  request.chunked = chunked;
  return request;
}

}  // namespace vaztest

#endif  // VAZIVEDEREZIV_TESTS_SUPPORT_REQUEST_BUILDER_H_
