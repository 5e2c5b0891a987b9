import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ACK_BATCH, ACK_DELAY_MS, createAckBatcher } from './outputAcks'

describe('createAckBatcher', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('gathers small writes into one acknowledgement a moment after the first', () => {
    const sent: number[] = []
    const acks = createAckBatcher((units) => sent.push(units))
    acks.written(10)
    acks.written(0)
    acks.written(5)
    vi.advanceTimersByTime(ACK_DELAY_MS - 1)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(sent).toEqual([15])
    vi.advanceTimersByTime(ACK_DELAY_MS * 4)
    expect(sent).toEqual([15])
  })

  it('sends at once when a batch is full, and flush sends what is owed', () => {
    const sent: number[] = []
    const acks = createAckBatcher((units) => sent.push(units))
    acks.written(ACK_BATCH - 1)
    acks.written(2)
    expect(sent).toEqual([ACK_BATCH + 1])
    acks.written(7)
    acks.flush()
    acks.flush()
    expect(sent).toEqual([ACK_BATCH + 1, 7])
    vi.advanceTimersByTime(ACK_DELAY_MS)
    expect(sent).toEqual([ACK_BATCH + 1, 7])
  })
})
