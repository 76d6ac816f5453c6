// The page runs on macOS when the browser says so (user agent or platform contains "mac");
// everywhere else it is the Linux program.
export function isMacPlatform(): boolean {
  const nav = typeof navigator !== 'undefined' ? navigator : undefined
  const text = `${nav?.userAgent ?? ''} ${nav?.platform ?? ''}`
  return /mac/i.test(text)
}
