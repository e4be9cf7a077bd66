// The main window's test entry: installs the fake bridge from the scenario the test put on the
// page (window.__scenario) before the app's modules load, then starts the app as main.jsx does,
// or, for a scenario with `gallery`, draws the add-on pieces that only other screens show.
import { FakeBridge } from '../shared/testing/fake-bridge.js';

const scenario = globalThis.__scenario ?? {};
const bridge = new FakeBridge().install();
for (const [cmd, value] of Object.entries(scenario.replies ?? {})) bridge.reply(cmd, value);
for (const [cmd, error] of Object.entries(scenario.failures ?? {})) bridge.fail(cmd, error);
for (const cmd of scenario.held ?? []) bridge.hold(cmd);
globalThis.fakeBridge = bridge;

if (scenario.gallery) {
  const [{ render }, { AddonsGallery }] = await Promise.all([
    import('preact'),
    import('./addons-gallery.jsx'),
    import('../shared/base.css'),
    import('../shared/widgets.css'),
    import('../main/main.css'),
  ]);
  render(<AddonsGallery />, document.getElementById('root'));
} else {
  await import('../main/main.jsx');
}
