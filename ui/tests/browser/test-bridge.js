// Stands in for the desktop shell: records every command and shell call, answers with
// canned values, and lets a test emit core events. Installed before the page loads.
;(() => {
  const calls = []
  const listeners = {}
  const answers = {
    get_server_info: {
      ip: '192.168.1.5', port: 8089, configuredWsPort: 8089, runningWsPort: 8089, webEnabled: false,
      webPort: 8090, wsReady: true, wsBindError: null, webReady: false, webBindError: null,
    },
    get_server_config: { wsPort: 8089, webEnabled: false, webPort: 8090 },
    get_active_connection_count: 1,
    get_clients: [{ conn: '192.168.1.20:50512', ip: '192.168.1.20', connectedAt: 1765000000000, name: 'Pixel 8', platform: 'android', standby: false }],
    get_input_permission_diagnostics: { trusted: true, recommendedAction: 'allow' },
    get_audio_outputs: [],
    pc_volume_supported: true,
  }
  const record = (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) })
  }
  const shellOp = (name, result) => (...args) => {
    record(name, args)
    return Promise.resolve(typeof result === 'function' ? result(...args) : result)
  }
  // Commands that fail, with the core's error text.
  const failures = {}
  window.__testBridge = {
    calls,
    answers,
    failures,
    saveDialogPath: '/tmp/ostrel-export.json',
    emit(event, payload) {
      for (const cb of listeners[event] ?? []) cb(payload)
    },
    listening(event) {
      return (listeners[event] ?? []).length
    },
  }
  window.__OSTREL_SHELL__ = {
    invoke(command, args) {
      record(command, args)
      if (command in failures) return Promise.reject(new Error(failures[command]))
      return Promise.resolve(command in answers ? JSON.parse(JSON.stringify(answers[command])) : null)
    },
    listen(event, cb) {
      ;(listeners[event] ??= []).push(cb)
      return () => {
        listeners[event] = listeners[event].filter((x) => x !== cb)
      }
    },
    app: { version: shellOp('app.version', '26.11.2622'), identifier: shellOp('app.identifier', 'com.nordwyn.ostrel.app') },
    window: {
      innerSize: shellOp('window.innerSize', { width: 1280, height: 768 }),
      scaleFactor: shellOp('window.scaleFactor', 1),
      currentMonitor: shellOp('window.currentMonitor', { width: 1920, height: 1080 }),
      setSize: shellOp('window.setSize', null),
      setMinSize: shellOp('window.setMinSize', null),
    },
    webview: { setZoom: shellOp('webview.setZoom', null) },
    autostart: { isEnabled: shellOp('autostart.isEnabled', false), enable: shellOp('autostart.enable', null), disable: shellOp('autostart.disable', null) },
    dialog: {
      open: shellOp('dialog.open', null),
      save: shellOp('dialog.save', () => window.__testBridge.saveDialogPath),
      ask: shellOp('dialog.ask', true),
    },
    updater: { check: shellOp('updater.check', null), downloadAndInstall: shellOp('updater.downloadAndInstall', null) },
    process: { restart: shellOp('process.restart', null), exit: shellOp('process.exit', null) },
  }
})()
