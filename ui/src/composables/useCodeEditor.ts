// The code-editor widget of the built-in editor: a CodeMirror view built from exchangeable parts
// (Vim bindings, language, look, read-only flag) around a fixed base set, with the editor's own keys,
// the Vim Ex commands and the counters the status bar shows.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete'
import { defaultKeymap, history, historyKeymap, indentLess, indentMore, indentSelection, insertTab, redoDepth, undoDepth } from '@codemirror/commands'
import { bracketMatching, foldGutter, foldKeymap, indentOnInput, syntaxHighlighting, defaultHighlightStyle } from '@codemirror/language'
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search'
import { Compartment, EditorState, Prec, type Extension } from '@codemirror/state'
import {
  crosshairCursor,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
} from '@codemirror/view'
import { getCM, vim, Vim } from '@replit/codemirror-vim'
import { shallowRef, ref } from 'vue'
import { findLanguage, PLAIN_TEXT, VIM_EX_COMMANDS, vimExAction, type EditorAction } from '../lib/editorCommands'

export interface CodeEditorHooks {
  vimEnabled(): boolean
  look(): Extension
  onAction(action: EditorAction): void
  onDocChanged(text: string): void
}

const baseSet: Extension = [
  lineNumbers(),
  highlightActiveLineGutter(),
  highlightSpecialChars(),
  history(),
  foldGutter(),
  drawSelection(),
  dropCursor(),
  EditorState.allowMultipleSelections.of(true),
  indentOnInput(),
  syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
  bracketMatching(),
  closeBrackets(),
  autocompletion(),
  rectangularSelection(),
  crosshairCursor(),
  highlightActiveLine(),
  highlightSelectionMatches(),
  keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...completionKeymap]),
]

// The Ex commands are global to the Vim bindings; each runs the hooks of the editor it was typed in.
const hooksOfView = new WeakMap<EditorView, CodeEditorHooks>()

export function registerVimCommands() {
  try {
    for (const { name, prefix, action } of VIM_EX_COMMANDS) {
      Vim.defineEx(name, prefix, (cm: { cm6?: EditorView }, params: { argString?: string }) => {
        const view = cm.cm6
        const hooks = view ? hooksOfView.get(view) : undefined
        hooks?.onAction(vimExAction(action, params?.argString))
      })
    }
  } catch (error) {
    console.warn('Failed to register Vim Ex commands:', error)
  }
}

type VimState = { insertMode?: boolean; visualMode?: boolean }

function vimStateOf(view: EditorView): VimState | undefined {
  return (getCM(view) as unknown as { state?: { vim?: VimState } } | null)?.state?.vim
}

