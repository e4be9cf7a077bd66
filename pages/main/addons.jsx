// The pieces the first-run flow, home and Settings share: add-on rows, the sharing choice, the
// game-folder finder and the install and connection lines. They keep only page state; what they
// show comes from the store, and the rules that pick a text live in rules.js.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

import { api, errorText } from '../shared/api.js';
import { timeAgo } from '../shared/format.js';
import { chooseFolder } from './folder-dialog.js';
import {
  CHARACTER_ADDON,
  gameConnection,
  installFailed,
  installLine,
  pickerSelection,
} from './rules.js';

export const ADDON_BLURBS = {
  quorvane:
    'Your trophy cabinet for the Quorvane Collector, with new trophy art every week. It also notes what your game sees, for the WoW Quorvane database and map.',
  zelvik: "Your characters' gold, bags, bank and quests, and Zelvik's guides in game.",
  'quorvane-search':
    'Find any NPC, quest, item or place in game and follow an arrow to it. It also notes what your game sees, for the WoW Quorvane database and map.',
  tallowmark: "Shares your guild roster and raid sign-ups with your guild's website.",
};

export function Spinner() {
  return <span class="spinner" aria-hidden="true" />;
}

// A status line: a dot ("ok" or "warn") or a spinner ("busy") before its text.
export function StatusLine({ tone, children, ...rest }) {
  return (
    <p class="status-line" {...rest}>
      {tone === 'busy' ? <Spinner /> : <span class={`dot is-${tone}`} aria-hidden="true" />}
      <span>{children}</span>
    </p>
  );
}

const isOffered = (addon) => addon?.available === true;

function installedText(addon) {
  return addon.version ? `Installed, version ${addon.version}` : 'Installed';
}

function failureText(addon) {
  return addon.installed
    ? `Couldn't update ${addon.name}. Your installed version still works.`
    : `Couldn't install ${addon.name} right now. Check your internet connection and try again.`;
}

export function AddonRowText({ addon, children }) {
  return (
    <div class="addon-text">
      <strong class={isOffered(addon) ? 'addon-name' : 'addon-name is-unavailable'}>
        {addon.name}
      </strong>
      <span class="addon-blurb">{ADDON_BLURBS[addon.id] ?? ''}</span>
      {children}
    </div>
  );
}

export function AddonPicker({ addons, selected, onChange, disabled = false }) {
  const list = addons ?? [];
  return (
    <ul class="addon-picker">
      {list.map((addon) => {
        const offered = isOffered(addon);
        return (
          <li key={addon.id} class={offered ? 'addon-row' : 'addon-row is-unavailable'}>
            <label class="addon-choice">
              <input
                type="checkbox"
                checked={offered && (selected ?? []).includes(addon.id)}
                disabled={disabled || !offered}
                onChange={(event) =>
                  onChange(pickerSelection(list, selected, addon.id, event.currentTarget.checked))
                }
              />
              <AddonRowText addon={addon} />
              <span class="addon-side">
                {!offered && <span class="muted">Coming soon</span>}
                {offered && addon.installed && (
                  <span class="is-ok-text">{installedText(addon)}</span>
                )}
              </span>
            </label>
          </li>
        );
      })}
    </ul>
  );
}

export function ShareDiscoveriesToggle({ checked, onChange, disabled = false }) {
  return (
    <label class="share-toggle">
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span class="share-text">
        <strong>Share what you discover</strong>
        <span class="muted">
          Send creature locations, missing trophies, drops and other discoveries to WoW Quorvane
          with your character’s name and guild. Your gold, bags, mail and chat stay out of these
          reports.
        </span>
      </span>
    </label>
  );
}

export function ConnectedStatus({ chars }) {
  const characters = chars?.characters ?? [];
  const count = characters.length;
  const plural = count === 1 ? '' : 's';
  return (
    <StatusLine tone="ok">
      {`Connected. ${count} character${plural}, updated ${timeAgo(characters[0]?.savedAt)}.`}
      {chars?.sample === true && (
        <>
          {' '}
          <span class="accent">Sample characters</span>
        </>
      )}
    </StatusLine>
  );
}

// `before` is the version found before the run: leave it out when there was no run to compare.
export function AddonInstallStatus({ addon, phase, chars, before, onRetry, onChooseFolder }) {
  const canChooseFolder = Boolean(onChooseFolder);
  const line = installLine({ addon, phase, chars, before, canChooseFolder });
  if (line.kind === 'connected') return <ConnectedStatus chars={chars} />;
  if (line.kind !== 'failed') return <StatusLine tone={line.kind}>{line.text}</StatusLine>;
  return (
    <div class="install-failed">
      <StatusLine tone="warn">{line.text}</StatusLine>
      <div class="actions">
        <button type="button" class="btn btn-secondary btn-sm" onClick={onRetry}>
          Try again
        </button>
        {line.chooseFolder && (
          <button type="button" class="btn btn-ghost btn-sm" onClick={onChooseFolder}>
            Choose another game folder
          </button>
        )}
      </div>
    </div>
  );
}

