// host_programs.h - what the platform says about the programs that load
// the library. Apart from platform.h so that only the export boundary
// (frame/host_boundary.h) depends on it; posix/system.cc and
// windows/system.cc implement it.

#ifndef NVX_PLATFORM_HOST_PROGRAMS_H_
#define NVX_PLATFORM_HOST_PROGRAMS_H_

namespace nvx::platform {

// Whether a host program can catch an exception that leaves the library.
// Here hosts are built with the library's own C++ ABI and runtime, so they
// can. On Windows no: a DLL's host may be built by another compiler, whose
// runtime cannot catch the library's exceptions, and one would end it.
bool HostsCatchLibraryExceptions();

}  // namespace nvx::platform

#endif  // NVX_PLATFORM_HOST_PROGRAMS_H_
