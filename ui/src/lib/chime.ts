// The two-tone notice played when the transfer queue runs empty (and as a preview of that setting).
// Without audio support nothing plays.

type AudioContextClass = typeof AudioContext

export function playChime(): void {
  try {
    const Context: AudioContextClass | undefined =
      (globalThis as { AudioContext?: AudioContextClass }).AudioContext ??
      (globalThis as { webkitAudioContext?: AudioContextClass }).webkitAudioContext
    if (!Context) return
    const context = new Context()
    const tone = (frequency: number, start: number, gain: number, end: number) => {
      const oscillator = context.createOscillator()
      const volume = context.createGain()
      oscillator.type = 'sine'
      oscillator.frequency.value = frequency
      const t0 = context.currentTime + start
      volume.gain.setValueAtTime(gain, t0)
      volume.gain.exponentialRampToValueAtTime(0.001, context.currentTime + end)
      oscillator.connect(volume)
      volume.connect(context.destination)
      oscillator.start(t0)
      oscillator.stop(context.currentTime + end)
      return oscillator
    }
    tone(659.25, 0, 0.18, 0.25)
    const last = tone(987.77, 0.12, 0.22, 0.45)
    last.onended = () => {
      context.close().catch(() => {})
    }
  } catch (error) {
    console.warn('Notification audio chime failed:', error)
  }
}
