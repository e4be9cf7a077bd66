// One main-window screen on its own, with the fake bridge standing in for the shell. The test
// sets `__scenario` before the page starts (`page.addInitScript`): the screen to draw, the
// character key of a sheet, the command replies, failures and holds. Navigation the screen asks
// for is recorded in `navigations`; the fake bridge is `fakeBridge`.
import { render } from 'preact';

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

const go = (to) => () => globalThis.navigations.push(to);

function Screen() {
  const store = useAppState();
  // A screen is drawn once the store holds what the window's root waits for, and the local
  // list, which the window has long had when the player opens a page from home.
  if (!store.settings || !store.account || !store.chars) return <div class="boot" />;
  if (scenario.screen === 'sheet') {
    return (
      <CharacterSheetPage
        store={store}
        characterKey={scenario.characterKey}
        onBack={go('home')}
        onSettings={go('settings')}
      />
    );
  }
  if (scenario.screen === 'settings') return <SettingsPage store={store} onBack={go('home')} />;
  return (
    <HomePage
      store={store}
      onSettings={go('settings')}
      onOpenCharacter={(key) => globalThis.navigations.push(`character:${key}`)}
    />
  );
}

render(<Screen />, document.getElementById('root'));
