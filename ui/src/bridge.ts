// The page's only road to the companion: the object the desktop shell injects before the
// page loads. In a plain browser there is none; every command and event is then skipped.
import { PRODUCT } from './lib/product'

export interface Size {
  width: number
  height: number
}

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface UpdateInfo {
  version: string
  currentVersion: string
  date?: string
  body?: string
}

export type UpdaterEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown }

/** What the shell provides on `window.__OSTREL_SHELL__`. Sizes are logical pixels. */
export interface ShellBridge {
  /** Calls one of the core's named commands with camelCase arguments. Rejects with the error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  /** Subscribes to an application event; the callback receives the payload itself. */
  listen(event: string, callback: (payload: unknown) => void): (() => void) | Promise<() => void>
  app: { version(): Promise<string>; identifier(): Promise<string> }
  window: {
    innerSize(): Promise<Size>
    scaleFactor(): Promise<number>
    currentMonitor(): Promise<Size | null>
    setSize(width: number, height: number): Promise<void>
    setMinSize(width: number, height: number): Promise<void>
  }
  webview: { setZoom(scale: number): Promise<void> }
  autostart: { isEnabled(): Promise<boolean>; enable(): Promise<void>; disable(): Promise<void> }
  dialog: {
    open(options: { title?: string; multiple?: false; filters?: DialogFilter[] }): Promise<string | null>
    save(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null>
    ask(message: string, options?: { title?: string; kind?: 'info' | 'warning' | 'error' }): Promise<boolean>
  }
  updater: {
    check(): Promise<UpdateInfo | null>
    downloadAndInstall(onEvent: (e: UpdaterEvent) => void): Promise<void>
  }
  process: { restart(): Promise<void>; exit(code?: number): Promise<void> }
}

declare global {
  interface Window {
    __OSTREL_SHELL__?: ShellBridge
  }
}

export function bridge(): ShellBridge | undefined {
  return typeof window !== 'undefined' ? window.__OSTREL_SHELL__ : undefined
}

export function inShell(): boolean {
  return !!bridge()
}

/** Calls a command; outside the shell the call is skipped and resolves to undefined. */
export async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T | undefined> {
  const b = bridge()
  if (!b) return undefined
  return (await b.invoke(command, args ?? {})) as T
}

/** Subscribes to an event; the returned function unsubscribes (also for a late subscription). */
export function listen<T = unknown>(event: string, cb: (payload: T) => void): () => void {
  const b = bridge()
  if (!b) return () => {}
  let stopped = false
  let unlisten: (() => void) | undefined
  const r = b.listen(event, (p) => cb(p as T))
  if (typeof r === 'function') unlisten = r
  else
    void Promise.resolve(r)
      .then((fn) => {
        if (stopped) fn()
        else unlisten = fn
      })
      .catch((e) => console.error(`listen ${event} failed:`, e))
  return () => {
    stopped = true
    unlisten?.()
  }
}

/** A yes/no question: the shell's dialog, or the browser's own outside it. */
export async function ask(message: string, kind: 'info' | 'warning' | 'error' = 'warning'): Promise<boolean> {
  const b = bridge()
  if (b) return b.dialog.ask(message, { title: PRODUCT.name, kind })
  return typeof window !== 'undefined' && typeof window.confirm === 'function' ? window.confirm(message) : true
}
