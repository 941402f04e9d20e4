// A static web server for one folder on 127.0.0.1, as any host that serves the page would be: GET
// of a file gives it with its type, anything else 404. One connection at a time, each closed after
// its answer, on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace padwright::web::testing {

class StaticServer {
 public:
  // Serves `folder` on 127.0.0.1:`port`; throws std::runtime_error when the port is taken.
  StaticServer(std::filesystem::path folder, std::uint16_t port);
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  std::string Url(const std::string& pathAndQuery) const;

 private:
  void Serve();
  void Answer(int client);

  const std::filesystem::path folder_;
  const std::uint16_t port_;
  int listener_ = -1;
  int stop_ = -1;  // an eventfd that ends the thread
  std::thread thread_;
};

}  // namespace padwright::web::testing