export function AddonSettingsList({ store }) {
  const chosen = store.settings?.addons ?? [];
  const folder = store.settings?.wowPath ?? null;
  return (
    <ul class="addon-settings">
      {(store.addons ?? []).map((addon) => {
        const phase = store.installs?.[addon.id];
        const failed =
          installFailed(addon, phase) && (!addon.installed || chosen.includes(addon.id));
        let side;
        if (!isOffered(addon)) side = <span class="muted">Coming soon</span>;
        else if (phase === 'updating') side = <StatusLine tone="busy">Updating…</StatusLine>;
        else if (phase === 'installing') {
          side = <StatusLine tone="busy">{`Installing ${addon.name}…`}</StatusLine>;
        } else if (addon.installed) {
          side = (
            <>
              <span class="muted">{installedText(addon)}</span>
              {failed && (
                <button type="button" class="link" onClick={() => store.update([addon.id])}>
                  Try again
                </button>
              )}
            </>
          );
        } else {
          side = (
            <button
              type="button"
              class="btn btn-secondary btn-sm"
              disabled={!folder}
              onClick={() => store.install(addon.id)}
            >
              {failed ? 'Try again' : 'Install'}
            </button>
          );
        }
        return (
          <li key={addon.id} class={isOffered(addon) ? 'addon-row' : 'addon-row is-unavailable'}>
            <AddonRowText addon={addon}>
              {failed && <p class="field-note is-error">{failureText(addon)}</p>}
            </AddonRowText>
            <div class="addon-side">{side}</div>
          </li>
        );
      })}
    </ul>
  );
}

// The game folder's finder logic: accept a folder (inspected, then saved), the native chooser,
// and auto-detection while no folder is set. The saved folder comes back through the store.
export function useGameFolder(folder, autoDetect) {
  const [searching, setSearching] = useState(Boolean(autoDetect && !folder));
  const [error, setError] = useState(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const accept = useCallback(async (path) => {
    setError(null);
    try {
      const inspection = await api.inspectWow(path);
      await api.updateSettings({ wowPath: inspection.path });
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    }
  }, []);

  const choose = useCallback(async () => {
    let path;
    try {
      path = await chooseFolder();
    } catch (failure) {
      if (live.current) setError(errorText(failure));
      return;
    }
    if (path) await accept(path);
  }, [accept]);

  useEffect(() => {
    if (!autoDetect || folder) return;
    setSearching(true);
    (async () => {
      try {
        const found = await api.detectWow();
        if (Array.isArray(found) && typeof found[0] === 'string') await accept(found[0]);
      } catch {
        // A detection that fails is the same as one that finds nothing.
      } finally {
        if (live.current) setSearching(false);
      }
    })();
  }, [autoDetect, folder, accept]);

  return { searching, error, choose };
}

export function GameFolderFinder({ folder, autoDetect = false, showPath = false }) {
  const { searching, error, choose } = useGameFolder(folder, autoDetect);
  return (
    <div class="folder-finder">
      {!folder && searching && (
        <StatusLine tone="busy">Looking for World of Warcraft…</StatusLine>
      )}
      {!folder && !searching && (
        <div class="folder-missing">
          <StatusLine tone="warn">World of Warcraft wasn't found on this computer.</StatusLine>
          <button type="button" class="btn btn-secondary" onClick={choose}>
            Choose game folder
          </button>
        </div>
      )}
      {folder && showPath && (
        <div class="folder-path-row">
          <span class="folder-path small muted" title={folder}>
            {folder}
          </span>
          <button type="button" class="link" onClick={choose}>
            Change
          </button>
        </div>
      )}
      {error && <p class="field-note is-error">{error}</p>}
    </div>
  );
}

export function AddonConnectionPanel({ store }) {
  const folder = store.settings?.wowPath ?? null;
  const connection = gameConnection(folder, store.chars);
  const { error, choose } = useGameFolder(folder, false);
  const install = () => store.install(CHARACTER_ADDON);
  const addon = (store.addons ?? []).find((row) => row.id === CHARACTER_ADDON);
  const phase = store.installs?.[CHARACTER_ADDON];
  let body;
  if (connection === 'nogame') body = <GameFolderFinder folder={folder} />;
  else if (connection === 'missing') {
    body =
      addon && phase && (phase !== 'done' || !addon.installed) ? (
        <AddonInstallStatus
          addon={addon}
          phase={phase}
          chars={store.chars}
          onRetry={install}
          onChooseFolder={choose}
        />
      ) : (
        <div class="panel-missing">
          <StatusLine tone="warn">The Zelvik add-on isn't installed yet.</StatusLine>
          <div class="actions">
            <button type="button" class="btn btn-primary" onClick={install}>
              Install
            </button>
            <button type="button" class="btn btn-ghost" onClick={choose}>
              Choose another game folder
            </button>
          </div>
        </div>
      );
  } else if (connection === 'nodata') {
    body = (
      <StatusLine tone="warn">
        The add-on is installed. Log in to WoW and type /reload to add your characters.
      </StatusLine>
    );
  } else body = <ConnectedStatus chars={store.chars} />;
  const problem = store.chars?.problem;
  return (
    <div class="connection-panel">
      {body}
      {error && <p class="field-note is-error">{error}</p>}
      {problem && <p class="field-note is-error">{problem}</p>}
    </div>
  );
}
