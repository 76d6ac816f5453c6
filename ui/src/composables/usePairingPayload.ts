// What the pairing code carries: the frame's payload, hidden while typed port changes are
// not saved yet (the code would point phones at a port that is about to change).
import { computed } from 'vue'
import { useFrameStore } from '../stores/frame'
import { useNetworkStore } from '../stores/network'

export function usePairingPayload() {
  const frame = useFrameStore()
  const network = useNetworkStore()
  return computed(() => (network.draftPending ? '' : frame.pairingPayload))
}
