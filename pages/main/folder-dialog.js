// The shell's native folder chooser. It is a built-in shell command rather than one of the
// program's commands, so it lives here and not in the api.

import { invoke } from '../shared/bridge.js';

export const FOLDER_DIALOG_TITLE = 'Choose your World of Warcraft folder';

// Resolves with the one chosen path, or null when the dialog was cancelled.
export async function chooseFolder() {
  const answer = await invoke('plugin:dialog|open', {
    options: { directory: true, multiple: false, title: FOLDER_DIALOG_TITLE },
  });
  const paths = Array.isArray(answer) ? answer : [answer];
  return paths.length === 1 && typeof paths[0] === 'string' && paths[0] !== '' ? paths[0] : null;
}
