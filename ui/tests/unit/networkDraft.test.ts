import { describe, expect, it } from 'vitest'
import { checkDraft, hasPendingChanges } from '../../src/lib/networkDraft'

const tr = (key: string, v?: Record<string, unknown>) => (v ? `${key} ${JSON.stringify(v)}` : key)
const saved = { wsPort: 8089, webEnabled: false, webPort: 8090 }

describe('network draft', () => {
  it.each([
    [{ wsPort: '8089 ', webPort: '8090', webEnabled: false }, null],
    [{ wsPort: '80', webPort: '8090', webEnabled: false }, 'serverConfig.portOutOfRange {"label":"serverConfig.wsPortLabel"}'],
    [{ wsPort: '80a', webPort: '8090', webEnabled: false }, 'serverConfig.portMustBeInt {"label":"serverConfig.wsPortLabel"}'],
    [{ wsPort: '8089', webPort: '70000', webEnabled: false }, 'serverConfig.portOutOfRange {"label":"serverConfig.webPortLabel"}'],
    [{ wsPort: 'x', webPort: 'y', webEnabled: false }, 'serverConfig.portMustBeInt {"label":"serverConfig.wsPortLabel"}'],
    [{ wsPort: '9000', webPort: '9000', webEnabled: true }, 'serverConfig.portsMustDiffer'],
    [{ wsPort: '9000', webPort: '9000', webEnabled: false }, null],
  ])('%j → %s', (draft, want) => {
    expect(checkDraft(draft, tr)).toBe(want)
  })

  it.each([
    [{ wsPort: '8089 ', webPort: '8090', webEnabled: false }, 8089, false],
    [{ wsPort: '9000', webPort: '8090', webEnabled: false }, 8089, true],
    [{ wsPort: '8089', webPort: '8090', webEnabled: true }, 8089, true],
    [{ wsPort: '8089', webPort: '8091', webEnabled: false }, 8089, true],
    // While the listener is down every draft is a change.
    [{ wsPort: '8089', webPort: '8090', webEnabled: false }, null, true],
  ])('%j with %s running is pending: %s', (draft, running, want) => {
    expect(hasPendingChanges(draft, saved, running)).toBe(want)
  })
})
