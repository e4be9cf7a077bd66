// The character sheet's choices as plain functions: which character a key names, which summary
// the head shows, the sections' meta texts and what each section holds.

import { formatMoney, formatPlace, formatPlayed, timeAgo } from '../shared/format.js';

const BNET_PREFIX = 'bnet:';

export function isBattlenetKey(key) {
  return typeof key === 'string' && key.startsWith(BNET_PREFIX);
}

// The Battle.net list's entry for the key, or the local list's summary for it.
export function battlenetSheet(bnet, key) {
  if (!isBattlenetKey(key)) return null;
  return (bnet ?? []).find((entry) => entry?.summary?.key === key) ?? null;
}

export function localSummary(chars, key) {
  if (isBattlenetKey(key)) return null;
  return (chars?.characters ?? []).find((c) => c?.key === key) ?? null;
}

// The head follows the sheet once there is one; until then the local list's summary stands in.
export function shownSummary({ bnetSheet, fetched, local }) {
  return bnetSheet?.summary ?? fetched?.summary ?? local ?? null;
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export function itemLevelMeta(itemLevel) {
  if (typeof itemLevel !== 'number' || !Number.isFinite(itemLevel)) return null;
  return `Item level ${Math.round(itemLevel)}`;
}

export function bagsMeta(summary) {
  const slots = summary?.bagSlots;
  if (!slots) return null;
  return `${slots.used} of ${slots.total} slots used`;
}

// Empty bag cells to draw: what the bags hold beyond their items, nothing without a slot count.
export function freeBagSlots(summary) {
  const slots = summary?.bagSlots;
  if (!slots) return 0;
  return slots.total - slots.used;
}

export function questsMeta(quests) {
  if (!quests || quests.length === 0) return null;
  return `${quests.length} in your log`;
}

// Mail is shown only when at least one letter waits.
export function hasMail(mail) {
  return (mail?.letters ?? 0) >= 1;
}

export function mailMeta(mail) {
  if (!hasMail(mail)) return null;
  const letters = plural(mail.letters, 'letter');
  return mail.money > 0 ? `${letters}, ${formatMoney(mail.money)}` : letters;
}

// What a list section shows: "unsaved" for a list the game never saved (null), "items" for a
// list with entries, "empty" for a saved empty one.
export function listState(list) {
  if (list == null) return 'unsaved';
  return list.length > 0 ? 'items' : 'empty';
}

// The small line under the name: the place, when the game saved one, then when the character
// was saved and how long it has been played.
export function headFacts(summary, now) {
  const place = formatPlace(summary?.zone, summary?.subzone);
  let text = place ? `${place}. ` : '';
  text += `Updated ${timeAgo(summary?.savedAt, now)}.`;
  const played = formatPlayed(summary?.played);
  if (played) text += ` Played ${played}.`;
  return text;
}

// Replies of several requests may come back in any order; only the newest request's reply
// counts. `begin` starts a request and answers a check that holds while it is still the newest;
// `drop` makes every request started so far stale (the page was left or the key changed).
export function newestOnly() {
  let newest = 0;
  return {
    begin() {
      const request = ++newest;
      return () => request === newest;
    },
    drop() {
      newest += 1;
    },
  };
}
