// status_codes.h - every status code the library's exports return, with
// when each is returned: the table status::Code. Above 0 is success; the
// storage service's own results (WebStorageService.h) are passed through
// unchanged where a line below says so.
//
// Where one number means two things (the exports have always returned them
// so; a host tells them apart by the call that failed):
//   -32, -33  storage-name parsing (kParseUrlNoBucket, kParseUrlNoObject)
//             and the resolution that follows it (kSecretKeyTooLong,
//             kBucketTooLong): both come from an open or DeleteWebFile;
//   -2        a reader's Read (kReadBlockException) and a writer's write
//             calls (kWriterWrongMode);
//   -1        a writer's own failure (kWriterFailed) and the storage
//             service's failure, which a writer's size, seek, read and
//             write calls pass on as they are.

#ifndef NVX_FRAME_STATUS_CODES_H_
#define NVX_FRAME_STATUS_CODES_H_

#include <cstdint>

namespace nvx::status {

// Unscoped, so a code is the int32_t an export returns; the namespace keeps
// the names apart (status::kOk).
enum Code : int32_t {
  // --- Common to every export ---------------------------------------------
  kOk = 1,      // the call did what it was asked
  kFailed = 0,  // no storage service, an exception, or a one-shot call
                // (WebFileIsExist, DeleteWebFile) that failed

  // --- Reader (nvxWebFileReader, NVX_CWebFileReader) ----------------------
  kReadBlockException = -2,   // Read: a block read threw; the line says why
  kReadNegativeCount = -5,    // Read: count below 0, or no buffer for a count
  kReadNegativePosition = -6, // Read: the position was sought below 0
  kOpenClientFailed = -50,    // Open: the service gave no client
  kOpenFileFailed = -51,      // Open: the service gave no file
  kOpenSizeFailed = -52,      // Open: the service gave no size for the file

  // --- Listing (ListWebFiles) ---------------------------------------------
  kListClientFailed = -60,     // the service gave no client
  kListFailed = -61,           // the service's listing failed (a plain web
                               // name among others); entries given stand

  // --- Writer (CWebFileWriter2 and the older writers) ---------------------
  kWriterFailed = -1,          // no open file, no service, a null buffer with
                               // a length, or an exception in the operation
                               // (SetNextContinueWrite with no open file or
                               // no service: kOk, nothing to keep open)
  kWriterWrongMode = -2,       // Write in multipart mode, WritePart or
                               // SetNextContinueWrite in normal mode
  kWriterClientFailed = -150,  // Open: the service gave no client
  kWriterFileFailed = -151,    // Open: the service gave no file
  kWriterOptionRefused = -152, // Open: the service refused an option pair

  // --- Name resolution (every open, DeleteWebFile, ListWebFiles) ----------
  kUnknownScheme = -10,         // no "://", or a scheme other than http,
                                // https, oss, ftp
  kNameHoldsNul = -11,          // the name holds a NUL character
  kWebHostTooLong = -14,        // web name: host does not fit its field
  kWebPathTooLong = -15,        // web name: path does not fit its field
  kKeyIdTooLong = -31,          // storage name: key id does not fit
  kSecretKeyTooLong = -32,      // storage name: secret key does not fit
  kBucketTooLong = -33,         // storage name: bucket does not fit
  kObjectNameTooLong = -34,     // storage name: object name does not fit
  kUrlTooLong = -35,            // storage name: endpoint URL does not fit
  kTokenTooLong = -36,          // storage name: security token does not fit
  kUnknownStoreType = -37,      // storage name: store type not Amazon,
                                // Kora or AliOss
  kSecretProviderMissing = -53, // encrypted name: the secret provider or
                                // its export cannot be loaded
  kSecretProviderRefused = -54, // encrypted name: the provider gave no key

  // --- Storage-name parsing (ParseOssName, and resolution of oss:// names)
  kParseShortKeyIdTooLong = -22,   // short form: key id code too long
  kParseShortSecretTooLong = -23,  // short form: secret key code too long
  kParseShortTokenTooLong = -26,   // short form: token code too long
  kParseUrlNoCredentials = -30,    // URL form: no "@"
  kParseUrlNoBucket = -32,         // URL form: no "/" after the host
  kParseUrlNoObject = -33,         // URL form: no "/" after the bucket

  // --- Storage-name composition (CreateOssName) ---------------------------
  kComposeShortStoreType = -101,     // short form: store type it cannot carry
  kComposeShortKeyId = -102,         // short form: key id too long to code
  kComposeShortSecretKey = -103,     // short form: secret key too long to code
  kComposeShortToken = -104,         // short form: token too long to code
  kComposeShortNotReadable = -105,   // short form: would not read back into
                                     // the same fields (the name is empty)
  kComposeExtensionStoreType = -111, // extension form: store type unknown
  kComposeUrlStoreType = -121,       // URL form: store type unknown
};

}  // namespace nvx::status

#endif  // NVX_FRAME_STATUS_CODES_H_
