// The pages' only way to the native core: one method per command, each a thin wrapper.
//
// Methods return the bridge's promise untouched: no caching, retrying, time-outs or error
// conversion here. Callers decide what a failure means (most show `errorText` of it).

import { invoke } from './bridge.js';

export const api = {
  settings: () => invoke('get_settings'),
  updateSettings: (patch) => invoke('update_settings', { patch }),
  setHotkey: (accelerator) => invoke('set_hotkey', { accelerator }),
  suspendHotkey: () => invoke('suspend_hotkey'),
  resumeHotkey: () => invoke('resume_hotkey'),
  hotkeyError: () => invoke('hotkey_error'),
  accountStatus: () => invoke('account_status'),
  quorvaneSignIn: (battlenet = false) => invoke('account_sign_in', { battlenet }),
  cancelQuorvaneSignIn: () => invoke('account_cancel_sign_in'),
  battlenetRelinkDue: () => invoke('battlenet_relink_due'),
  signOutAccount: () => invoke('account_sign_out'),
  aiStatus: () => invoke('ai_status'),
  signIn: (newAccount = false) => invoke('chatgpt_sign_in', { newAccount }),
  cancelSignIn: () => invoke('chatgpt_cancel_sign_in'),
  signOut: () => invoke('chatgpt_sign_out'),
  saveKey: (provider, key) => invoke('save_ai_key', { provider, key }),
  removeKey: (provider) => invoke('remove_ai_key', { provider }),
  useAi: (provider) => invoke('use_ai', { provider }),
  setModel: (provider, model) => invoke('set_ai_model', { provider, model }),
  openUsage: () => invoke('open_usage'),
  openExternal: (url) => invoke('open_external', { url }),
  models: (provider) => invoke('ai_models', { provider: provider ?? null }),
  stream: (requestId, body, onEvent) => invoke('ai_stream', { requestId, body, onEvent }),
  cancel: (requestId) => invoke('ai_cancel', { requestId }),
  detectWow: () => invoke('wow_detect'),
  inspectWow: (path) => invoke('wow_inspect', { path }),
  characters: () => invoke('wow_characters'),
  character: (key) => invoke('wow_character', { key }),
  sheet: (key) => invoke('wow_sheet', { key }),
  section: (key, section) => invoke('wow_section', { key, section }),
  findItem: (query) => invoke('wow_find_item', { query }),
  latestScreenshot: (maxAgeSecs) => invoke('wow_latest_screenshot', { maxAgeSecs }),
  addonsStatus: () => invoke('addons_status'),
  chooseAddons: (ids, shareSightings) => invoke('addons_choose', { ids, shareSightings }),
  installAddon: (id) => invoke('addons_install', { id }),
  updateAddons: (ids) => invoke('addons_update', { ids }),
  syncStatus: () => invoke('sync_status'),
  retrySync: () => invoke('retry_sync'),
  battlenetCharacters: () => invoke('battlenet_characters'),
  showOverlay: () => invoke('show_overlay'),
  hideOverlay: () => invoke('hide_overlay'),
  showMain: () => invoke('show_main'),
  askInOverlay: (question, character) => invoke('ask_in_overlay', { question, character }),
  takeQuestion: () => invoke('take_question'),
  appInfo: () => invoke('app_info'),
  updateReady: () => invoke('update_ready'),
  restartForUpdate: () => invoke('update_restart'),
};

// A failed command's value as a sentence to show: commands reject with a sentence, the
// assistant's with an object carrying `message`; anything else gets a generic sentence.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && 'message' in error) {
    return String(error.message);
  }
  return 'Something went wrong.';
}
