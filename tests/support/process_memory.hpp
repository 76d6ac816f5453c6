#pragma once
// The test process's own memory figures, for tests that bound what a flood may cost.

namespace ostrel::testing {

// Under AddressSanitizer freed memory stays in its quarantine, so peak figures tell nothing.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The process's peak resident memory since start or the last reset, in KiB.
long peak_rss_kib();
void reset_peak_rss();

}  // namespace ostrel::testing
