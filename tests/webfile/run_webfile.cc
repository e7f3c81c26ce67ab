#include "tests/webfile/run_webfile.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <sstream>
#include <stdexcept>

namespace webfile_test {

RunResult RunWebfile(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment, const std::string& standardInput) {
  std::vector<std::string> argv = {WEBFILE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  nvx::testing::ChildOptions options;
  options.extraEnv = environment;
  options.standardInput = standardInput;
  return nvx::testing::RunChild(argv, options, 300);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

#if !defined(_WIN32)
int UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  close(fd);  // nothing listens on it from here on
  return ntohs(address.sin_port);
}

#endif

}  // namespace webfile_test
