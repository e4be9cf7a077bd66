// The page's copy of the application's state. Each window's page makes exactly one store at its
// root: it loads once on mount, reloads the part an event names, polls only the Battle.net list,
// and records per-add-on install phases (which live only as long as the page).

import { useLayoutEffect, useState } from 'preact/hooks';

import { api as defaultApi, errorText } from './api.js';
import { listen as defaultListen } from './bridge.js';

export const BNET_POLL_MS = 600000;

// A refused first read of the settings or the sign-in status is asked again after these waits;
// after the last one the page offers to try again instead of staying blank.
export const BOOT_RETRY_DELAYS_MS = [1000, 2000, 4000];

export const INSTALL_PHASES = ['installing', 'updating', 'done', 'failed', 'update-failed'];

// An add-on counts as installed when the status list has its row with `installed` true.
function isInstalled(rows, id) {
  return (rows ?? []).some((row) => row?.id === id && row.installed === true);
}

const CHARACTERS_UNREADABLE = {
  folder: null,
  files: 0,
  characters: [],
  problem: "Couldn't read your Zelvik data.",
  sample: false,
  addon: null,
};

export const INITIAL_STATE = {
  settings: null,
  account: null,
  ai: null,
  chars: null,
  addons: null,
  installs: {},
  bnet: null,
  hotkeyError: null,
  sync: null,
  bootFailed: false,
};

