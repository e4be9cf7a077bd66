// Small records in the shapes the core answers, for the screen tests. `now` keeps the saved
// times relative to the test's own clock.
export const now = Math.floor(Date.now() / 1000);

// What the store loads once and keeps up to date from events; no page may ask for it again.
export const STORE_COMMANDS = [
  'get_settings',
  'account_status',
  'ai_status',
  'wow_characters',
  'addons_status',
  'sync_status',
  'battlenet_characters',
];

export const settings = {
  hotkey: 'Ctrl+Shift+Space',
  wowPath: '/games/wow',
  onboarded: true,
  addons: ['zelvik', 'quorvane'],
  shareSightings: true,
};

export const account = { signedIn: true, email: 'ada@example.org', battletag: 'Ada#1234' };

export const zel = {
  key: 'Zel-Realm',
  name: 'Zel',
  level: 34,
  class: 'PALADIN',
  race: 'Dwarf',
  sex: 2,
  guild: 'Iron Watch',
  zone: 'Wetlands',
  subzone: 'Menethil Harbor',
  money: 410790,
  xp: 500,
  xpMax: 1000,
  rested: 0,
  hardcore: false,
  played: 3 * 86400 + 4 * 3600,
  savedAt: now - 7200,
  professions: [],
  quests: [],
  bagSlots: { used: 2, total: 16 },
};

export const mira = {
  ...zel,
  key: 'Mira-Realm',
  name: 'Mira',
  level: 19,
  class: 'DRUID',
  race: 'NightElf',
  guild: null,
  money: 58212,
  savedAt: now - 86400,
  bagSlots: null,
};

export function localChars(characters = [zel, mira], extra = {}) {
  return {
    folder: '/games/wow',
    files: 1,
    characters,
    problem: null,
    sample: false,
    addon: { installed: true, version: '2.1.0' },
    ...extra,
  };
}

export const fullSheet = {
  summary: zel,
  gear: [{ slot: 'Chest', id: 17, name: 'Martin Thunder', quality: 4 }],
  itemLevel: 41.6,
  bags: [
    { id: 25, name: 'Worn Shortsword', count: 1, quality: 1 },
    { id: 2589, name: 'Linen Cloth', count: 20, quality: 1 },
  ],
  bank: [{ id: 6948, name: 'Hearthstone', count: 1, quality: 1 }],
  mail: { letters: 1, money: 0, items: [{ id: 2589, name: 'Linen Cloth', count: 5, quality: 1 }] },
  quests: [
    {
      title: 'A Grim Task',
      level: 35,
      zone: null,
      complete: false,
      objectives: [{ text: 'Bonewarders killed: 3/5', done: false }],
    },
  ],
  professions: [{ name: 'Mining', rank: 150, max: 225 }],
  reputation: [{ name: 'Ironforge', standing: 'Honored', rank: 6, value: 4500, max: 12000 }],
};

export const bareSheet = {
  summary: { ...mira, bagSlots: null },
  gear: [],
  itemLevel: null,
  bags: null,
  bank: null,
  mail: null,
  quests: null,
  professions: [],
  reputation: [],
};

export const bnetThrall = {
  summary: {
    ...zel,
    key: 'bnet:eu:1:77',
    name: 'Thrall',
    class: 'SHAMAN',
    race: 'Orc',
    guild: null,
    money: null,
  },
  gear: [{ slot: 'Head', id: 25, name: 'Helm', quality: 3 }],
  itemLevel: 58.2,
  bags: null,
  bank: null,
  mail: null,
  quests: null,
  professions: [],
  reputation: [],
};

// Replies every screen's store needs to load.
export function baseReplies(extra = {}) {
  return {
    get_settings: settings,
    account_status: account,
    ai_status: { enabled: false },
    hotkey_error: null,
    wow_characters: localChars(),
    addons_status: [],
    battlenet_characters: [],
    sync_status: { lastGameSave: now - 600, lastAcceptedUpload: now - 300, status: 'idle' },
    ...extra,
  };
}
