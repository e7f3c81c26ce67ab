// The secret provider's two file formats on any file content: the input's
// first line is the key id looked up, the rest the file. A found secret must
// lie within the file's text, on one line, without blanks around it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "secrets/secret_files.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "PROPERTY FAILED: %s\n", what);
  std::abort();
}

void CheckSecret(std::string_view text, std::string_view secret) {
  Check(secret.data() >= text.data() && secret.data() + secret.size() <= text.data() + text.size(),
        "the secret lies within the text");
  Check(secret.find('\n') == std::string_view::npos, "the secret is on one line");
  if (!secret.empty()) {
    Check(secret.front() != ' ' && secret.front() != '\t' && secret.back() != ' ' && secret.back() != '\r',
          "the secret has no blanks around it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  if (lineEnd == std::string_view::npos) return 0;
  const std::string_view keyId = input.substr(0, lineEnd);
  const std::string_view text = input.substr(lineEnd + 1);
  std::string_view secret;
  if (nvx::secrets::FindInSecretsFile(text, keyId, secret) == nvx::secrets::Lookup::kFound) {
    CheckSecret(text, secret);
    Check(!secret.empty(), "a secrets file entry has a secret");
  }
  secret = {};
  if (nvx::secrets::FindInSharedCredentials(text, keyId, secret) == nvx::secrets::Lookup::kFound)
    CheckSecret(text, secret);
  return 0;
}
