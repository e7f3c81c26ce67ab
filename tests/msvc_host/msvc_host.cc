// A host built in Microsoft's C++ ABI (clang --target=x86_64-pc-windows-msvc,
// linked by lld-link, no C runtime) that loads NVX_WebFileReader.dll and
// uses it the way such a host does: through the public header alone.
//
// It creates an object through every exported factory and calls every slot
// of every interface with an answer it knows beforehand, the deleting
// destructor included, so an interface laid out differently from what this
// compiler expects fails here instead of in a customer's program. It
// composes and parses storage names while counting the live counted strings
// of the whole process, and writes, reads, checks and deletes objects on
// the nginx test server (NVX_TEST_NGINX_DAV_URL) through the real storage
// service DLL.
//
// It is built without RTTI and with structures packed to 1 (build.sh), as
// hosts with such options are: the records it passes must hold.
//
// Exit status 0 when every check passed; each failed check prints a line.

#include <stddef.h>
#include <stdint.h>

#include "NVX_WebFileReader.h"

// No C runtime: the compiler may still call these for copies and fills.
extern "C" void* memset(void* destination, int value, size_t count) {
  auto* out = static_cast<volatile uint8_t*>(destination);
  while (count--) *out++ = static_cast<uint8_t>(value);
  return destination;
}

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
  auto* out = static_cast<volatile uint8_t*>(destination);
  const auto* in = static_cast<const uint8_t*>(source);
  while (count--) *out++ = *in++;
  return destination;
}

