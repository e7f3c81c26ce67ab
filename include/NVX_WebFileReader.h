// NVX_WebFileReader.h - the one header a host includes.
//
// The library lets a host treat objects in remote storage (S3 and
// S3-compatible stores, OSS, plain http/https URLs) as files: readers that
// read any byte range, writers that fill an object as a stream or as
// numbered parts, existence checks, deletion, and one-line storage names
// ("oss://...") that carry store, endpoint, credentials, bucket and object.
//
// Conventions every export follows:
//  * Status codes are signed 32-bit: above 0 is success, 0 and below failure.
//  * Wide text is UTF-16 (OLECHAR). File names cross the interface as
//    counted strings (BSTR) passed by value: the callee owns and releases
//    the copy it is given, so a host passes SysAllocString(...) and does not
//    free it afterwards.
//  * Readers and writers are deleted through their first slot (`delete p`),
//    which closes them first.
//  * One reader or writer is used by one thread at a time; different objects
//    may be used on different threads at once.
//  * Records that cross the interface keep their layout whatever packing
//    the host compiles with (/Zp1, /Zp4, #pragma pack): the header pins them
//    to 8 and checks their size and offsets when the host compiles it.
//  * Never use dynamic_cast or typeid on a library object: the type records
//    behind them come from the library's compiler and another compiler (a
//    host built with MSVC) misreads them and crashes. To get an interface,
//    call its factory (CreateWebFileReader2, CreateWebFileWriter2, ...).
//
// The declarations are plain C++ so the same header serves a Windows build.

#ifndef NVX_WEBFILEREADER_H_
#define NVX_WEBFILEREADER_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define NVX_CALL __stdcall
#if defined(NVX_BUILDING_LIBRARY)
#define NVX_EXPORT __declspec(dllexport)
#else
#define NVX_EXPORT __declspec(dllimport)
#endif
#else
#define NVX_CALL
#define NVX_EXPORT __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// How an interface is destroyed.
//
// Every interface family starts with one deleting destructor in its first
// slot, then its operations in declaration order, and a newer interface
// appends to an older one. Hosts call that slot through `delete p`.
//
// Windows hosts are built with Microsoft's compiler (or clang in its ABI),
// where a virtual destructor is one slot: the "scalar deleting destructor",
// called with flags in its second argument (bit 0: free the memory too).
// GCC and clang for mingw follow the Itanium ABI, where a virtual destructor
// takes two slots and would shift every later operation by one. So under
// mingw the first slot is declared by hand with the Microsoft signature, the
// interface's own destructor is not virtual, and `delete p` reaches the slot
// through a destroying operator delete (C++20). Elsewhere the interface has
// an ordinary virtual destructor, which is what Linux hosts compile.
//
//   NVX_INTERFACE_DESTRUCTOR(I)  in every interface (a derived one only
//                                overrides the first slot);
//   NVX_IMPLEMENTS_DESTRUCTOR(C) in a class that implements one; the class
//                                declares its destructor without `override`
//                                and is `final` (or, when classes derive
//                                from it, makes its destructor virtual).
//
// GCC (up to 12 at least) warns with -Wdelete-non-virtual-dtor on `delete p`
// under mingw although the destroying operator delete makes it sound.
#if defined(_WIN32) && defined(__MINGW32__)
#include <new>
#if !defined(__cpp_impl_destroying_delete)
#error "mingw hosts of this library need C++20 (destroying operator delete)"
#endif
#define NVX_INTERFACE_DESTRUCTOR(Interface)                                    \
 public:                                                                       \
  virtual void* NVX_CALL NvxDeletingDestructor(unsigned int flags) = 0;        \
  static void operator delete(Interface* self, std::destroying_delete_t) {     \
    if (self) self->NvxDeletingDestructor(1u);                                 \
  }                                                                            \
                                                                               \
 protected:                                                                    \
  ~Interface() = default;                                                      \
                                                                               \
 public:
#define NVX_IMPLEMENTS_DESTRUCTOR(Class)                                       \
 public:                                                                       \
  void* NVX_CALL NvxDeletingDestructor(unsigned int flags) override {          \
    if (flags & 1u) {                                                          \
      delete this;                                                             \
    } else {                                                                   \
      this->~Class();                                                          \
    }                                                                          \
    return this;                                                               \
  }                                                                            \
  /* Plain new/delete for the class itself, hiding the interface's */          \
  /* destroying delete, which would call back into this slot. */               \
  static void* operator new(std::size_t bytes) { return ::operator new(bytes); } \
  static void* operator new(std::size_t bytes, const std::nothrow_t& tag) noexcept { \
    return ::operator new(bytes, tag);                                         \
  }                                                                            \
  static void operator delete(void* self) { ::operator delete(self); }         \
  static void operator delete(void* self, const std::nothrow_t& tag) noexcept { \
    ::operator delete(self, tag);                                              \
  }
