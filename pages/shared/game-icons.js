// Image addresses of the game publisher's public icon service (56-pixel JPEG icons by name),
// and the item-to-icon table that item icons are looked up in.

import { useEffect, useState } from 'preact/hooks';

// The host must stay allowed by the window policy's img-src.
export const ICON_BASE = 'https://render.worldofwarcraft.com/us/icons/56/';
export const QUESTION_MARK_ICON = 'inv_misc_questionmark';

export const CLASS_ICON_CLASSES = [
  'WARRIOR',
  'PALADIN',
  'HUNTER',
  'ROGUE',
  'PRIEST',
  'SHAMAN',
  'MAGE',
  'WARLOCK',
  'DRUID',
];

export const RACE_ICON_NAMES = {
  HUMAN: 'human',
  DWARF: 'dwarf',
  NIGHTELF: 'night-elf',
  GNOME: 'gnome',
  ORC: 'orc',
  SCOURGE: 'undead',
  UNDEAD: 'undead',
  TAUREN: 'tauren',
  TROLL: 'troll',
};

const SEX_WORDS = { 2: 'male', 3: 'female' };

function iconUrl(name) {
  return `${ICON_BASE}${name}.jpg`;
}

export function classIconUrl(token) {
  if (!token) return null;
  const upper = String(token).toUpperCase();
  return CLASS_ICON_CLASSES.includes(upper) ? iconUrl(`classicon_${upper.toLowerCase()}`) : null;
}

export function raceIconUrl(race, sex) {
  if (!race) return null;
  const key = String(race).replace(/[\s_-]/g, '').toUpperCase();
  const portrait = Object.hasOwn(RACE_ICON_NAMES, key) ? RACE_ICON_NAMES[key] : null;
  const sexWord = Object.hasOwn(SEX_WORDS, sex) ? SEX_WORDS[sex] : null;
  if (!portrait || !sexWord) return null;
  return iconUrl(`race_${portrait}_${sexWord}`);
}

// Turns the loaded data module into the lookup table: the icon names travel as one joined
// text and the item map as one JSON text, because that parses far faster than a literal.
export function readItemIconModule(module) {
  return {
    build: module.build,
    icons: module.icons.split('.'),
    items: JSON.parse(module.items),
  };
}

export function itemIconUrl(table, itemId) {
  if (!table || itemId == null || itemId === '') return null;
  const key = String(itemId);
  const index = Object.hasOwn(table.items, key) ? table.items[key] : undefined;
  const name = index === undefined ? undefined : table.icons[index];
  return iconUrl(name ?? QUESTION_MARK_ICON);
}

// One loader per page: the first call starts the load and every later call shares its promise.
// A failed load is not retried; the table then stays absent and item icons stay empty.
export function makeItemIconLoader(importModule) {
  const cache = { table: null, promise: null };
  const load = () => {
    if (!cache.promise) {
      cache.promise = importModule().then((module) => {
        cache.table = readItemIconModule(module);
        return cache.table;
      });
      // Keeps an unhandled-rejection report away; callers that await still see the failure.
      cache.promise.catch(() => {});
    }
    return cache.promise;
  };
  return { load, cached: () => cache.table };
}

const itemIcons = makeItemIconLoader(() => import('./item-icons.js'));
export const loadItemIcons = itemIcons.load;
export const cachedItemIcons = itemIcons.cached;

// The resolver from item id to icon address for a component. It gives nothing until the table
// has arrived, then the component renders again with the real addresses.
export function useItemIcon() {
  const [table, setTable] = useState(cachedItemIcons);
  useEffect(() => {
    if (table) return undefined;
    let live = true;
    loadItemIcons().then(
      (loaded) => {
        if (live) setTable(loaded);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [table]);
  return (itemId) => itemIconUrl(table, itemId);
}
