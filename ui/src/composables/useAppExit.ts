// Ends the program: "exit_app", and closing the window when the native side cannot be asked.
import { getCurrentWindow, invoke } from '../bridge'

export async function exitApp(): Promise<void> {
  try {
    await invoke('exit_app')
  } catch (error) {
    console.warn('invoke exit_app error, trying window close fallback:', error)
    try {
      const win = getCurrentWindow()
      if (win) await win.close()
      else window.close()
    } catch (closeError) {
      console.error('Window close fallback failed:', closeError)
    }
  }
}