#else
#define NVX_INTERFACE_DESTRUCTOR(Interface) \
 public:                                    \
  virtual ~Interface() {}
#define NVX_IMPLEMENTS_DESTRUCTOR(Class)
#endif

// ---------------------------------------------------------------------------
// Counted wide strings.
//
// A BSTR points at zero-terminated UTF-16 text preceded by a 32-bit byte
// count. A null BSTR is the empty string.

#if defined(_WIN32)
// The system provides OLECHAR, BSTR and the helpers (OLE Automation).
#include <windows.h>
#include <oleauto.h>
#define NVX_OLESTR(text) L##text
#else
typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;
#define NVX_OLESTR(text) u##text

extern "C" {
// A new counted copy of zero-terminated `text` (null gives null).
NVX_EXPORT BSTR NVX_CALL SysAllocString(const OLECHAR* text);
// A new counted string of `length` units copied from `text` (or
// zero-filled when `text` is null).
NVX_EXPORT BSTR NVX_CALL SysAllocStringLen(const OLECHAR* text, uint32_t length);
// Releases a string from SysAllocString/SysAllocStringLen; null is ignored.
NVX_EXPORT void NVX_CALL SysFreeString(BSTR text);
// Number of UTF-16 units in `text`; 0 for null.
NVX_EXPORT uint32_t NVX_CALL SysStringLen(BSTR text);
}
#endif

// The records below cross the interface by value: their packing is pinned,
// whatever the host's compiler options say.
#pragma pack(push, 8)

// An owned counted wide string: the field type of OssNameInfo. A host reads
// it with c_str() (never null) and fills it from any const OLECHAR* text.
class NvxWString {
 public:
  NvxWString() = default;
  NvxWString(const OLECHAR* text) : text_(SysAllocString(text)) {}  // NOLINT
  NvxWString(const NvxWString& other)
      : text_(other.text_ ? SysAllocStringLen(other.text_, SysStringLen(other.text_)) : nullptr) {}
  NvxWString(NvxWString&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  ~NvxWString() { SysFreeString(text_); }

  NvxWString& operator=(const NvxWString& other) {
    if (this != &other) Assign(other.text_, other.size());
    return *this;
  }
  NvxWString& operator=(NvxWString&& other) noexcept {
    if (this != &other) {
      SysFreeString(text_);
      text_ = other.text_;
      other.text_ = nullptr;
    }
    return *this;
  }
  NvxWString& operator=(const OLECHAR* text) {
    uint32_t n = 0;
    if (text)
      while (text[n]) ++n;
    Assign(text, n);
    return *this;
  }
  // Replaces the text with `length` units of `text`.
  void Assign(const OLECHAR* text, uint32_t length) {
    BSTR fresh = text ? SysAllocStringLen(text, length) : nullptr;
    SysFreeString(text_);
    text_ = fresh;
  }

  const OLECHAR* c_str() const { return text_ ? text_ : NVX_OLESTR(""); }
  uint32_t size() const { return SysStringLen(text_); }
  bool empty() const { return size() == 0; }
  // The underlying counted string, possibly null; still owned by this object.
  BSTR bstr() const { return text_; }

 private:
  BSTR text_ = nullptr;
};

// ---------------------------------------------------------------------------
// Storage names.
//
// One storage name, field by field. encodeType selects the shape that
// CreateOssName composes and tells which shape ParseOssName read:
//   0 short form      oss://Amazon/<b64 keyId>@<b64 secret>[@<b64 token>]/bucket/object
//   1 extension form  oss://extension/osstype=..&url=..&endpoint=..&...
//   2 URL form        oss://keyId:secret@host/bucket/object?sdk=amazon[&...]
//   3 URL form whose secret is the input of a key derivation (&encode=1)
// The text "NULL" marks an absent security token or URL.
struct OssNameInfo {
  uint32_t encodeType = 1;
  NvxWString ossType = NVX_OLESTR("Amazon");  // "Amazon", "AliOss" or "Kora"
  NvxWString securityToken = NVX_OLESTR("NULL");
  NvxWString keyId = NVX_OLESTR("NULL");
  NvxWString secretKey = NVX_OLESTR("NULL");
  NvxWString bucketName = NVX_OLESTR("NULL");
  NvxWString fileName = NVX_OLESTR("NULL");
  NvxWString url = NVX_OLESTR("NULL");  // "http://host" or "https://host", or "NULL"
  int32_t endpoint = 0;      // endpoint number, used when url is "NULL"
  int32_t timeout = 30000;   // connection time-out in milliseconds
  bool koraAltKind = false;
};

#pragma pack(pop)

// The layout both sides rely on (64-bit).
static_assert(sizeof(NvxWString) == 8, "NvxWString is one pointer");
static_assert(sizeof(OssNameInfo) == 80, "OssNameInfo is 80 bytes");
static_assert(offsetof(OssNameInfo, ossType) == 8, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, securityToken) == 16, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, keyId) == 24, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, secretKey) == 32, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, bucketName) == 40, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, fileName) == 48, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, url) == 56, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, endpoint) == 64, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, timeout) == 68, "OssNameInfo layout");
static_assert(offsetof(OssNameInfo, koraAltKind) == 72, "OssNameInfo layout");

