// Drives the real main page from inside the program's window, added by the shell as a user
// script; the desktop test reads what it reports as "test: …" lines and plays the user's browser.
// It calls the bridge the way the page's own bridge module does, so it holds no right the page
// lacks (the test_* commands aside). The page is found by role and text, not by its markup.
(() => {
  const native = window.webkit.messageHandlers.quorvane;
  const invoke = async (cmd, args = {}) => {
    const reply = JSON.parse(await native.postMessage(JSON.stringify({ cmd, args })));
    if (Object.hasOwn(reply, 'error')) throw reply.error;
    return reply.ok;
  };
  const log = (line) => invoke('test_log', { line });
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  // Resolves with what `find` answers once it answers something, looking again whenever the
  // document changes.
  const appear = (find) =>
    new Promise((resolve) => {
      const found = find();
      if (found) return resolve(found);
      const observer = new MutationObserver(() => {
        const now = find();
        if (!now) return;
        observer.disconnect();
        resolve(now);
      });
      observer.observe(document, { subtree: true, childList: true, characterData: true });
    });
  const heading = () =>
    [...document.querySelectorAll('h1, h2, [role="heading"]')].find(
      (h) => h.textContent.trim() !== '',
    );

  async function main() {
    await log('driver at ' + location.href);
    const first = await appear(heading);
    await log('page heading ' + first.textContent.trim());

    // The test answers the sign-in link as the browser would.
    const status = await invoke('account_sign_in', { battlenet: false });
    await log('signed in ' + JSON.stringify(status));

    const folder = await invoke('plugin:dialog|open', {
      options: { directory: true, multiple: false, title: 'Choose the game folder' },
    });
    await log('folder ' + JSON.stringify(folder));

    for (const cmd of ['plugin:dialog|save', 'plugin:opener|open_url']) {
      try {
        await invoke(cmd, {});
        await log('unexpected answer to ' + cmd);
      } catch (error) {
        await log('refused ' + error);
      }
    }

    for (const name of ['../escape.png', 'shots/home.png', 'home.jpg']) {
      try {
        await invoke('test_snapshot', { name });
        await log('unexpected snapshot ' + name);
      } catch (error) {
        await log('snapshot refused ' + name + ': ' + error);
      }
    }
    await frame();
    await frame();
    await log('snapshot ' + (await invoke('test_snapshot', { name: 'home.png' })));
    await log('driver-done');
  }

  main().catch((error) => log('driver-error ' + (error?.message ?? JSON.stringify(error))));
})();