namespace {

// --- Output ------------------------------------------------------------------

void Print(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

void PrintNumber(int64_t value) {
  char digits[24];
  char* end = digits + sizeof digits - 1;
  *end = 0;
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--end = '-';
  Print(end);
}

int g_checks = 0;
int g_failures = 0;

void Expect(const char* what, int64_t got, int64_t want) {
  ++g_checks;
  if (got == want) return;
  ++g_failures;
  Print("FAILED ");
  Print(what);
  Print(": got ");
  PrintNumber(got);
  Print(", want ");
  PrintNumber(want);
  Print("\n");
}

void ExpectTrue(const char* what, bool condition) { Expect(what, condition ? 1 : 0, 1); }

// --- Text ----------------------------------------------------------------------

size_t Length(const wchar_t* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

bool SameText(const OLECHAR* a, const wchar_t* b) {
  if (a == nullptr) return false;
  size_t i = 0;
  for (; a[i] && b[i]; ++i)
    if (a[i] != b[i]) return false;
  return a[i] == b[i];
}

// A wide text assembled in a fixed area (no allocator in this host).
class Text {
 public:
  Text& Add(const wchar_t* text) {
    for (size_t i = 0; text[i] && length_ + 1 < kCapacity; ++i) units_[length_++] = text[i];
    units_[length_] = 0;
    return *this;
  }
  Text& Add(uint64_t value) {
    wchar_t digits[24];
    wchar_t* end = digits + 23;
    *end = 0;
    do {
      *--end = static_cast<wchar_t>(L'0' + value % 10);
      value /= 10;
    } while (value != 0);
    return Add(end);
  }
  void Clear() {
    length_ = 0;
    units_[0] = 0;
  }
  const wchar_t* c_str() const { return units_; }
  // A counted copy, which the export it is handed to releases.
  BSTR Bstr() const { return SysAllocString(units_); }

 private:
  static constexpr size_t kCapacity = 512;
  wchar_t units_[kCapacity] = {};
  size_t length_ = 0;
};

// --- Counting every counted string of the process ---------------------------
//
// The host's and the library's imports of the four OLE Automation functions
// are pointed at counting wrappers, so the balance of allocations and
// releases of the whole process is known at any moment.

using AllocStringFn = BSTR(WINAPI*)(const OLECHAR*);
using AllocStringLenFn = BSTR(WINAPI*)(const OLECHAR*, unsigned int);
using FreeStringFn = void(WINAPI*)(BSTR);

AllocStringFn g_realAllocString = nullptr;
AllocStringLenFn g_realAllocStringLen = nullptr;
FreeStringFn g_realFreeString = nullptr;
int64_t g_liveStrings = 0;

BSTR WINAPI CountingAllocString(const OLECHAR* text) {
  BSTR made = g_realAllocString(text);
  if (made) ++g_liveStrings;
  return made;
}

BSTR WINAPI CountingAllocStringLen(const OLECHAR* text, unsigned int length) {
  BSTR made = g_realAllocStringLen(text, length);
  if (made) ++g_liveStrings;
  return made;
}

void WINAPI CountingFreeString(BSTR text) {
  if (text) --g_liveStrings;
  g_realFreeString(text);
}

uint32_t Read32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Replaces, in every import table of `module`, the entries that hold `real`
// with `replacement`. Returns how many were replaced.
int RedirectImport(HMODULE module, void* real, void* replacement) {
  const auto* image = static_cast<const uint8_t*>(module);
  const uint8_t* nt = image + Read32(image + 0x3C);
  // PE32+ optional header: the import directory is data directory 1.
  const uint8_t* optional = nt + 4 + 20;
  const uint32_t importRva = Read32(optional + 112 + 8);
  if (importRva == 0) return 0;
  int replaced = 0;
  for (const uint8_t* descriptor = image + importRva; Read32(descriptor + 12) != 0;
       descriptor += 20) {
    auto** entry = reinterpret_cast<void**>(const_cast<uint8_t*>(image) + Read32(descriptor + 16));
    for (; *entry != nullptr; ++entry) {
      if (*entry != real) continue;
      DWORD old = 0;
      VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old);
      *entry = replacement;
      VirtualProtect(entry, sizeof *entry, old, &old);
      ++replaced;
    }
  }
  return replaced;
}

// Counts from here on every counted string the host and `library` make.
bool CountStrings(HMODULE library) {
  HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
  if (!oleaut) return false;
  void* allocString = GetProcAddress(oleaut, "SysAllocString");
  void* allocStringLen = GetProcAddress(oleaut, "SysAllocStringLen");
  void* freeString = GetProcAddress(oleaut, "SysFreeString");
  if (!allocString || !allocStringLen || !freeString) return false;
  g_realAllocString = reinterpret_cast<AllocStringFn>(allocString);
  g_realAllocStringLen = reinterpret_cast<AllocStringLenFn>(allocStringLen);
  g_realFreeString = reinterpret_cast<FreeStringFn>(freeString);
  int libraryRedirected = 0;
  const HMODULE modules[] = {GetModuleHandleW(nullptr), library};
  for (HMODULE module : modules) {
    const int redirected =
        RedirectImport(module, allocString, reinterpret_cast<void*>(&CountingAllocString)) +
        RedirectImport(module, allocStringLen, reinterpret_cast<void*>(&CountingAllocStringLen)) +
        RedirectImport(module, freeString, reinterpret_cast<void*>(&CountingFreeString));
    if (module == library) libraryRedirected = redirected;
  }
  // The library must take the strings from the system, not from its own copy.
  return libraryRedirected >= 3;
}

// --- The library's exports ------------------------------------------------------

int32_t NVX_CALL CountEntry(void* context, const WebFileListEntry*) {
  ++*static_cast<int32_t*>(context);
  return 1;
}

struct Exports {
  nvxWebFileReader*(NVX_CALL* CreateWebFileReader)();
  nvxWebFileReader2*(NVX_CALL* CreateWebFileReader2)();
  CWebFileWriter*(NVX_CALL* CreateWebFileWriter)();
  CWebFileWriter2*(NVX_CALL* CreateWebFileWriter2)();
  CWebFileMultiPartWriter*(NVX_CALL* CreateWebFileMultiPartWriter)();
  int32_t(NVX_CALL* WebFileIsExist)(BSTR);
  int32_t(NVX_CALL* DeleteWebFile)(BSTR);
  int32_t(NVX_CALL* ListWebFiles)(BSTR, uint32_t, uint32_t, WebFileListCallback, void*);
  int32_t(NVX_CALL* CreateOssName)(OssNameInfo, BSTR*);
  int32_t(NVX_CALL* ParseOssName)(BSTR, OssNameInfo*);
  NVX_CWebFileReader*(NVX_CALL* CreateCWebFileReader)();
  NVX_CWebFileWriter*(NVX_CALL* CreateCWebFileWriter)();
  NVX_CWebFileWriter2*(NVX_CALL* CreateCWebFileWriter2)();
  NVX_CWebFileMultiPartWriter*(NVX_CALL* CreateCWebFileMultiPartWriter)();
};

template <typename Fn>
void Resolve(HMODULE library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(GetProcAddress(library, name));
  ++g_checks;
  if (fn) return;
  ++g_failures;
  Print("FAILED missing export ");
  Print(name);
  Print("\n");
}

bool ResolveExports(HMODULE library, Exports& x) {
#define NVX_RESOLVE(name) Resolve(library, #name, x.name)
  NVX_RESOLVE(CreateWebFileReader), NVX_RESOLVE(CreateWebFileReader2);
  NVX_RESOLVE(CreateWebFileWriter), NVX_RESOLVE(CreateWebFileWriter2);
  NVX_RESOLVE(CreateWebFileMultiPartWriter);
  NVX_RESOLVE(WebFileIsExist), NVX_RESOLVE(DeleteWebFile), NVX_RESOLVE(ListWebFiles);
  NVX_RESOLVE(CreateOssName), NVX_RESOLVE(ParseOssName);
  NVX_RESOLVE(CreateCWebFileReader), NVX_RESOLVE(CreateCWebFileWriter);
  NVX_RESOLVE(CreateCWebFileWriter2), NVX_RESOLVE(CreateCWebFileMultiPartWriter);
#undef NVX_RESOLVE
  // The counted-string helpers are the system's on Windows.
  const char* const systemNames[] = {"SysAllocString", "SysAllocStringLen", "SysFreeString",
                                     "SysStringLen"};
  for (const char* systemName : systemNames)
    ExpectTrue(systemName, GetProcAddress(library, systemName) == nullptr);
  return g_failures == 0;
}

// Calls the first slot of `object` directly, as `delete` does, and returns
// what it returns. Microsoft's deleting destructor takes the flags after
// `this` and returns `this`; bit 0 frees the object.
template <typename Interface>
void* CallDeletingDestructor(Interface* object, unsigned int flags) {
  using Slot = void*(*)(Interface*, unsigned int);
  Slot first = (*reinterpret_cast<Slot* const*>(object))[0];
  return first(object, flags);
}

// --- Storage names --------------------------------------------------------------

void CheckStorageNames(const Exports& x) {
  const int64_t before = g_liveStrings;
  {
    OssNameInfo info;
    info.ossType = L"AliOss";
    info.url = L"http://h";
    info.endpoint = 5;
    info.securityToken = L"T";
    info.timeout = -1;
    info.keyId = L"K";
    info.secretKey = L"S";
    info.bucketName = L"b";
    info.fileName = L"d/f.mp4";
    BSTR name = nullptr;
    // The record goes by value: this compiler copies it and leaves the
    // copy's seven strings to the callee.
    Expect("CreateOssName result", x.CreateOssName(info, &name), 1);
    const wchar_t* expected =
        L"oss://extension/osstype=AliOss&url=http://h&endpoint=5&securitytoken=T&timeout=-1"
        L"&keyid=K&secretkey=S&bucketname=b&filename=d/f.mp4";
    ExpectTrue("CreateOssName text", SameText(name, expected));
    Expect("CreateOssName name length", SysStringLen(name), static_cast<int64_t>(Length(expected)));
    SysFreeString(name);
  }
  Expect("live strings after CreateOssName", g_liveStrings, before);

  {
    OssNameInfo info;
    Expect("ParseOssName result",
           x.ParseOssName(SysAllocString(L"oss://K:S@host.example:8443/b/d/f.mp4?sdk=amazon&type=https"),
                          &info),
           1);
    Expect("ParseOssName encodeType", info.encodeType, 2);
    ExpectTrue("ParseOssName ossType", SameText(info.ossType.c_str(), L"Amazon"));
    ExpectTrue("ParseOssName keyId", SameText(info.keyId.c_str(), L"K"));
    ExpectTrue("ParseOssName secretKey", SameText(info.secretKey.c_str(), L"S"));
    ExpectTrue("ParseOssName bucketName", SameText(info.bucketName.c_str(), L"b"));
    ExpectTrue("ParseOssName fileName", SameText(info.fileName.c_str(), L"d/f.mp4"));
    ExpectTrue("ParseOssName url", SameText(info.url.c_str(), L"https://host.example:8443"));
    Expect("ParseOssName of a name without '@'",
           x.ParseOssName(SysAllocString(L"oss://host/b/o"), &info), -30);
  }
  Expect("live strings after ParseOssName", g_liveStrings, before);
}

// --- Objects on the nginx server -------------------------------------------------

constexpr int32_t kContentLength = 1000;
uint8_t g_content[kContentLength];
uint8_t g_buffer[kContentLength];

void FillContent(uint8_t seed) {
  for (int32_t i = 0; i < kContentLength; ++i) g_content[i] = static_cast<uint8_t>(i * 7 + seed);
}

bool MatchesContent(int32_t offset, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (g_buffer[i] != g_content[offset + i]) return false;
  return true;
}

constexpr int kWriters = 5;
Text g_urls[kWriters];

// A fresh object's URL for each writer of this run.
void MakeObjectUrls(const wchar_t* base) {
  for (int i = 0; i < kWriters; ++i) {
    g_urls[i].Clear();
    g_urls[i].Add(base).Add(L"/msvc-host-").Add(GetCurrentProcessId()).Add(L"-");
    g_urls[i].Add(GetTickCount()).Add(L"-").Add(static_cast<uint64_t>(i)).Add(L".bin");
  }
}

// Every slot of the writer family, in normal mode. Deleting the writer
// (without Close) must close it, which is when the object is sent.
void CheckWriterSlots(CWebFileWriter* writer, const Text& url, bool multipartSlots,
                      bool writer2Slots) {
  Expect("writer Open(\"PublicWebFile\")", writer->Open(SysAllocString(L"PublicWebFile")), 1);
  Expect("writer GetFileSize before open", writer->GetFileSize(), -1);
  Expect("writer Open", writer->Open(url.Bstr()), 1);
  Expect("writer Write", writer->Write(g_content, 600) > 0, 1);
  Expect("writer Write, null buffer", writer->Write(nullptr, 5), -1);
  Expect("writer Write", writer->Write(g_content + 600, kContentLength - 600) > 0, 1);
  Expect("writer GetFileSize", writer->GetFileSize(), kContentLength);
  Expect("writer Seek to the end", writer->Seek(0, 2), kContentLength);
  Expect("writer Read refused", writer->Read(g_buffer, 4) <= 0, 1);
  if (multipartSlots) {
    auto* multipart = static_cast<CWebFileMultiPartWriter*>(writer);
    Expect("writer WritePart in normal mode", multipart->WritePart(g_content, 4, 0), -2);
    Expect("writer SetNextContinueWrite in normal mode", multipart->SetNextContinueWrite(), -2);
  }
  if (writer2Slots) {
    auto* writer2 = static_cast<CWebFileWriter2*>(writer);
    Expect("writer AddOptionPair without a value", writer2->AddOptionPair("Cache-Control", nullptr), 1);
    Expect("writer SetOption", writer2->SetOption(256, 0, 0), 1);
  }
}

void CheckLegacyWriterSlots(NVX_CWebFileWriter* writer, const Text& url, bool multipartSlots,
                            bool writer2Slots) {
  Expect("legacy writer GetFileSize before open", writer->GetFileSize(), -1);
  Expect("legacy writer Open", writer->Open(url.Bstr()), 1);
  Expect("legacy writer Write", writer->Write(g_content, kContentLength) > 0, 1);
  Expect("legacy writer Write, null buffer", writer->Write(nullptr, 5), -1);
  Expect("legacy writer GetFileSize", writer->GetFileSize(), kContentLength);
  Expect("legacy writer Seek to the end", writer->Seek(0, 2), kContentLength);
  if (multipartSlots) {
    auto* multipart = static_cast<NVX_CWebFileMultiPartWriter*>(writer);
    Expect("legacy writer WritePart in normal mode", multipart->WritePart(g_content, 4, 0), -2);
    Expect("legacy writer SetNextContinueWrite in normal mode", multipart->SetNextContinueWrite(),
           -2);
  }
  if (writer2Slots) {
    auto* writer2 = static_cast<NVX_CWebFileWriter2*>(writer);
    Expect("legacy writer AddOptionPair without a value",
           writer2->AddOptionPair("Cache-Control", nullptr), 1);
    Expect("legacy writer SetOption", writer2->SetOption(256, 0, 0), 1);
  }
}

// Every slot of the reader family over an object holding g_content.
void CheckReaderSlots(nvxWebFileReader* reader, const Text& url, bool reader2Slots) {
  Expect("reader GetPosition when new", reader->GetPosition(), 0);
  Expect("reader Read with a negative count", reader->Read(g_buffer, -1), -5);
  Expect("reader Open", reader->Open(url.Bstr()), 1);
  Expect("reader GetFileSize", reader->GetFileSize(0), kContentLength);
  Expect("reader Seek", reader->Seek(100, 0), 1);
  Expect("reader GetPosition", reader->GetPosition(), 100);
  Expect("reader Read", reader->Read(g_buffer, 16), 16);
  ExpectTrue("reader Read bytes", MatchesContent(100, 16));
  Expect("reader GetPosition after Read", reader->GetPosition(), 116);
  if (reader2Slots) {
    auto* reader2 = static_cast<nvxWebFileReader2*>(reader);
    Expect("reader SetReadBlockSize", reader2->SetReadBlockSize(256), 1);
    Expect("reader SetOption", reader2->SetOption(0, 0, 0), 1);
  }
  Expect("reader Seek from the end", reader->Seek(-10, 2), 1);
  Expect("reader Read at the end", reader->Read(g_buffer, 100), 10);
  ExpectTrue("reader Read bytes at the end", MatchesContent(kContentLength - 10, 10));
  Expect("reader Read past the end", reader->Read(g_buffer, 100), 0);
  Expect("reader Close", reader->Close(), 1);
}

void CheckLegacyReaderSlots(NVX_CWebFileReader* reader, const Text& url) {
  Expect("legacy reader Open", reader->Open(url.Bstr()), 1);
  Expect("legacy reader GetFileSize", reader->GetFileSize(), kContentLength);
  Expect("legacy reader Seek", reader->Seek(200, 0), 200);
  Expect("legacy reader Read", reader->Read(g_buffer, 50), 50);
  ExpectTrue("legacy reader Read bytes", MatchesContent(200, 50));
  Expect("legacy reader Read with a negative count", reader->Read(g_buffer, -1), -5);
  Expect("legacy reader Close", reader->Close(), 1);
}

// Writes one object through every writer factory, reads each back through
// every reader factory, then deletes it.
void CheckObjects(const Exports& x, const wchar_t* davUrl) {
  const int64_t before = g_liveStrings;
  MakeObjectUrls(davUrl);
  const Text* urls = g_urls;
  FillContent(11);

  {
    CWebFileWriter* writer = x.CreateWebFileWriter();
    CheckWriterSlots(writer, urls[0], true, true);
    delete writer;  // the first slot: closes, which sends the object
  }
  {
    CWebFileWriter2* writer = x.CreateWebFileWriter2();
    CheckWriterSlots(writer, urls[1], true, true);
    Expect("writer deleting destructor returns the object",
           CallDeletingDestructor(writer, 1) == static_cast<void*>(writer), 1);
  }
  {
    CWebFileMultiPartWriter* writer = x.CreateWebFileMultiPartWriter();
    CheckWriterSlots(writer, urls[2], true, false);
    delete writer;
  }
  {
    NVX_CWebFileWriter* writer = x.CreateCWebFileWriter();
    CheckLegacyWriterSlots(writer, urls[3], false, false);
    delete writer;
  }
  {
    NVX_CWebFileWriter2* writer = x.CreateCWebFileWriter2();
    CheckLegacyWriterSlots(writer, urls[4], true, true);
    Expect("legacy writer deleting destructor returns the object",
           CallDeletingDestructor(writer, 1) == static_cast<void*>(writer), 1);
  }
  {
    NVX_CWebFileMultiPartWriter* writer = x.CreateCWebFileMultiPartWriter();
    Expect("legacy multipart writer Close with nothing open", writer->Close(), 1);
    delete writer;
  }

  for (int i = 0; i < kWriters; ++i) {
    Expect("WebFileIsExist after the writer was deleted", x.WebFileIsExist(urls[i].Bstr()), 1);
    {
      nvxWebFileReader* reader = x.CreateWebFileReader();
      CheckReaderSlots(reader, urls[i], false);
      delete reader;
    }
    {
      nvxWebFileReader2* reader = x.CreateWebFileReader2();
      CheckReaderSlots(reader, urls[i], true);
      Expect("reader deleting destructor returns the object",
             CallDeletingDestructor(reader, 1) == static_cast<void*>(reader), 1);
    }
    {
      NVX_CWebFileReader* reader = x.CreateCWebFileReader();
      CheckLegacyReaderSlots(reader, urls[i]);
      delete reader;
    }
    Expect("DeleteWebFile", x.DeleteWebFile(urls[i].Bstr()), 1);
    Expect("WebFileIsExist after DeleteWebFile", x.WebFileIsExist(urls[i].Bstr()), 0);
  }
  // A web server cannot list: the call comes back with its code, having
  // released the name and called back nothing.
  int32_t listed = 0;
  Expect("ListWebFiles of a web name", x.ListWebFiles(urls[0].Bstr(), 0, 0, CountEntry, &listed), -61);
  Expect("ListWebFiles entries of a web name", listed, 0);
  Expect("live strings after the objects", g_liveStrings, before);
}

}  // namespace

extern "C" int HostMain() {
  HMODULE library = LoadLibraryW(L"NVX_WebFileReader.dll");
  if (!library) {
    Print("FAILED cannot load NVX_WebFileReader.dll\n");
    ExitProcess(2);
  }
  Exports exports{};
  if (!ResolveExports(library, exports)) ExitProcess(1);
  ExpectTrue("the library's counted strings come from oleaut32", CountStrings(library));

  CheckStorageNames(exports);

  static wchar_t davUrl[512];
  const DWORD length = GetEnvironmentVariableW(L"NVX_TEST_NGINX_DAV_URL", davUrl, 512);
  if (length == 0 || length >= 512) {
    Print("FAILED NVX_TEST_NGINX_DAV_URL is not set\n");
    ExitProcess(2);
  }
  CheckObjects(exports, davUrl);

  PrintNumber(g_checks - g_failures);
  Print(" of ");
  PrintNumber(g_checks);
  Print(" checks passed\n");
  ExitProcess(g_failures == 0 ? 0 : 1);
}