extern "C" {
// Composes `info` into `*name` (old text released first). Returns 1, or
// -101/-111/-121 for a store type the shape cannot carry, -102/-103/-104 for
// a short-form key id, secret key or token too long to code, -105 for a
// short-form record whose name would not read back into the same fields
// (the name is then empty): without a token, a bucket or object holding "@"
// or a secret key whose code holds "/"; a token whose code holds "/"; a
// bucket holding "/"; a value holding a NUL character. The URL form
// carries "@" in a bucket or object and "/" in a secret key.
NVX_EXPORT int32_t NVX_CALL CreateOssName(OssNameInfo info, BSTR* name);
// Parses `name` (released by the call) into `*info`, assigning only the
// fields the name determines. Returns 1, or a negative code: -30 no "@",
// -32 no "/" after the host, -33 no "/" after the bucket (URL form); -22,
// -23, -26 a short-form code too long.
NVX_EXPORT int32_t NVX_CALL ParseOssName(BSTR name, OssNameInfo* info);
}

// Name resolution, the first step of every open and of DeleteWebFile,
// fails with: -10 no "://" or an unknown scheme; -11 a NUL in the name;
// -14/-15 a web name's host or path too long; -31..-36 a storage name's key
// id, secret key, bucket, object name, endpoint URL or token too long; -37
// an unknown store type; -53 the secret provider cannot be loaded; -54 it
// gave no secret key; or a ParseOssName code.

// ---------------------------------------------------------------------------
// Readers.
//
// Open accepts "http://", "https://" and "oss://" names. Seek origins: 0 from
// the start, 1 from the position, 2 from the end; Seek never fails. Read
// returns the bytes delivered (fewer at the end of the file), 0 at or past
// the end, -5 for a negative count, -6 for a negative position, or the
// failing block read's code. Open codes: 1 opened; 0 no storage service;
// -50/-51/-52 client, file or size could not be had; other values from name
// resolution.
class nvxWebFileReader {
  NVX_INTERFACE_DESTRUCTOR(nvxWebFileReader)
  virtual int32_t NVX_CALL Open(BSTR fileName) = 0;
  virtual int64_t NVX_CALL GetFileSize(int32_t unused) = 0;
  virtual int32_t NVX_CALL Seek(int64_t offset, int32_t origin) = 0;
  virtual int64_t NVX_CALL GetPosition() = 0;
  virtual int32_t NVX_CALL Read(void* buffer, int32_t count) = 0;
  virtual int32_t NVX_CALL Close() = 0;
};

class nvxWebFileReader2 : public nvxWebFileReader {
  NVX_INTERFACE_DESTRUCTOR(nvxWebFileReader2)
  // Block size of later remote reads; values of 0 or below are refused and
  // the working size is kept. Always returns 1.
  virtual int32_t NVX_CALL SetReadBlockSize(int32_t size) = 0;
  // Accepted and ignored; returns 1.
  virtual int32_t NVX_CALL SetOption(uint32_t option, uint64_t value, uint32_t extra) = 0;
};

