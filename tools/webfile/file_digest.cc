#include "file_digest.h"

#include <new>
#include <stdexcept>

#include "service/crypto.h"

namespace webfile {

std::optional<std::string> Md5HexOfNextBytes(std::FILE* file, uint64_t size) {
  try {
    std::string bytes(static_cast<size_t>(size), '\0');
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return std::nullopt;
    return nvx::service::crypto::HexLower(nvx::service::crypto::Md5(bytes));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace webfile