// The store without the page framework, so its rules can be driven directly: `onChange` gets
// every new state object; `start` loads and subscribes and answers the teardown function.
export function createAppStore({
  api = defaultApi,
  listen = defaultListen,
  onChange = () => {},
  log = (text) => console.error(text),
  timers = globalThis,
} = {}) {
  let state = INITIAL_STATE;
  let syncRequest = 0;
  let seenWowPath;
  let settingsSeen = false;
  let stopped = false;
  const bootTimers = new Set();
  const bootFailures = new Map();

  // Replies that arrive after the teardown still land in `state` but no longer reach the page.
  const set = (patch) => {
    state = { ...state, ...patch };
    if (!stopped) onChange(state);
  };
  const setInstalls = (patch) => set({ installs: { ...state.installs, ...patch } });
  const logError = (error) => log(errorText(error));

  const refreshAi = async () => {
    set({ ai: await api.aiStatus() });
  };
  const refreshChars = async () => {
    try {
      set({ chars: await api.characters() });
    } catch {
      set({ chars: { ...CHARACTERS_UNREADABLE, characters: [] } });
    }
  };
  const refreshAddons = async () => {
    try {
      set({ addons: await api.addonsStatus() });
    } catch (error) {
      logError(error);
    }
  };
  const refreshBnet = async () => {
    try {
      set({ bnet: await api.battlenetCharacters() });
    } catch (error) {
      logError(error);
    }
  };
  // Only the newest request may change `sync`, whatever order the replies come back in.
  const refreshSync = async () => {
    const request = ++syncRequest;
    try {
      const reply = await api.syncStatus();
      if (request === syncRequest) set({ sync: reply });
    } catch (error) {
      logError(error);
      if (request === syncRequest) set({ sync: null });
    }
  };

  const reloadHotkeyError = async () => {
    try {
      set({ hotkeyError: await api.hotkeyError() });
    } catch {
      set({ hotkeyError: null });
    }
  };

  // Every new settings value reloads the hotkey error; a new game folder (the first settings
  // count as one) also reloads the characters and the add-ons. `loadedAfter` says the mount's own
  // character and add-on reads were asked after these settings were read, so they already answer
  // for this folder.
  const setSettings = (settings, loadedAfter = false) => {
    if (settings === state.settings) return;
    set({ settings });
    if (settings == null) return;
    reloadHotkeyError();
    const wowPath = settings.wowPath ?? null;
    if (!settingsSeen || wowPath !== seenWowPath) {
      const first = !settingsSeen;
      settingsSeen = true;
      seenWowPath = wowPath;
      if (first && loadedAfter) return;
      refreshChars();
      refreshAddons();
    }
  };

  const install = async (id) => {
    setInstalls({ [id]: 'installing' });
    try {
      const reply = await api.installAddon(id);
      set({ addons: reply });
      const installed = isInstalled(reply, id);
      if (!installed) log(`${id}: installed but not detected`);
      setInstalls({ [id]: installed ? 'done' : 'failed' });
    } catch (error) {
      logError(error);
      setInstalls({ [id]: 'failed' });
    }
    // An install may make the character add-on's data readable.
    await refreshChars();
  };

  const update = async (ids) => {
    if (!ids || ids.length === 0) return;
    setInstalls(Object.fromEntries(ids.map((id) => [id, 'updating'])));
    try {
      const reply = await api.updateAddons(ids);
      set({ addons: reply });
      setInstalls(
        Object.fromEntries(ids.map((id) => [id, isInstalled(reply, id) ? 'done' : 'failed'])),
      );
    } catch (error) {
      logError(error);
      setInstalls(Object.fromEntries(ids.map((id) => [id, 'update-failed'])));
    }
  };

  const ignore = () => {};
  const subscriptions = {
    'settings-changed': ({ payload }) => {
      setSettings(payload);
      refreshSync();
    },
    'signin-changed': ({ payload }) => {
      set({ account: payload, sync: null });
      refreshSync();
      refreshBnet();
    },
    'account-changed': ({ payload }) => set({ ai: payload }),
    'wow-data-changed': () => {
      refreshChars();
      refreshAddons();
      refreshSync();
    },
    'sync-status-changed': () => refreshSync(),
    'addons-changed': () => refreshAddons(),
    'battlenet-characters-changed': () => refreshBnet(),
  };

  // One of the two reads the first screen waits for. A call that never answers keeps the page
  // blank; only refusals count towards giving up.
  const loadAtBoot = (name, read, apply) => {
    let attempt = 0;
    const ask = () => {
      read().then(apply, () => {
        if (stopped) return;
        if (attempt < BOOT_RETRY_DELAYS_MS.length) {
          const timer = timers.setTimeout(() => {
            bootTimers.delete(timer);
            ask();
          }, BOOT_RETRY_DELAYS_MS[attempt++]);
          bootTimers.add(timer);
          return;
        }
        bootFailures.set(name, () => loadAtBoot(name, read, apply));
        set({ bootFailed: true });
      });
    };
    ask();
  };

  // Asks again for whatever the boot gave up on, with the same waits as the first time.
  const retryBoot = () => {
    const again = [...bootFailures.values()];
    bootFailures.clear();
    set({ bootFailed: false });
    for (const load of again) load();
  };

  const start = () => {
    // Only the first ask goes out before the mount's character read below; the core reads the
    // game folder for that read after it answered this one, and the answers come back in order.
    let asks = 0;
    loadAtBoot(
      'settings',
      () => {
        const first = asks++ === 0;
        return api.settings().then((settings) => ({ settings, first }));
      },
      ({ settings, first }) => setSettings(settings, first),
    );
    loadAtBoot('account', () => api.accountStatus(), (account) => set({ account }));
    refreshAi().catch(ignore);
    refreshBnet();
    refreshSync();
    // Asked now rather than once the settings are back: the home page then has its characters
    // with its first layout instead of laying out and painting twice.
    refreshChars();
    refreshAddons();
    const unsubscribes = Object.entries(subscriptions).map(([event, handler]) =>
      listen(event, handler).then(
        (stop) => {
          // A teardown that came first still unsubscribes once the subscription is known.
          if (stopped) stop().catch(ignore);
          return stop;
        },
        (error) => {
          logError(error);
          return null;
        },
      ),
    );
    const timer = timers.setInterval(refreshBnet, BNET_POLL_MS);
    return () => {
      stopped = true;
      timers.clearInterval(timer);
      for (const pending of bootTimers) timers.clearTimeout(pending);
      bootTimers.clear();
      for (const pending of unsubscribes) {
        pending.then((stop) => stop?.().catch(ignore));
      }
    };
  };

  return {
    get state() {
      return state;
    },
    start,
    setSettings: (settings) => setSettings(settings),
    setAccount: (account) => set({ account }),
    setAi: (ai) => set({ ai }),
    refreshAi,
    refreshChars,
    refreshAddons,
    refreshSync,
    retryBoot,
    install,
    update,
  };
}

// The page hook: one store for the component that calls it (the page's root), its fields and
// operations in one object to hand down to the screens.
export function useAppState(options) {
  const [state, setState] = useState(INITIAL_STATE);
  const [store] = useState(() => createAppStore({ ...options, onChange: setState }));
  // Started as soon as the page's first render is in place rather than after its first paint:
  // the first screen waits on these calls, and a first frame can take a while to draw.
  useLayoutEffect(() => store.start(), [store]);
  return {
    ...state,
    setSettings: store.setSettings,
    setAccount: store.setAccount,
    setAi: store.setAi,
    refreshAi: store.refreshAi,
    refreshChars: store.refreshChars,
    refreshAddons: store.refreshAddons,
    refreshSync: store.refreshSync,
    retryBoot: store.retryBoot,
    install: store.install,
    update: store.update,
  };
}
