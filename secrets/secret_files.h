// secret_files.h - the two file formats in which the secret provider looks
// up the secret of an access key id, read from text already in memory.
//
// The provider's own secrets file: one entry a line, "<keyId> <secretKey>",
// separated by blanks or tabs. Blank lines and lines whose first non-blank
// character is '#' are ignored; any other line with more or fewer than two
// fields makes the file malformed. The first entry of a key id counts.
//
// The shared credentials file of S3 tools (~/.aws/credentials), read as
// awscli reads it (Python's configparser with its defaults):
//   [profile-name]
//   aws_access_key_id = AKID...
//   aws_secret_access_key = secret
// Option names ignore letter case and may be followed by '=' or ':';
// blanks around names and values are dropped. Lines whose first non-blank
// character is '#' or ';' are comments; a '#' later in a line belongs to
// the value. A line indented deeper than the option above it continues
// that option's value (awscli's nested "s3 =" settings); a key id or secret
// spread over several lines matches nothing. The file is malformed, as
// awscli would refuse it, when an option comes before the first section,
// a line is neither a section, an option nor a comment, an option has no
// name, or a section or an option within a section appears twice. The
// first profile, in file order, whose aws_access_key_id equals the key id
// gives its aws_secret_access_key; a profile without one gives nothing.
//
// Key ids compare exactly (letter case counts) in both formats.

#ifndef NVX_SECRETS_SECRET_FILES_H_
#define NVX_SECRETS_SECRET_FILES_H_

#include <string_view>

namespace nvx::secrets {

enum class Lookup { kFound, kKeyIdNotFound, kMalformed };

// On kFound, `secret` views the secret within `text`; otherwise it is left
// as it was.
Lookup FindInSecretsFile(std::string_view text, std::string_view keyId, std::string_view& secret);
Lookup FindInSharedCredentials(std::string_view text, std::string_view keyId,
                               std::string_view& secret);

}  // namespace nvx::secrets

#endif  // NVX_SECRETS_SECRET_FILES_H_
