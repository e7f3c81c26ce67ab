// lifecycle_host: a host program that lives a whole lifetime with the
// library - built against the public header and the shared library only,
// on Linux and for Windows - and ends in one of the ways real hosts end.
// lifecycle_test.py runs it, bounds its time and then looks at the S3
// gateway (incomplete uploads, the objects' bytes).
//
//   lifecycle_host CASE PREFIX
//
// The store comes from NVX_TEST_S3_URL, _KEY_ID, _SECRET and _BUCKET; every
// object it writes lies under PREFIX and holds Pattern(key, size) bytes, so
// the driver can tell a whole object from one of mixed bytes. Cases:
//
//   exit-open          returns from main with a stream writer (one part on
//                      its way), a multipart writer (one part stored) and a
//                      reader open.
//   static-destructor  uploads "early.bin" in main; a static object's
//                      destructor then writes "late.bin" while the process
//                      exits.
//   static-pool        a static pool's worker closes a stream of several
//                      parts; main returns meanwhile and the pool joins the
//                      worker in its destructor, at exit.
//   signal-close       (Linux) a thread that waits for SIGTERM ends the
//                      process with exit(143) while main closes a stream;
//                      the driver sends the signal once "closing" is
//                      printed.
//
// Each prints one line per library call result, so a failure shows where.

#include <NVX_WebFileReader.h>

#include "host_support.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>
#endif

namespace {

std::string g_case;
std::string g_prefix;

using lifecycle::Pattern;

BSTR NameOf(const std::string& key) {
  return SysAllocString(lifecycle::StorageName<OLECHAR>(g_prefix + key).data());
}

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

// Writes Pattern(key, size) as a stream, in 1 MiB writes; the writer stays
// open. False when a call failed.
bool StreamInto(CWebFileWriter2* writer, const std::string& key, size_t size) {
  const int32_t opened = writer->Open(NameOf(key));
  Say("%s: open %d", key.c_str(), opened);
  if (opened <= 0) return false;
  const std::string bytes = Pattern(key, size);
  for (size_t at = 0; at < size; at += 1 << 20) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(1 << 20, size - at));
    const int32_t wrote = writer->Write(bytes.data() + at, chunk);
    if (wrote <= 0) {
      Say("%s: write %d at %llu", key.c_str(), wrote, static_cast<unsigned long long>(at));
      return false;
    }
  }
  return true;
}

int Upload(const std::string& key, size_t size) {
  CWebFileWriter2* writer = CreateWebFileWriter2();
  const bool written = StreamInto(writer, key, size);
  const int32_t closed = writer->Close();
  Say("%s: close %d", key.c_str(), closed);
  delete writer;
  return written && closed > 0 ? 0 : 1;
}

// --- exit-open -----------------------------------------------------------------

int ExitWithFilesOpen() {
  if (Upload("read.bin", 300000) != 0) return 1;
  nvxWebFileReader2* reader = CreateWebFileReader2();
  Say("read.bin: open %d", reader->Open(NameOf("read.bin")));
  std::vector<char> buffer(100000);
  Say("read.bin: read %d", reader->Read(buffer.data(), static_cast<int32_t>(buffer.size())));

  // 6 MiB: the first 5 MiB block goes out as part 1 of an upload.
  CWebFileWriter2* stream = CreateWebFileWriter2();
  if (!StreamInto(stream, "stream.bin", 6 << 20)) return 1;
  CWebFileWriter2* parts = CreateWebFileWriter2();
  uint64_t continueValue = 0;
  const int32_t opened = parts->OpenMultiPart(NameOf("parts.bin"), &continueValue);
  Say("parts.bin: open %d", opened);
  const std::string part = Pattern("parts.bin", 5 << 20);
  Say("parts.bin: part %d", parts->WritePart(part.data(), static_cast<uint32_t>(part.size()), 0));
  Say("returning with two writers and a reader open");
  return 0;  // none of them is closed or deleted
}

// --- static-destructor -----------------------------------------------------------

// Constructed before main, so its destructor runs after everything the
// library set up during main has begun to end.
struct WritesAtExit {
  ~WritesAtExit() {
    if (g_case != "static-destructor") return;
    Say("static destructor: writing at exit");
    CWebFileWriter2* writer = CreateWebFileWriter2();
    const std::string bytes = Pattern("late.bin", 1000);
    const int32_t opened = writer->Open(NameOf("late.bin"));
    const int32_t wrote = opened > 0 ? writer->Write(bytes.data(), 1000) : 0;
    const int32_t closed = writer->Close();
    Say("late.bin: open %d write %d close %d", opened, wrote, closed);
    delete writer;
  }
} g_writesAtExit;

// --- static-pool -------------------------------------------------------------------

// A pool of one worker, joined when the pool goes (at exit, for this static).
class Pool {
 public:
  ~Pool() {
    if (worker_.joinable()) {
      Say("pool: joining the worker");
      worker_.join();
      Say("pool: joined");
    }
  }
  void Run(void (*task)()) { worker_ = std::thread(task); }

 private:
  std::thread worker_;
} g_pool;

std::mutex g_closingMutex;
std::condition_variable g_closingStarts;
bool g_closing = false;

void CloseAStreamInThePool() {
  CWebFileWriter2* writer = CreateWebFileWriter2();
  // Four 5 MiB parts go out while writing; Close sends the fifth and the
  // completion.
  const bool written = StreamInto(writer, "pooled.bin", 24 << 20);
  {
    std::lock_guard<std::mutex> lock(g_closingMutex);
    g_closing = true;
  }
  g_closingStarts.notify_all();
  const int32_t closed = writer->Close();
  Say("pooled.bin: written %d close %d", written ? 1 : 0, closed);
  delete writer;
}

int ReturnWhileThePoolCloses() {
  g_pool.Run(CloseAStreamInThePool);
  std::unique_lock<std::mutex> lock(g_closingMutex);
  g_closingStarts.wait(lock, [] { return g_closing; });
  Say("returning while the worker closes");
  return 0;
}

// --- signal-close --------------------------------------------------------------------

#if !defined(_WIN32)
std::atomic<bool> g_ending{false};

// SIGTERM is blocked in every thread; this one takes it and ends the
// process the way a host's signal thread does.
void EndOnTerm() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  int signalNumber = 0;
  if (sigwait(&set, &signalNumber) != 0) return;
  g_ending = true;
  Say("signal %d: exiting", signalNumber);
  std::exit(143);
}

int EndBySignalDuringClose() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(EndOnTerm).detach();
  CWebFileWriter2* writer = CreateWebFileWriter2();
  if (!StreamInto(writer, "signalled.bin", 24 << 20)) return 1;
  Say("closing");
  const int32_t closed = writer->Close();
  if (g_ending) {
    // The exit on the signal thread gave this Close up; going on would run
    // this thread's code beside the end of the process.
    Say("signalled.bin: close %d while the process ends", closed);
    for (;;) pause();
  }
  Say("signalled.bin: close %d", closed);
  delete writer;
  return closed > 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lifecycle_host CASE PREFIX\n");
    return 64;
  }
  g_case = argv[1];
  g_prefix = argv[2];
  if (g_case == "exit-open") return ExitWithFilesOpen();
  if (g_case == "static-destructor") {
    // Open, write and close in main first: the library is set up.
    return Upload("early.bin", 6 << 20);
  }
  if (g_case == "static-pool") return ReturnWhileThePoolCloses();
#if !defined(_WIN32)
  if (g_case == "signal-close") return EndBySignalDuringClose();
#endif
  std::fprintf(stderr, "lifecycle_host: unknown case %s\n", g_case.c_str());
  return 64;
}
