// The main window's pages on their own, with the fake bridge standing in for the shell. The test
// sets `__scenario` before the page starts (`page.addInitScript`): the page to start on ("home",
// "settings", or "character" with `characterKey`), the command replies, failures and holds.
// Navigation is recorded in `navigations`; the fake bridge is `fakeBridge`.
import { render } from 'preact';
import { useState } from 'preact/hooks';

import '../shared/base.css';
import '../shared/widgets.css';
import '../main/main.css';
import { FakeBridge } from '../shared/testing/fake-bridge.js';
import { useAppState } from '../shared/store.js';
import { HomePage } from '../main/home.jsx';
import { SettingsPage } from '../main/settings.jsx';
import { CharacterSheetPage } from '../main/sheet.jsx';

const scenario = globalThis.__scenario ?? {};
const bridge = new FakeBridge().install();
for (const [cmd, value] of Object.entries(scenario.replies ?? {})) bridge.reply(cmd, value);
for (const [cmd, error] of Object.entries(scenario.failures ?? {})) bridge.fail(cmd, error);
for (const cmd of scenario.hold ?? []) bridge.hold(cmd);
globalThis.fakeBridge = bridge;
globalThis.navigations = [];

// Like the window's root, the page value lives above the screens: a screen's callbacks switch it.
function Screen() {
  const store = useAppState();
  const [page, setPage] = useState({
    name: scenario.screen ?? 'home',
    key: scenario.characterKey,
  });
  const go = (name, key) => {
    globalThis.navigations.push(key ? `${name}:${key}` : name);
    setPage({ name, key });
  };
  // A screen is drawn once the store holds what the window's root waits for, and the local
  // list, which the window has long had when the player opens a page from home.
  if (!store.settings || !store.account || !store.chars) return <div class="boot" />;
  if (page.name === 'character') {
    return (
      <CharacterSheetPage
        key={page.key}
        store={store}
        characterKey={page.key}
        onBack={() => go('home')}
        onSettings={() => go('settings')}
      />
    );
  }
  if (page.name === 'settings') return <SettingsPage store={store} onBack={() => go('home')} />;
  return (
    <HomePage
      store={store}
      onSettings={() => go('settings')}
      onOpenCharacter={(key) => go('character', key)}
    />
  );
}

render(<Screen />, document.getElementById('root'));
