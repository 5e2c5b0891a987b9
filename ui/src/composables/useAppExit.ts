// Ends the program (the window store's `exitApp`: "exit_app", or closing the window when the native
// side cannot be asked).
import { useWindowStore } from '../stores/window'

export function exitApp(): Promise<void> {
  return useWindowStore().exitApp()
}
