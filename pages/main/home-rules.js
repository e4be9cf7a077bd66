// The home page's derived values as plain functions of the store: which characters to list, the
// gold total, whether the connection panel shows, the add-on update lines and the sharing texts.

import { CHARACTER_ADDON, gameConnection } from './rules.js';

export const SYNC_STATUS_TEXT = {
  off: 'Sharing is off.',
  signedOut: 'Sign in to share discoveries.',
  waiting: 'Log out or type /reload to save your discoveries.',
  idle: 'No new discoveries to share.',
  pending: 'Discoveries are waiting to sync.',
  discoveries: 'Sharing creatures that need trophy art.',
  paused: 'Sharing is paused. Quorvane will try again later.',
  retry: 'Couldn’t sync your discoveries.',
  update: 'Update Quorvane to resume sharing.',
  ready: '',
  rejected: 'Some discoveries couldn’t be accepted.',
};

// A word the table does not know shows nothing (nor does one that only an object's prototype has).
export function syncStatusText(word) {
  return typeof word === 'string' && Object.hasOwn(SYNC_STATUS_TEXT, word)
    ? SYNC_STATUS_TEXT[word]
    : '';
}

// Copper summed over the characters; a missing or unusable amount counts nothing.
export function goldTotal(characters) {
  let total = 0;
  for (const c of characters ?? []) {
    if (typeof c?.money === 'number' && Number.isFinite(c.money)) total += c.money;
  }
  return total;
}

const UPDATE_LINE_PHASES = ['update-failed', 'updating'];

export function homeView({ settings, chars, bnet, addons, installs }) {
  const chosen = settings?.addons ?? [];
  const wantsZelvik = chosen.includes(CHARACTER_ADDON);
  const connection = gameConnection(settings?.wowPath ?? null, chars);
  const localMode = wantsZelvik && connection === 'connected';
  const localCharacters = localMode ? (chars?.characters ?? []) : [];
  return {
    connection,
    localMode,
    localCharacters,
    goldTotal: goldTotal(localCharacters),
    bnetCharacters: localMode ? [] : (bnet ?? []).map((entry) => entry?.summary).filter(Boolean),
    showConnectionPanel: wantsZelvik || connection === 'nogame',
    updateLines: (addons ?? []).filter(
      (addon) =>
        addon?.installed === true &&
        chosen.includes(addon.id) &&
        (addon.updateFailed === true || UPDATE_LINE_PHASES.includes(installs?.[addon.id])),
    ),
  };
}

// A sync time's three forms: none (shown as a dash) for no time or zero; otherwise the instant
// in ISO 8601, the full local date and time, and the short local form (month, day, hour, minute).
export function syncTime(seconds, locale) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds === 0) return null;
  const date = new Date(seconds * 1000);
  return {
    iso: date.toISOString(),
    full: date.toLocaleString(locale),
    short: date.toLocaleString(locale, {
      month: 'short',
      day: 'numeric',
      hour: 'numeric',
      minute: '2-digit',
    }),
  };
}
