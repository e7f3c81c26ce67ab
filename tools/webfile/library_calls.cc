/*
 * Turns the library's open status codes into fallback texts and decides whether a failed reader
 * open means the object is missing. It does this by matching whole tokens in the service's reason.
 */
#include "library_calls.h"

#include <cctype>
#include <string_view>

namespace webfile {
namespace {

// True when `text` holds `word` with no letter or digit on either side.
bool HasWord(std::string_view text, std::string_view word) {
  // Each search restarts one byte past the previous hit. In "E4040 404" the hit at 1 follows 'E'
  // and fails; the hit at 6 ends the text and passes.
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool clearBefore = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const size_t after = at + word.size();
    const bool clearAfter =
        after == text.size() || !std::isalnum(static_cast<unsigned char>(text[after]));
    if (clearBefore && clearAfter) return true;
  }
  return false;
}

}  // namespace

std::string ReaderOpenFallback(int32_t status) {
  switch (status) {
    case 0: return "the storage service is not available";
    case -50: return "no client could be created for the name";
    case -51: return "the object could not be opened";
    case -52: return "the size of the object could not be read";
    // Any other status, positive or negative, falls here.
    default: return "the name could not be resolved";
  }
}

std::string WriterOpenFallback(int32_t status) {
  switch (status) {
    case 0: return "the storage service is not available";
    case -150: return "no client could be created for the name";
    case -151: return "the object could not be created";
    default: return "the name could not be resolved";
  }
}

bool MeansNotFound(int32_t openStatus, const std::string& reason) {
  // Only the open and size failures can mean a missing object; every other status is an error.
  if (openStatus != -51 && openStatus != -52) return false;
  // A missing bucket is a wrong name, not a missing object.
  if (HasWord(reason, "NoSuchBucket")) return false;
  // Because NoSuchBucket is checked first, a reason naming both a bucket and a 404 counts as an
  // error.
  return HasWord(reason, "404") || HasWord(reason, "NoSuchKey");
}

}  // namespace webfile
