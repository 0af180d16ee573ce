#include "vazivedereziv/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/log.h"
#include "transport/socket.h"

using vazivedereziv::detail::kMaxReplyBytes;
using vazivedereziv::detail::kReceiveBufferBytes;
using vazivedereziv::detail::open_engine_socket;
using vazivedereziv::detail::write_all;

boost::scoped_ptr<Connection> Connection::instance;

namespace {

const char kEndOfChunks[] = "0\r\n\r\n";

// Whether an idle connection can no longer carry a request: the engine
// closed it (an engine restart), it failed, or it holds bytes nobody asked
// for. Checked without blocking before every request.
bool is_stale(int fd) {
  pollfd poll_fd;
  poll_fd.fd = fd;
  poll_fd.events = POLLIN | POLLRDHUP;
  poll_fd.revents = 0;
  const int ready = poll(&poll_fd, 1, 0);
  return ready != 0;
}

// Closes the socket so that the next request connects anew.
void drop(int32_t& fd) {
  if (fd != -1) close(fd);
  fd = -1;
}

// Makes sure fd is a fresh or still usable socket before a request.
void prepare(int32_t& fd) {
  if (fd != -1 && is_stale(fd)) drop(fd);
  if (fd == -1) fd = open_engine_socket();
}

bool send_text(int32_t& fd, const std::string& text) {
  if (fd == -1 || text.empty() || !write_all(fd, text.data(), text.size())) {
    VAZ_LOG("Fail to send data to remote socket.");
    drop(fd);
    return false;
  }
  return true;
}

// Reads the reply into reply until it is complete, the engine closes the
// connection, or a read fails. The socket is kept only when the reply ended
// cleanly on a connection the engine keeps open.
bool receive(int32_t& fd, Message& reply) {
  char buffer[kReceiveBufferBytes];
  size_t received = 0;
  for (;;) {
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) {
      // End of stream also ends a body that runs until the close.
      http_parser_execute(&reply.parser, &reply.settings, nullptr, 0);
      drop(fd);
      return true;
    }
    if (count < 0) {
      VAZ_LOG("Fail to receive data. Return value of recv: %d", static_cast<int>(count));
      drop(fd);
      return false;
    }
    received += static_cast<size_t>(count);
    const size_t parsed =
        http_parser_execute(&reply.parser, &reply.settings, buffer, static_cast<size_t>(count));
    if (reply.complete) {
      // Bytes after the reply, or an engine that will close, leave a
      // connection that cannot carry the next request.
      if (parsed < static_cast<size_t>(count) || !http_should_keep_alive(&reply.parser)) drop(fd);
      return true;
    }
    const http_errno parse_error = HTTP_PARSER_ERRNO(&reply.parser);
    if (parse_error == HPE_PAUSED) {
      // A body slot stopped the exchange on purpose; the rest of the reply
      // is of no use and must not be read as the next one.
      drop(fd);
      return false;
    }
    if (parse_error != HPE_OK) {
      VAZ_LOG("Fail to parse reply: %s", http_errno_description(parse_error));
      drop(fd);
      return false;
    }
    if (received > kMaxReplyBytes) {
      VAZ_LOG("Reply exceeds %zu bytes; giving up.", kMaxReplyBytes);
      drop(fd);
      return false;
    }
  }
}

}  // namespace

Connection& Connection::Get() {
  if (!instance) instance.reset(new Connection());
  return *instance;
}

Connection::Connection() : fd(open_engine_socket()) {}

Connection::~Connection() {
  if (fd != -1) close(fd);
}

bool Connection::send(std::string request, Message& reply) {
  prepare(fd);
  if (!send_text(fd, request)) return false;
  return receive(fd, reply);
}

bool Connection::send(std::string head, std::istream& body, Message& reply) {
  prepare(fd);
  if (!send_text(fd, head)) return false;
  std::streambuf* source = body.rdbuf();
  char block[kReceiveBufferBytes];
  for (;;) {
    const std::streamsize count =
        source == nullptr ? 0 : source->sgetn(block, static_cast<std::streamsize>(sizeof block));
    if (count <= 0) break;
    char size_line[24];
    const int size_length = std::snprintf(size_line, sizeof size_line, "%lx\r\n",
                                          static_cast<unsigned long>(count));
    std::string chunk;
    chunk.reserve(static_cast<size_t>(size_length + count + 2));
    chunk.append(size_line, static_cast<size_t>(size_length));
    chunk.append(block, static_cast<size_t>(count));
    chunk += "\r\n";
    if (!send_text(fd, chunk)) return false;
  }
  if (!send_text(fd, std::string(kEndOfChunks, sizeof kEndOfChunks - 1))) return false;
  return receive(fd, reply);
}