// ---------------------------------------------------------------------------
// Writers.
//
// Open("PublicWebFile") and Open("PutMode") only set the public and put-mode
// flags for later opens. Normal mode (Open) streams with Write; multipart
// mode (OpenMultiPart) sends numbered parts with WritePart (index 0 is part
// 1). A continue value passed as 0 receives the upload's value; passing it
// to a later OpenMultiPart continues that upload. SetNextContinueWrite
// leaves the upload open at Close so it can be continued.
//
// Open codes: 1 opened (or a magic name's flag set); 0 no storage service
// or an exception; -150/-151 client or file could not be had; -152 an
// option pair was refused; other values from name resolution. Write,
// WritePart, Read and SetNextContinueWrite return the storage service's
// result (above 0 success), -1 with no open file, a null buffer with a
// length, or an exception, and -2 in the wrong mode (Write in multipart
// mode, WritePart or SetNextContinueWrite in normal mode); but
// SetNextContinueWrite with no open file returns 1, as there is no upload
// to keep open. GetFileSize and
// Seek return -1 with no open file. Close returns 1, or 0 when the service
// failed to close the file or the client.
class CWebFileWriter {
  NVX_INTERFACE_DESTRUCTOR(CWebFileWriter)
  virtual int32_t NVX_CALL Open(BSTR fileName) = 0;
  virtual int64_t NVX_CALL GetFileSize() = 0;
  virtual int64_t NVX_CALL Seek(int64_t offset, uint32_t origin) = 0;
  virtual int32_t NVX_CALL Read(void* buffer, uint32_t length) = 0;
  virtual int32_t NVX_CALL Write(const void* buffer, uint32_t length) = 0;
  virtual int32_t NVX_CALL Close() = 0;
};

class CWebFileMultiPartWriter : public CWebFileWriter {
  NVX_INTERFACE_DESTRUCTOR(CWebFileMultiPartWriter)
  virtual int32_t NVX_CALL OpenMultiPart(BSTR fileName, uint64_t* continueValue) = 0;
  virtual int32_t NVX_CALL WritePart(const void* buffer, uint32_t length, uint32_t partIndex) = 0;
  virtual int32_t NVX_CALL SetNextContinueWrite() = 0;
};

class CWebFileWriter2 : public CWebFileMultiPartWriter {
  NVX_INTERFACE_DESTRUCTOR(CWebFileWriter2)
  // Adds a client option pair, applied at every later open. A pair the
  // storage service refuses (a header it does not allow, a value with
  // control or non-ASCII characters) fails that open with -152 and a log
  // line that names the pair and the service's reason.
  virtual int32_t NVX_CALL AddOptionPair(const char* first, const char* second) = 0;
  // Option numbers (kWriterOption*); every other number is ignored and
  // returns 1. kWriterOptionChecksums returns 1; kWriterOptionGiveUp
  // returns 1 when the file was given up or none is open, 0 or below when
  // the storage service refused (the file's Close had already ended).
  virtual int32_t NVX_CALL SetOption(uint32_t option, uint64_t value, uint32_t extra) = 0;
};

// SetOption numbers of CWebFileWriter2. The other two arguments are unused.
enum : uint32_t {
  // Adds open flag 4 (checksums: every PUT and part carries its
  // Content-MD5) to every later open.
  kWriterOptionChecksums = 256,
  // Gives the open file's upload up, at once: what it has on its way stops,
  // and Close then aborts the multipart upload (one kept open by
  // SetNextContinueWrite too) and stores nothing, and returns 0 (its log
  // line says "close: given up by the host: nothing was stored"). For a
  // host that is interrupted while writing: Close no longer finishes the
  // object. May be called from another thread, also while Close runs
  // there; a Close under way then ends as soon as the abort is done (an
  // object the store had already made stays). "GIVE" in ASCII, a number no
  // host passes by chance.
  kWriterOptionGiveUp = 0x47495645,
};

// ---------------------------------------------------------------------------
// Older interfaces, kept for hosts built against them.

class NVX_CWebFileReader {
  NVX_INTERFACE_DESTRUCTOR(NVX_CWebFileReader)
  virtual int32_t NVX_CALL Open(BSTR fileName) = 0;
  virtual int64_t NVX_CALL GetFileSize() = 0;
  // Returns the new position.
  virtual int64_t NVX_CALL Seek(int64_t offset, int32_t origin) = 0;
  virtual int32_t NVX_CALL Read(void* buffer, int32_t count) = 0;
  virtual int32_t NVX_CALL Close() = 0;
};

