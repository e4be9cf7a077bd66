// Home: the add-on update lines, the sharing status bar, the Battle.net relink prompt and the
// player's characters, either from the character add-on on this computer or from Battle.net.

import { useEffect, useRef, useState } from 'preact/hooks';

import { api, errorText } from '../shared/api.js';
import { listen } from '../shared/bridge.js';
import { BattlenetCredit, CharacterList, Money } from '../shared/widgets.jsx';
import { AddonConnectionPanel, AddonInstallStatus } from './addons.jsx';
import { homeView, syncStatusText, syncTime } from './home-rules.js';
import { HomeTopBar, ShellLayout } from './shell.jsx';
import './home.css';

export function SyncTime({ seconds }) {
  const time = syncTime(seconds);
  if (!time) return '—';
  return (
    <time dateTime={time.iso} title={time.full}>
      {time.short}
    </time>
  );
}

export function DiscoveryStatusBar({ store, onSettings }) {
  const sync = store.sync;
  // The status record "Try again" was pressed for; a new record from the store ends the wait.
  const [pressedFor, setPressedFor] = useState(null);
  const pressed = useRef(null);
  if (!sync) return null;
  const requested = pressedFor !== null && pressedFor === sync;
  const retry = () => {
    if (pressed.current === sync) return;
    pressed.current = sync;
    setPressedFor(sync);
    api.retrySync().catch((error) => {
      console.error(errorText(error));
      if (pressed.current === sync) pressed.current = null;
      setPressedFor((current) => (current === sync ? null : current));
    });
  };
  const text = syncStatusText(sync.status);
  return (
    <section class="sync-bar" aria-label="Discovery sharing" aria-live="polite">
      <span>
        Last game save <SyncTime seconds={sync.lastGameSave} />
      </span>
      <span>
        Last successful sync <SyncTime seconds={sync.lastAcceptedUpload} />
      </span>
      {text && <span class="sync-text">{text}</span>}
      {sync.status === 'retry' && (
        <button type="button" class="link" disabled={requested} onClick={retry}>
          {requested ? 'Retry requested' : 'Try again'}
        </button>
      )}
      {sync.status === 'update' && (
        <button type="button" class="link" onClick={onSettings}>
          Open Settings
        </button>
      )}
    </section>
  );
}

export function BattlenetRelinkPrompt({ store }) {
  const [due, setDue] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState(null);
  const cancelled = useRef(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    api.battlenetRelinkDue().then(
      (answer) => live.current && setDue(answer === true),
      () => live.current && setDue(false),
    );
    const stop = listen('battlenet-relink-due', ({ payload }) => {
      if (live.current) setDue(payload === true);
    });
    return () => {
      live.current = false;
      stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  if (!due) return null;

  const link = async () => {
    cancelled.current = false;
    setError(null);
    setWaiting(true);
    try {
      const status = await api.quorvaneSignIn(true);
      store.setAccount(status);
      if (!cancelled.current && live.current) setDue(false);
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      if (live.current) setWaiting(false);
    }
  };
  const cancel = () => {
    cancelled.current = true;
    api.cancelQuorvaneSignIn().catch((failure) => console.error(errorText(failure)));
  };

  return (
    <div class="relink">
      {waiting ? (
        <p class="relink-line">
          Finish signing in in your browser.{' '}
          <button type="button" class="link" onClick={cancel}>
            Cancel
          </button>
        </p>
      ) : (
        <p class="relink-line">
          Link Battle.net again so Quorvane keeps finding your characters.{' '}
          <button type="button" class="link" onClick={link}>
            Link Battle.net
          </button>
        </p>
      )}
      {error && !waiting && (
        <p class="field-note is-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function CharactersSection({ store, view, onOpenCharacter }) {
  const { localMode, localCharacters, bnetCharacters } = view;
  return (
    <section class="home-characters">
      <div class="home-characters-head">
        <h2>
          Your characters
          {localMode && store.chars?.sample === true && (
            <span class="accent sample-mark">Sample characters</span>
          )}
        </h2>
        {localMode && localCharacters.length > 1 && (
          <div class="gold-total">
            <span class="muted">All characters</span>
            <Money copper={view.goldTotal} />
          </div>
        )}
      </div>
      {localMode ? (
        <CharacterList characters={localCharacters} onOpen={onOpenCharacter} />
      ) : (
        <>
          {bnetCharacters.length > 0 && (
            <>
              <CharacterList characters={bnetCharacters} onOpen={onOpenCharacter} gold={false} />
              <BattlenetCredit />
            </>
          )}
          {view.showConnectionPanel ? (
            <AddonConnectionPanel store={store} />
          ) : (
            bnetCharacters.length === 0 && (
              <p class="muted">Your characters show here once Battle.net has sent them.</p>
            )
          )}
        </>
      )}
    </section>
  );
}

export function HomePage({ store, onSettings, onOpenCharacter }) {
  const view = homeView(store);
  return (
    <ShellLayout topBar={<HomeTopBar onSettings={onSettings} />}>
      {view.updateLines.length > 0 && (
        <div class="update-lines">
          {view.updateLines.map((addon) => (
            <AddonInstallStatus
              key={addon.id}
              addon={addon}
              phase={store.installs?.[addon.id]}
              chars={store.chars}
              before={addon.version ?? null}
              onRetry={() => store.update([addon.id])}
            />
          ))}
        </div>
      )}
      <DiscoveryStatusBar store={store} onSettings={onSettings} />
      {!view.localMode && <BattlenetRelinkPrompt store={store} />}
      <CharactersSection store={store} view={view} onOpenCharacter={onOpenCharacter} />
    </ShellLayout>
  );
}
