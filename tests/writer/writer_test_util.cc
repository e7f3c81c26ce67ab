#include "tests/writer/writer_test_util.h"

namespace writer_test {

namespace {
bool ContainsInOrder(const std::string& line, std::initializer_list<std::string> pieces) {
  size_t from = 0;
  for (const std::string& piece : pieces) {
    const size_t at = line.find(piece, from);
    if (at == std::string::npos) return false;
    from = at + piece.size();
  }
  return true;
}
}  // namespace

int CountLines(const LogCapture& log, std::initializer_list<std::string> pieces) {
  int n = 0;
  for (const LogCapture::Line& line : log.Lines())
    if (ContainsInOrder(line.text, pieces)) ++n;
  return n;
}

bool HasLine(const LogCapture& log, std::initializer_list<std::string> pieces) {
  return CountLines(log, pieces) > 0;
}

}  // namespace writer_test
