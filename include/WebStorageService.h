// WebStorageService.h - the contract between the file library and the
// storage service component (libnvxWebStorageService), which does all
// remote work. Test doubles implement the same interface.
//
// Narrow strings are zero-terminated UTF-8. Handles are opaque; null means
// failure. Every operation may be called from any thread; calls on
// different handles may overlap, calls on one file handle come from one
// thread at a time.

#ifndef NVX_WEBSTORAGESERVICE_H_
#define NVX_WEBSTORAGESERVICE_H_

#include <stddef.h>
#include <stdint.h>

#include "NVX_WebFileReader.h"

// Store types carried in WebClientConfig::storeType.
enum : uint32_t {
  kStoreNone = 0,
  kStoreAliOss = 1,
  kStoreAmazon = 2,  // Amazon S3 and S3-compatible stores
  kStorePlainWeb = 3,
};

// The records cross between the two libraries by pointer; their padding is
// spelled out and their packing pinned, so no compiler option moves a field.
#pragma pack(push, 8)

// Connection record handed whole to CreateWebClient. 40 bytes.
struct WebClientConfig {
  char magic[4];              // "FNOC"
  uint32_t version;           // 1
  uint32_t storeType;         // kStore*
  uint32_t reserved;          // padding, 0
  const char* url;            // endpoint URL ("http[s]://host[:port]") or null
  int32_t endpoint;           // endpoint number, used when url is null
  int32_t timeout;            // connect time-out in milliseconds
  const char* securityToken;  // temporary credentials' token, or null
};

// Open record of CreateWebFile. 16 bytes.
struct WebFileOpenParams {
  uint32_t flags;          // kOpenFlag* bits
  uint32_t blockSize;      // write block size; 0 for reads
  uint64_t continueValue;  // upload to continue, or 0; the service may rewrite it
};

enum : uint32_t {
  kOpenFlagMultipart = 1,
  kOpenFlagPublic = 2,
  kOpenFlagChecksums = 4,  // every PUT and part carries its Content-MD5
  kOpenFlagPutMode = 8,
};

enum : int32_t {
  kOpenModeRead = 1,
  kOpenModeWrite = 2,
};

// A part of an upload, or where a read starts. 24 bytes.
struct WebFilePartInfo {
  uint32_t partNumber;  // 1-based part number; 0 for reads
  uint32_t reserved0;   // padding, 0
  int64_t offset;       // where a read starts; 0 for parts
  uint64_t reserved;    // 0
};

#pragma pack(pop)

static_assert(sizeof(WebClientConfig) == 40, "WebClientConfig is 40 bytes");
static_assert(offsetof(WebClientConfig, storeType) == 8, "layout");
static_assert(offsetof(WebClientConfig, url) == 16, "layout");
static_assert(offsetof(WebClientConfig, endpoint) == 24, "layout");
static_assert(offsetof(WebClientConfig, timeout) == 28, "layout");
static_assert(offsetof(WebClientConfig, securityToken) == 32, "layout");
static_assert(sizeof(WebFileOpenParams) == 16, "WebFileOpenParams is 16 bytes");
static_assert(offsetof(WebFileOpenParams, continueValue) == 8, "layout");
static_assert(sizeof(WebFilePartInfo) == 24, "WebFilePartInfo is 24 bytes");
static_assert(offsetof(WebFilePartInfo, offset) == 8, "layout");
static_assert(offsetof(WebFilePartInfo, reserved) == 16, "layout");

typedef void* WebClientHandle;
typedef void* WebFileHandle;

// Targets and codes of SetFileNextContinueWrite.
enum : int32_t {
  kContinueTargetFile = 1,
  kContinueTargetClient = 2,
  kContinueCodeKeepUploadOpen = 1,  // on a file: Close leaves the upload open
  kContinueCodeOptionName = 2,      // on a client: first string of an option pair
  kContinueCodeOptionValue = 3,     // on a client: second string of an option pair
  // On a file opened for reading: the text is a decimal offset from which
  // the caller has the bytes elsewhere (its block cache); read-ahead
  // fetches nothing from there on. The object's size lifts the bound.
  kContinueCodeReadAheadEnd = 4,
  // On a file opened for writing: give the upload up. What the file has on
  // its way stops, and its Close (or dropping it) aborts the multipart
  // upload, one kept open by code 1 too, and stores nothing; that Close
  // fails, its text starting "close: given up". The one call on a file that
  // may come from another thread, also while that file's Close runs (the
  // handle stays known until that Close returns). A file being read refuses
  // it (0).
  kContinueCodeGiveUpUpload = 5,
};

