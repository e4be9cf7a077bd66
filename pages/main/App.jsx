// The main window's root: one store, and the choice of the screen it shows.

import { useState } from 'preact/hooks';

import { useAppState } from '../shared/store.js';
import { StoreContext } from './app-store.js';
import { HomePage } from './home.jsx';
import { Onboarding, SignInScreen } from './onboarding.jsx';
import { accountStage } from './rules.js';
import { SettingsPage } from './settings.jsx';
import { CharacterSheetPage } from './sheet.jsx';

const HOME = { name: 'home' };
const SETTINGS = { name: 'settings' };

export function BootScreen({ failed, onRetry }) {
  if (!failed) return <div class="boot" />;
  return (
    <div class="boot boot-failed" role="alert">
      <p>Quorvane couldn't load your settings.</p>
      <button type="button" class="btn btn-primary" onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}

// Which screen the store calls for. The page is kept while the first-run flow or the sign-in
// screen stands in front of it, so finishing either returns to where the user was.
export function chooseScreen(store, page) {
  if (store.settings == null || store.account == null) return 'boot';
  if (store.settings.onboarded !== true) return 'onboarding';
  if (accountStage(store.account) !== 'ready') return 'signin';
  return page.name;
}

export function App() {
  const store = useAppState();
  const [page, setPage] = useState(HOME);
  const goHome = () => setPage(HOME);
  const openSettings = () => setPage(SETTINGS);
  const openCharacter = (key) => setPage({ name: 'character', key });
  const screen = chooseScreen(store, page);
  let body;
  if (screen === 'boot') body = <BootScreen failed={store.bootFailed} onRetry={store.retryBoot} />;
  else if (screen === 'onboarding') body = <Onboarding store={store} />;
  else if (screen === 'signin') body = <SignInScreen store={store} />;
  else if (screen === 'settings') body = <SettingsPage store={store} onBack={goHome} />;
  else if (screen === 'character') {
    body = (
      <CharacterSheetPage
        store={store}
        characterKey={page.key}
        onBack={goHome}
        onSettings={openSettings}
      />
    );
  } else {
    body = <HomePage store={store} onSettings={openSettings} onOpenCharacter={openCharacter} />;
  }
  return <StoreContext.Provider value={store}>{body}</StoreContext.Provider>;
}
