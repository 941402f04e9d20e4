/*
 * Answers HTTP requests from a folder on a thread that the constructor starts and the destructor
 * ends. The constructor listens before it starts the thread, so clients can connect as soon as the
 * object exists. Serve waits on the listening socket and on an eventfd together, and handles one
 * client to the end before it accepts the next. The eventfd is what wakes it for shutdown.
 */
#include "tests/web/StaticServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace padwright::web::testing {

namespace {

// The comparison is case-sensitive, so ".PNG" falls through to the general binary type.
std::string TypeOf(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".png") return "image/png";
  return "application/octet-stream";
}

void SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL turns a
    // client that has gone into an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

StaticServer::StaticServer(std::filesystem::path folder, std::uint16_t port)
    : folder_(std::move(folder)), port_(port) {
  // Close-on-exec keeps programs the test starts, such as a browser, from inheriting the socket
  // and holding the port.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a new run bind the port while connections of the last one are still in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run when a constructor throws, so the socket is closed here.
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("port " + std::to_string(port_) + " on 127.0.0.1 is taken");
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

StaticServer::~StaticServer() {
  // An eventfd takes eight-byte writes; a nonzero count makes it readable and wakes the poll in
  // Serve.
  const std::uint64_t one = 1;
  if (::write(stop_, &one, sizeof one) != sizeof one) ::shutdown(listener_, SHUT_RDWR);
  // The thread uses both descriptors, so they are closed only after it has ended.
  thread_.join();
  ::close(stop_);
  ::close(listener_);
}

std::string StaticServer::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void StaticServer::Serve() {
  for (;;) {
    std::array<pollfd, 2> fds{{{listener_, POLLIN, 0}, {stop_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    // Checked before the listener, so a connection that arrives together with the stop is not
    // served.
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Answer(client);
    ::close(client);
  }
}

void StaticServer::Answer(int client) {
  std::string request;
  std::array<char, 4096> chunk{};
  // The blank line ending the headers may be split between two reads, so the search covers all
  // that has been received.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(client, chunk.data(), chunk.size(), 0);
    if (n <= 0) return;
    request.append(chunk.data(), static_cast<std::size_t>(n));
  }
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method;
  std::string target;
  line >> method >> target;
  // "/index.html?demo=v39" becomes "/index.html", and "/" becomes "/index.html" too.
  std::string path = target.substr(0, target.find('?'));
  if (path.empty() || path.back() == '/') path += "index.html";
  const std::filesystem::path file = folder_ / path.substr(1);
  std::ifstream in(file, std::ios::binary);
  if (method != "GET" || path.find("..") != std::string::npos || !in) {
    SendAll(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::stringstream body;
  body << in.rdbuf();
  const std::string content = body.str();
  SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: " + TypeOf(file) +
                      "\r\nContent-Length: " + std::to_string(content.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + content);
}

}  // namespace padwright::web::testing