// One entry of a listing (ListWebObjects). Its texts live for the call of
// the callback only.
struct WebObjectEntry {
  const char* name;          // the object's key, or a common prefix (ends with the delimiter)
  const char* lastModified;  // ISO 8601 as the store gives it; "" for a common prefix
  int64_t size;              // bytes; -1 for a common prefix
};

// Called once per entry of a listing with the caller's `context`; above 0
// goes on, 0 or below ends the listing there. Must not throw.
typedef int32_t (*WebObjectListFn)(void* context, const WebObjectEntry* entry);

// The interface's slots are part of its binary contract: a new operation is
// appended after the last one, never inserted.
class WebStorageService {
  NVX_INTERFACE_DESTRUCTOR(WebStorageService)

  // A client for one set of credentials and one endpoint; null on failure.
  virtual WebClientHandle CreateWebClient(const char* keyId, const char* secretKey,
                                          const WebClientConfig* conf) = 0;
  // Opens `object` in `bucket`: mode 1 reads, mode 2 writes. Null on failure.
  virtual WebFileHandle CreateWebFile(WebClientHandle client, const char* bucket,
                                      const char* object, int32_t mode,
                                      WebFileOpenParams* params) = 0;
  // Size in bytes; negative on failure.
  virtual int64_t GetWebFileSize(WebFileHandle file) = 0;
  // Moves the file's own position (origin 0 start, 1 current, 2 end);
  // returns the new position or a negative value.
  virtual int64_t SeekWebFile(WebFileHandle file, int64_t offset, uint32_t origin) = 0;
  // Reads up to `count` bytes; with `part`, from part->offset, else from the
  // file's position. Returns the bytes placed in `buffer`, 0 or below on
  // failure.
  virtual int32_t ReadWebFile(WebFileHandle file, void* buffer, uint32_t count,
                              const WebFilePartInfo* part) = 0;
  // Writes `count` bytes: with `part`, as that part number; else appended
  // to the stream. Above 0 is success.
  virtual int32_t WriteWebFile(WebFileHandle file, const void* buffer, uint32_t count,
                               const WebFilePartInfo* part) = 0;
  // Finishes the file (completes an upload). Above 0 is success; the handle
  // is gone either way.
  virtual int32_t CloseWebFile(WebFileHandle file) = 0;
  // Deletes `object`. Above 0: deleted.
  virtual int32_t DeleteWebFile(WebClientHandle client, const char* bucket, const char* object) = 0;
  // Per-handle settings; see the kContinue* codes. Above 0 is success.
  virtual int32_t SetFileNextContinueWrite(int32_t target, void* handle, int32_t code,
                                           const char* text, int32_t reserved) = 0;
  // Text of the calling thread's last failure, owned by the service.
  virtual const char* GetLastErrorInfo() = 0;
  // Releases a client. Above 0 is success.
  virtual int32_t CloseWebClient(WebClientHandle client) = 0;
  // Lists the objects of `bucket` whose keys start with `prefix` (null or
  // empty: every key) in the order of their keys, calling `each` once per
  // entry until it asks to stop. With a `delimiter` (null or empty: none),
  // the keys that hold it after the prefix are given once, as the common
  // prefix up to and including its first occurrence there ("/": one level
  // of folders). `pageSize` bounds the keys of one request (0: the store's
  // default, 1000); pages are followed for as long as the store has more,
  // so a listing of any length goes through. Above 0 when every entry was
  // given or `each` stopped the listing; 0 on failure (GetLastErrorInfo),
  // entries given before it stand. A plain web client cannot list: 0.
  virtual int32_t ListWebObjects(WebClientHandle client, const char* bucket, const char* prefix,
                                 const char* delimiter, uint32_t pageSize, WebObjectListFn each,
                                 void* context) = 0;
};

extern "C" {
// The service's factory: a new service, or null when none can be made.
NVX_EXPORT WebStorageService* CreateWebStorageService();
typedef WebStorageService* (*CreateWebStorageServiceFn)();
}

#endif  // NVX_WEBSTORAGESERVICE_H_