export function useCodeEditor(hooks: CodeEditorHooks) {
  const view = shallowRef<EditorView | null>(null)
  const vimMode = ref('OFF')
  const languageName = ref(PLAIN_TEXT)
  const cursor = ref({ line: 1, column: 1 })
  const counts = ref({ lines: 0, chars: 0 })

  const vimPart = new Compartment()
  const languagePart = new Compartment()
  const lookPart = new Compartment()
  const readOnlyPart = new Compartment()
  let languageRequest = 0

  function inVimInsert(): boolean {
    return !!(view.value && vimStateOf(view.value)?.insertMode)
  }

  function vimEscape() {
    const v = view.value
    if (!v) return
    const cm = getCM(v)
    if (cm) Vim.handleKey(cm as never, '<Esc>', 'user')
    v.focus()
    const state = vimStateOf(v)
    vimMode.value = state?.insertMode ? 'INSERT' : state?.visualMode ? 'VISUAL' : 'NORMAL'
  }

  const tabAllowed = () => !hooks.vimEnabled() || inVimInsert()
  const editorKeys = Prec.highest(
    keymap.of([
      { key: 'Escape', run: () => (hooks.vimEnabled() ? (vimEscape(), true) : false) },
      { key: 'Ctrl-[', run: () => (hooks.vimEnabled() ? (vimEscape(), true) : false) },
      {
        key: 'Tab',
        run: (v) => {
          if (!tabAllowed()) return false
          return v.state.selection.ranges.some((r) => !r.empty) ? indentMore(v) : insertTab(v)
        },
        shift: (v) => (tabAllowed() ? indentLess(v) : false),
      },
      { key: 'Mod-s', preventDefault: true, run: () => (hooks.onAction('save'), true) },
      { key: 'Mod-w', preventDefault: true, run: () => (hooks.onAction('closeRequest'), true) },
    ]),
  )

  function updateCounts(state: EditorState) {
    counts.value = { lines: state.doc.lines, chars: state.doc.length }
  }

  function updateCursor(state: EditorState) {
    const head = state.selection.main.head
    const line = state.doc.lineAt(head)
    cursor.value = { line: line.number, column: head - line.from + 1 }
  }

  const listener = EditorView.updateListener.of((update) => {
    if (update.docChanged) {
      hooks.onDocChanged(update.state.doc.toString())
      updateCounts(update.state)
    }
    if (update.docChanged || update.selectionSet) updateCursor(update.state)
  })

  function attachVimListener() {
    const v = view.value
    if (!v || !hooks.vimEnabled()) return
    const cm = getCM(v) as unknown as { on(event: string, fn: (e: { mode: string }) => void): void } | null
    cm?.on('vim-mode-change', (e) => (vimMode.value = String(e.mode).toUpperCase()))
  }

  async function chooseLanguage(fileName: string) {
    const request = ++languageRequest
    if (!fileName) return
    const description = findLanguage(fileName)
    languageName.value = description?.name ?? PLAIN_TEXT
    if (!description) {
      view.value?.dispatch({ effects: languagePart.reconfigure([]) })
      return
    }
    try {
      const support = await description.load()
      if (request !== languageRequest) return
      view.value?.dispatch({ effects: languagePart.reconfigure(support) })
    } catch (error) {
      console.warn('Failed to load language grammar:', error)
    }
  }

  function create(parent: HTMLElement, text: string, fileName: string, readOnly: boolean) {
    destroy()
    const state = EditorState.create({
      doc: text,
      extensions: [
        vimPart.of(hooks.vimEnabled() ? vim({ status: true }) : []),
        editorKeys,
        baseSet,
        lookPart.of(hooks.look()),
        languagePart.of([]),
        readOnlyPart.of(EditorState.readOnly.of(readOnly)),
        listener,
      ],
    })
    const v = new EditorView({ state, parent })
    hooksOfView.set(v, hooks)
    view.value = v
    updateCounts(v.state)
    cursor.value = { line: 1, column: 1 }
    vimMode.value = hooks.vimEnabled() ? 'NORMAL' : 'OFF'
    attachVimListener()
    void chooseLanguage(fileName)
    v.focus()
  }

  // Replaces the whole text as an ordinary change, so that undo brings the earlier text back.
  function replaceText(text: string, fileName: string, readOnly: boolean) {
    const v = view.value
    if (!v) return
    v.dispatch({
      changes: { from: 0, to: v.state.doc.length, insert: text },
      effects: readOnlyPart.reconfigure(EditorState.readOnly.of(readOnly)),
    })
    void chooseLanguage(fileName)
    v.focus()
  }

  function setVim(enabled: boolean) {
    const v = view.value
    if (!v) return
    v.dispatch({ effects: vimPart.reconfigure(enabled ? vim({ status: true }) : []) })
    attachVimListener()
    vimMode.value = enabled ? 'NORMAL' : 'OFF'
    v.focus()
  }

  function setLook() {
    view.value?.dispatch({ effects: lookPart.reconfigure(hooks.look()) })
  }

  function text(): string | null {
    return view.value ? view.value.state.doc.toString() : null
  }

  function editState(): { selection: boolean; undo: boolean; redo: boolean } {
    const v = view.value
    if (!v) return { selection: false, undo: false, redo: false }
    return {
      selection: v.state.selection.ranges.some((r) => !r.empty),
      undo: undoDepth(v.state) > 0,
      redo: redoDepth(v.state) > 0,
    }
  }

  function indentSelected() {
    if (view.value) indentSelection(view.value)
  }

  function destroy() {
    languageRequest++
    view.value?.destroy()
    view.value = null
  }

  return { view, vimMode, languageName, cursor, counts, create, replaceText, setVim, setLook, text, editState, indentSelected, vimEscape, destroy }
}
