// Walks a newcomer's first run in the real main window: the tour from its first page, the add-on
// choice once the game folder is found, the sign-in (the desktop test plays the browser), the
// installs, the closing step, home, a character's sheet and back, Settings and the sign-out that
// ends on the sign-in screen. Added by the shell as a user script; each step is logged as a
// "walk: …" line and each screen is kept as a snapshot. Every wait is for a condition in the
// document, bounded so a stuck step is reported by what it waited for.
(() => {
  const native = window.webkit.messageHandlers.quorvane;
  const invoke = async (cmd, args = {}) => {
    const reply = JSON.parse(await native.postMessage(JSON.stringify({ cmd, args })));
    if (Object.hasOwn(reply, 'error')) throw reply.error;
    return reply.ok;
  };
  const log = (line) => invoke('test_log', { line });
  const step = (line) => log('walk: ' + line);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  // Keeps the screen once the screen's entrance has played (endless ones, spinners, aside) and
  // two more frames have drawn what the last change made.
  const snapshot = async (name) => {
    await frame();
    const entering = document
      .getAnimations()
      .filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(entering.map((animation) => animation.finished.catch(() => {})));
    await frame();
    await frame();
    await invoke('test_snapshot', { name });
  };

  const STEP_TIMEOUT_MS = 20000;
  // Resolves with what `find` answers once it answers something, looking again on every change to
  // the document (nodes, text and attributes such as `disabled`).
  const appear = (what, find) =>
    new Promise((resolve, reject) => {
      const found = find();
      if (found) return resolve(found);
      const observer = new MutationObserver(() => {
        const now = find();
        if (!now) return;
        stop();
        resolve(now);
      });
      const timer = setTimeout(() => {
        stop();
        reject(new Error('timed out waiting for ' + what));
      }, STEP_TIMEOUT_MS);
      const stop = () => {
        observer.disconnect();
        clearTimeout(timer);
      };
      observer.observe(document, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
    });

  const text = (el) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
  const nameOf = (el) => el.getAttribute('aria-label') ?? text(el);
  // An enabled button by its accessible name.
  const button = (name) =>
    [...document.querySelectorAll('button')].find((b) => nameOf(b) === name && !b.disabled);
  const press = async (name) => (await appear(`the "${name}" button`, () => button(name))).click();
  const title = () => text(document.querySelector('h1')) || null;
  const headings = (selector) => [...document.querySelectorAll(selector)].map(text);
  const showing = (words) => document.body.textContent.includes(words);
  const titled = (words) => appear(`the page "${words}"`, () => title() === words);

  // The rows of a list by the heading of the section holding it.
  const listUnder = (heading) => {
    const head = [...document.querySelectorAll('h2')].find((h) => text(h) === heading);
    return head ? [...head.closest('section').querySelectorAll('li')] : [];
  };
  const characterRows = () =>
    listUnder('Your characters')
      .map((li) => li.querySelector('button'))
      .filter(Boolean);
  const characterName = (row) => text(row.querySelector('.char-name'));

  async function tour() {
    const pageMark = () =>
      document.querySelector('[role="img"][aria-label^="Page "]')?.getAttribute('aria-label');
    await appear('the first tour page', () => pageMark()?.startsWith('Page 1 of'));
    await snapshot('walk-tour.png');
    for (let mark = pageMark(); mark; ) {
      await step(`tour ${mark}: ${title()}`);
      await press('Next');
      const before = mark;
      await appear('the page after ' + before, () => pageMark() !== before && title());
      mark = pageMark();
    }
  }

  async function chooseAddons() {
    await titled('Choose your add-ons');
    const boxes = () =>
      [...document.querySelectorAll('input[type="checkbox"]')]
        .map((box) => ({ box, label: box.closest('label') }))
        .filter(({ label }) => label?.querySelector('strong') && label.closest('li'));
    const nameOfBox = ({ label }) => text(label.querySelector('strong'));
    const side = ({ label }) => text(label.lastElementChild);
    // The add-ons already on disk say so once the game folder is found.
    const onDisk = () => boxes().filter((row) => side(row).startsWith('Installed'));
    await appear('the game folder found', () => onDisk().length > 0);
    const found = onDisk().map((row) => `${nameOfBox(row)} (${side(row)})`);
    await step('add-ons found ' + found.join(', '));
    for (const row of boxes()) {
      if (!row.box.checked && !row.box.disabled) row.box.click();
    }
    await appear('every offered add-on ticked', () =>
      boxes().every(({ box }) => box.checked || box.disabled),
    );
    const chosen = boxes().filter(({ box }) => box.checked).map(nameOfBox);
    await step('add-ons chosen ' + chosen.join(', '));
    await press('Continue');
  }

  async function signIn() {
    await titled('Sign in with WoW Quorvane');
    await appear('the step bar', () => showing('Step 1 of '));
    await press('Sign in');
    await step('sign-in pressed');
  }

  async function install() {
    await titled('Install your add-ons');
    await appear('the installs to finish', () => button('Continue'));
    // The age of the newest save moves with the clock; the rest of each line is the walk's.
    const lines = [...document.querySelectorAll('.install-lines .status-line')].map((p) =>
      text(p).replace(/, updated .*$/, ''),
    );
    await step('installed ' + lines.join(' | '));
    await press('Continue');
    await titled("You're ready");
    await step('ready ' + [...document.querySelectorAll('main li')].map(text).join(' | '));
    await press('Done');
  }

  async function home(what) {
    await appear('the characters on home', () => characterRows().length > 0);
    const names = characterRows().map(characterName);
    await step(`${what} ${names.length} characters ${names.join(', ')}`);
  }

  async function sheet() {
    const row = characterRows()[0];
    const name = characterName(row);
    row.click();
    await titled(name);
    await appear("the sheet's sections", () => headings('main h2').includes('Gear'));
    await step(`sheet ${name}: ${headings('main h2').join(', ')}`);
    await snapshot('walk-sheet.png');
    await press('Back');
  }

  async function settings() {
    await press('Settings');
    await titled('Settings');
    const folder = await appear('the game folder in Settings', () =>
      document.querySelector('.folder-path')?.getAttribute('title'),
    );
    const account = text(document.querySelector('.account-email'));
    await step(`settings ${account} folder ${folder}`);
    await snapshot('walk-settings.png');
    await press('Sign out');
    await titled('Sign in with WoW Quorvane');
    // The sign-in screen of a set-up user stands alone: no step bar, no way back.
    const extras = [showing('Step ') && 'a step bar', button('Back') && 'a way back'];
    await step(`signed out: ${[title(), ...extras.filter(Boolean)].join(' with ')}`);
    await snapshot('walk-signin.png');
  }

  let last = 'none';
  async function main() {
    const steps = [
      ['tour', tour],
      ['add-ons', chooseAddons],
      ['sign-in', signIn],
      ['installs', install],
      ['home', () => home('home')],
      ['home snapshot', () => snapshot('walk-home.png')],
      ['sheet', sheet],
      ['back home', () => home('back home')],
      ['settings', settings],
    ];
    for (const [name, run] of steps) {
      last = name;
      await run();
    }
    await step('done');
  }

  // The screen as the failure left it is kept before the line that ends the test's wait.
  main().catch(async (error) => {
    await snapshot('walk-failed.png').catch(() => {});
    await log(`walk-error in ${last}: ${error?.message ?? JSON.stringify(error)}`);
  });
})();
