// secret_provider.h - libDodIruzeva.so, the provider of secret keys for
// storage names that carry only an access key id.
//
// The file library does not link this library: it loads it by name at run
// time, by its soname libDodIruzeva.so.1 first and then libDodIruzeva.so
// (platform::VersionedLibraryFileNames; DodIruzeva.dll on Windows), beside
// itself first and then in the usual search order (LD_LIBRARY_PATH, ...),
// and looks up the one export below.
//
// The secret comes from the provider's own secrets file, the first of:
//   $NVX_SECRETS_FILE                    (when set and not empty)
//   $XDG_CONFIG_HOME/nvx/secret_keys     (when set and absolute)
//   $HOME/.config/nvx/secret_keys        (the user database's home if no HOME)
// On Windows (DodIruzeva.dll): $NVX_SECRETS_FILE, else
// %APPDATA%\nvx\secret_keys.
// When that file is missing or does not hold the key id, from the shared
// credentials file that S3 tools (awscli and the SDKs) read:
//   $AWS_SHARED_CREDENTIALS_FILE         (when set and not empty; a leading
//                                         "~" is the home folder)
//   $HOME/.aws/credentials               (Windows: %USERPROFILE%\.aws\credentials)
// so that a user who set up awscli needs no file of ours. Both formats are
// described in secret_files.h. A secrets file that is refused (below) ends
// the search: its fault is reported, never passed over.
//
// Like ssh with its keys, the provider refuses a file that another user
// owns or that group or others may read or write. On Windows the file's
// owner must be the calling user and its access list may grant access to
// nobody but that user, SYSTEM and the Administrators group. The shared
// credentials file is held to the same rules (awscli writes it with mode
// 0600). The provider never prints or logs a secret, and wipes its copies
// of the files before returning.

#ifndef NVX_SECRETS_SECRET_PROVIDER_H_
#define NVX_SECRETS_SECRET_PROVIDER_H_

#include <stdint.h>

#if defined(_WIN32)
#define NVX_SECRETS_CALL __stdcall
#define NVX_SECRETS_EXPORT __declspec(dllexport)
#else
#define NVX_SECRETS_CALL
#define NVX_SECRETS_EXPORT __attribute__((visibility("default")))
#endif

// Results of GetOssSKEx: one reason each, so that a caller that logs the
// number (the file library does) tells the reasons apart. Codes keep their
// meaning once given; 2 and 5 were wider before 6..11 took parts of them.
enum : int32_t {
  kSecretFound = 0,
  kSecretNoFile = 1,             // neither a secrets file nor a shared credentials file
  kSecretOtherOwner = 2,         // another user owns the file
  kSecretKeyIdNotFound = 3,      // in neither file
  kSecretInvalidArguments = 4,   // a null pointer or an empty key id
  kSecretTooLong = 5,            // the secret does not fit the area (255 bytes)
  kSecretOpenToOthers = 6,       // group or others may read or write the file
                                 // (Windows: its access list admits others)
  kSecretFileIsFolder = 7,       // a folder stands where the file should be
  kSecretFileNotRegular = 8,     // a fifo, device or socket stands there
  kSecretFileTooLarge = 9,       // more than 1 MiB: not a credentials file
  kSecretMalformedLine = 10,     // a line that is not "<keyId> <secretKey>"
  kSecretFileUnreadable = 11,    // the file could not be opened or read
  // The same refusals of the shared credentials file: 100 + the code above
  // (102, 105..111; 110: a line awscli would not read).
  kSecretInSharedFile = 100,
  kSecretSharedOtherOwner = kSecretInSharedFile + kSecretOtherOwner,
  kSecretSharedTooLong = kSecretInSharedFile + kSecretTooLong,
  kSecretSharedOpenToOthers = kSecretInSharedFile + kSecretOpenToOthers,
  kSecretSharedFileIsFolder = kSecretInSharedFile + kSecretFileIsFolder,
  kSecretSharedFileNotRegular = kSecretInSharedFile + kSecretFileNotRegular,
  kSecretSharedFileTooLarge = kSecretInSharedFile + kSecretFileTooLarge,
  kSecretSharedMalformedLine = kSecretInSharedFile + kSecretMalformedLine,
  kSecretSharedFileUnreadable = kSecretInSharedFile + kSecretFileUnreadable,
};

// Size of the area that receives the secret, terminator included.
#define NVX_SECRET_AREA_SIZE 256

extern "C" {
// Finds the secret key of access key id `keyId`. `bucketName`, `host` and
// `objectPath` name the object it is wanted for (not used to find it, but
// they must not be null). `secretOut` is a zero-filled area of 256 bytes; on
// kSecretFound it holds the secret as zero-terminated text (at most 255
// bytes; a longer secret is refused, never cut). On any other result it is
// left untouched. Safe to call from several threads at once.
NVX_SECRETS_EXPORT int32_t NVX_SECRETS_CALL GetOssSKEx(const char* bucketName, const char* host,
                                                       const char* objectPath, const char* keyId,
                                                       char* secretOut);
typedef int32_t(NVX_SECRETS_CALL* GetOssSKExFn)(const char*, const char*, const char*,
                                                const char*, char*);
}

#endif  // NVX_SECRETS_SECRET_PROVIDER_H_