class NVX_CWebFileWriter {
  NVX_INTERFACE_DESTRUCTOR(NVX_CWebFileWriter)
  virtual int32_t NVX_CALL Open(BSTR fileName) = 0;
  virtual int64_t NVX_CALL GetFileSize() = 0;
  virtual int64_t NVX_CALL Seek(int64_t offset, uint32_t origin) = 0;
  virtual int32_t NVX_CALL Write(const void* buffer, uint32_t length) = 0;
  virtual int32_t NVX_CALL Close() = 0;
};

class NVX_CWebFileMultiPartWriter : public NVX_CWebFileWriter {
  NVX_INTERFACE_DESTRUCTOR(NVX_CWebFileMultiPartWriter)
  virtual int32_t NVX_CALL OpenMultiPart(BSTR fileName, uint64_t* continueValue) = 0;
  virtual int32_t NVX_CALL WritePart(const void* buffer, uint32_t length, uint32_t partIndex) = 0;
  virtual int32_t NVX_CALL SetNextContinueWrite() = 0;
};

class NVX_CWebFileWriter2 : public NVX_CWebFileMultiPartWriter {
  NVX_INTERFACE_DESTRUCTOR(NVX_CWebFileWriter2)
  virtual int32_t NVX_CALL AddOptionPair(const char* first, const char* second) = 0;
  virtual int32_t NVX_CALL SetOption(uint32_t option, uint64_t value, uint32_t extra) = 0;
};

// ---------------------------------------------------------------------------
// Factories and one-shot functions.

extern "C" {
NVX_EXPORT nvxWebFileReader* NVX_CALL CreateWebFileReader();
NVX_EXPORT nvxWebFileReader2* NVX_CALL CreateWebFileReader2();

NVX_EXPORT CWebFileWriter* NVX_CALL CreateWebFileWriter();
NVX_EXPORT CWebFileWriter2* NVX_CALL CreateWebFileWriter2();
NVX_EXPORT CWebFileMultiPartWriter* NVX_CALL CreateWebFileMultiPartWriter();

// 1 when a reader can open `fileName`, else 0 (the reason is logged).
NVX_EXPORT int32_t NVX_CALL WebFileIsExist(BSTR fileName);
// 1 when the store deleted the object, else 0 (the reason is logged).
NVX_EXPORT int32_t NVX_CALL DeleteWebFile(BSTR fileName);

// Listing what a storage name's object part starts with.
//
// ListWebFiles resolves `namePrefix` (released by the call) as an open
// does, takes its object part as a key prefix and calls `each` once per
// entry under it, in the order of the keys, until `each` returns 0 or
// below. Flags: kListRecursive gives every key under the prefix; without
// it, keys that hold "/" after the prefix are given once per folder, as a
// common prefix up to and including that "/" (size -1). `pageSize` bounds
// the keys of one request to the store (0: the store's default, 1000);
// pages are followed for as long as the store has more. Returns 1 when
// every entry was given or `each` stopped the listing; 0 when there is no
// storage service or an exception; -60 when the service gave no client;
// -61 when the listing failed (plain web names among them: a web server
// cannot list), entries given before the failure standing; other values
// from name resolution. Every failure writes one log line with the reason.
struct WebFileListEntry {
  const OLECHAR* name;          // the object's key, or a common prefix
  const OLECHAR* lastModified;  // ISO 8601 as the store gives it, e.g.
                                // "2026-12-13T20:48:33.000Z"; "" for a prefix
  int64_t size;                 // bytes; -1 for a common prefix
};
// Called with the caller's `context`; the entry's texts live for the call
// only. Must not throw.
typedef int32_t(NVX_CALL* WebFileListCallback)(void* context, const WebFileListEntry* entry);
enum : uint32_t { kListRecursive = 1 };
NVX_EXPORT int32_t NVX_CALL ListWebFiles(BSTR namePrefix, uint32_t flags, uint32_t pageSize,
                                         WebFileListCallback each, void* context);

NVX_EXPORT NVX_CWebFileReader* NVX_CALL CreateCWebFileReader();
NVX_EXPORT NVX_CWebFileWriter* NVX_CALL CreateCWebFileWriter();
NVX_EXPORT NVX_CWebFileWriter2* NVX_CALL CreateCWebFileWriter2();
NVX_EXPORT NVX_CWebFileMultiPartWriter* NVX_CALL CreateCWebFileMultiPartWriter();
}

#endif  // NVX_WEBFILEREADER_H_
