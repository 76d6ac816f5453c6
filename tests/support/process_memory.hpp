#pragma once
// Memory figures of a process from /proc, for tests that bound what a flood may cost and
// for the benches that report it.

#include <sys/types.h>

#include <string_view>

namespace ostrel::testing {

// Under AddressSanitizer freed memory stays in its quarantine, and ThreadSanitizer's allocator
// keeps its own pages and shadow memory: memory figures tell nothing under either.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerHeap = true;
#else
inline constexpr bool kSanitizerHeap = false;
#endif
#else
inline constexpr bool kSanitizerHeap = false;
#endif

// A KiB field of /proc/PID/status (`field` with its colon, e.g. "VmRSS:"); -1 when the
// process or the field is not there.
long status_kib(pid_t pid, std::string_view field);

// Resident memory of `pid` (not its children), in KiB; -1 when the process is gone.
long rss_kib(pid_t pid);
// This process's resident memory, in KiB.
long rss_kib();
// Resident memory of `pid` (not its children), in MiB; 0 when the process is gone.
double rss_mib(pid_t pid);

// The process's peak resident memory since start or the last reset, in KiB.
long peak_rss_kib();
void reset_peak_rss();
// Starts the peak of `pid` (VmHWM) afresh from its resident memory now.
void reset_peak_rss(pid_t pid);

}  // namespace ostrel::testing
