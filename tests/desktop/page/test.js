// Drives the shell from inside its own window; the test reads the "test: …" lines on stdout.
import { invoke, listen } from './bridge.js';

const log = (line) => invoke('test_log', { line });
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

async function main() {
  const info = await invoke('app_info');
  await log('app_info ' + JSON.stringify(info));

  let changed;
  const event = new Promise((resolve) => (changed = resolve));
  await listen('settings-changed', (e) => changed(e.payload));
  await invoke('update_settings', { patch: { onboarded: true } });
  const payload = await event;
  await log('event settings-changed onboarded=' + payload.onboarded);

  for (const cmd of ['no_such_command', 'plugin:dialog|save', 'plugin:opener|open_url']) {
    try {
      await invoke(cmd, {});
      await log('unexpected answer to ' + cmd);
    } catch (error) {
      await log('refused ' + error);
    }
  }

  await frame();
  await frame();
  try {
    await log('snapshot ' + (await invoke('test_snapshot')));
  } catch (error) {
    await log('snapshot failed ' + error);
  }
  await log('page-done');
  // Last: hide the window (the test then brings it back with a second launch) and move to a page
  // of another origin, whose call must be refused.
  await invoke('test_hide');
  location.href = 'quorvane://foreign/foreign.html';
}

main().catch((error) => log('page-error ' + (error?.message ?? error)));
