// lifecycle_loader: a host that loads the library at run time, uses it and
// unloads it, fifty times over, then exits (a plug-in host does this as its
// user opens and closes documents). Not linked with the library: it finds
// the exports by name (dlopen/dlsym, LoadLibrary/GetProcAddress).
//
//   lifecycle_loader LIBRARY PREFIX
//
// The first load uploads PREFIX "big.bin" (the hosts' pattern bytes); every
// load then opens it with a reader, reads it in small blocks until the
// storage service reads ahead, checks the bytes, deletes the reader while
// read-ahead windows are on their way, and unloads the library at once.
// lifecycle_test.py bounds its time.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <NVX_WebFileReader.h>

#include "host_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

constexpr int kLoads = 50;
constexpr size_t kObjectBytes = 12 << 20;
constexpr int32_t kBlock = 64 << 10;
// Sequential reads enough for the service to start its windows.
constexpr int kReads = 24;

#if defined(_WIN32)
using Library = HMODULE;
Library Load(const char* path) { return LoadLibraryA(path); }
void* Export(Library library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}
bool Unload(Library library) { return FreeLibrary(library) != 0; }
#else
using Library = void*;
Library Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* Export(Library library, const char* name) { return dlsym(library, name); }
bool Unload(Library library) { return dlclose(library) == 0; }
#endif

template <typename Function>
Function ExportOf(Library library, const char* name) {
  return reinterpret_cast<Function>(Export(library, name));
}

struct Exports {
  nvxWebFileReader2*(NVX_CALL* createReader)() = nullptr;
  CWebFileWriter2*(NVX_CALL* createWriter)() = nullptr;
  BSTR(NVX_CALL* allocString)(const OLECHAR*) = nullptr;

  bool Find(Library library) {
    createReader = ExportOf<decltype(createReader)>(library, "CreateWebFileReader2");
    createWriter = ExportOf<decltype(createWriter)>(library, "CreateWebFileWriter2");
#if defined(_WIN32)
    allocString = &SysAllocString;  // the system's: the library has none here
#else
    allocString = ExportOf<decltype(allocString)>(library, "SysAllocString");
#endif
    return createReader != nullptr && createWriter != nullptr && allocString != nullptr;
  }
  BSTR Name(const std::string& key) const {
    return allocString(lifecycle::StorageName<OLECHAR>(key).data());
  }
};

bool UploadObject(const Exports& exports, const std::string& key, const std::string& bytes) {
  CWebFileWriter2* writer = exports.createWriter();
  bool ok = writer->Open(exports.Name(key)) > 0 &&
            writer->Write(bytes.data(), static_cast<uint32_t>(bytes.size())) > 0;
  ok = writer->Close() > 0 && ok;
  delete writer;
  return ok;
}

// Reads the object's first kReads blocks and checks them; the reader is
// deleted with the service's windows still on their way.
bool ReadAhead(const Exports& exports, const std::string& key, const std::string& expected) {
  nvxWebFileReader2* reader = exports.createReader();
  bool ok = reader->Open(exports.Name(key)) > 0;
  reader->SetReadBlockSize(kBlock);
  std::vector<char> block(kBlock);
  for (int i = 0; ok && i < kReads; ++i) {
    ok = reader->Read(block.data(), kBlock) == kBlock &&
         std::memcmp(block.data(), expected.data() + static_cast<size_t>(i) * kBlock, kBlock) == 0;
  }
  delete reader;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lifecycle_loader LIBRARY PREFIX\n");
    return 64;
  }
  const std::string key = std::string(argv[2]) + "big.bin";
  const std::string expected = lifecycle::Pattern("big.bin", kObjectBytes);
  for (int load = 1; load <= kLoads; ++load) {
    Library library = Load(argv[1]);
    Exports exports;
    if (library == nullptr || !exports.Find(library)) {
      std::printf("load %d: the library or its exports could not be had\n", load);
      return 1;
    }
    if (load == 1 && !UploadObject(exports, key, expected)) {
      std::printf("load 1: the object could not be uploaded\n");
      return 1;
    }
    if (!ReadAhead(exports, key, expected)) {
      std::printf("load %d: the object could not be read back whole\n", load);
      return 1;
    }
    if (!Unload(library)) {
      std::printf("load %d: the library could not be unloaded\n", load);
      return 1;
    }
  }
  std::printf("%d loads, reads and unloads\n", kLoads);
  std::fflush(stdout);
  return 0;
}
