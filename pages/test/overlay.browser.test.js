// The overlay page in Debian's chromium, built from its sources with the fake bridge standing in
// for the shell. Nothing leaves the machine: the icon host is answered by a route.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { renderMarkdown } from '../overlay/markdown.js';
import { LAST_ITEM, singleSpacedList } from '../overlay/testing/list-answer.js';
import { recorded } from '../overlay/testing/recorded-streams.js';
import {
  buildTestPage,
  serveFolder,
  CHROMIUM_PATH,
  CHROMIUM_ARGS,
  pagesRoot,
} from './support/built-page.js';

const ICON_HOST = 'https://render.worldofwarcraft.com/';
// A long answer arrives one event a task; on a machine busy with other work that takes a while.
const LONG_WAIT_MS = 300_000;
// A 2 by 1 PNG: small enough to be sent as it is.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mP8z8DwnwEIGGEMAB/xA/0lxOMxAAAAAElFTkSuQmCC';

let built;
let server;
let context;
let userDataDir;
let page;
let origin;
const problems = [];
const outsideRequests = [];

before(async () => {
  built = await buildTestPage('overlay');
  server = await serveFolder(built.dir);
  origin = `http://127.0.0.1:${server.address().port}/`;
  userDataDir = await mkdtemp(join(tmpdir(), 'quorvane-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: ['--headless', ...CHROMIUM_ARGS],
    viewport: { width: 540, height: 720 },
  });
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    if (url.startsWith(ICON_HOST)) {
      return route.fulfill({
        status: 200,
        contentType: 'image/png',
        body: Buffer.from(PNG_BASE64, 'base64'),
      });
    }
    outsideRequests.push(url);
    return route.abort();
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (error) => problems.push(error.message));
});

after(async () => {
  await context?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  await built?.remove();
  if (userDataDir) await rm(userDataDir, { recursive: true, force: true });
});

afterEach(() => {
  assert.deepEqual(problems.splice(0), []);
});

// A fresh page: `setup` runs in it with `arg` before the overlay mounts.
async function open(setup = null, arg = null) {
  await page.goto(`${origin}test/overlay.html`);
  if (setup) await page.evaluate(setup, arg);
  await page.evaluate(() => globalThis.startOverlay());
  await page.waitForSelector('.overlay');
}

const bridge = (fn, arg) => page.evaluate(fn, arg);
const callsOf = (cmd) => bridge((name) => globalThis.fakeBridge.callsOf(name), cmd);
const queue = (events, options = {}) =>
  bridge(([e, o]) => globalThis.fakeBridge.queueStream(e, o) && null, [events, options]);
const lastAssistant = () => page.locator('.message-assistant').last();
const button = (name) => page.getByRole('button', { name, exact: true });
const textStream = (text) => [
  { type: 'response.output_text.delta', delta: text },
  { type: 'response.completed', response: {} },
];

async function askByKeyboard(question) {
  const field = page.locator('textarea');
  await field.fill(question);
  await field.press('Enter');
}

async function waitForSettled() {
  await page.waitForSelector('.message-assistant:last-child .typing', { state: 'detached' });
  await button('Ask').waitFor();
}

test('not ready: the panel asks to choose an AI, and a pulled question says so', async () => {
  await open(() => {
    // A status without `ready` counts as not ready.
    globalThis.fakeBridge.reply('ai_status', { provider: 'openai' });
  });
  await page.getByRole('heading', { name: 'Choose an AI to start asking' }).waitFor();
  const field = page.locator('textarea');
  assert.equal(await field.isDisabled(), true);
  assert.equal(await field.getAttribute('placeholder'), 'Choose an AI in Quorvane to ask');
  assert.equal(await button('Add your last screenshot').isDisabled(), true);
  assert.equal(await button('Ask').isDisabled(), true);
  assert.equal(await page.locator('.compose-meta').count(), 0);
  await button('Open Quorvane').click();
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('show_main').length === 1);
  await page.evaluate(() => {
    window.addEventListener('keydown', (event) => {
      globalThis.escapeTaken = event.defaultPrevented;
    });
  });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('hide_overlay').length === 1);
  // Taken by the page: a key the page leaves is handed back to the shell's window.
  assert.equal(await page.evaluate(() => globalThis.escapeTaken), true);

  await bridge(() => {
    globalThis.fakeBridge.reply('take_question', { question: 'Where now?', character: null });
    globalThis.fakeBridge.emit('overlay-shown');
  });
  await lastAssistant().locator('.ai-error-line').waitFor();
  assert.equal(
    await lastAssistant().locator('.ai-error-line').textContent(),
    'Choose an AI in Quorvane to start asking.',
  );
  assert.equal(await lastAssistant().getByRole('button', { name: 'Open Quorvane' }).count(), 1);
  assert.equal((await callsOf('ai_stream')).length, 0);
});

test('a question answered after a tool, in one conversation with the next', async () => {
  await open();
  await page.getByRole('heading', { name: 'What do you want to know?' }).waitFor();
  assert.equal(
    await page.locator('.empty p').textContent(),
    "Ask about Lunara's gold, bags, quests or gear, or anything about the game.",
  );
  assert.deepEqual(await page.locator('.suggestions button').allTextContents(), [
    'Where do I hand in Cleansing Felwood?',
    'What in my bags should I sell?',
    'How do I get Herbalism to 300?',
    'Where should I quest at level 58?',
  ]);
  assert.equal(await page.locator('.pill-name').textContent(), 'Lunara');
  assert.equal(
    await page.locator('.pill-meta').textContent(),
    'Level 58 Night Elf Druid · updated 2 hours ago',
  );
  await page.locator('.compose-meta', { hasText: 'Using GPT Saved' }).waitFor();

  await queue(recorded('responses-tools'));
  await queue(recorded('responses-text'));
  await page.locator('.suggestions button').nth(1).click();
  await waitForSettled();
  assert.equal(
    await page.locator('.message-user .user-text').textContent(),
    'What in my bags should I sell?',
  );
  assert.deepEqual(await lastAssistant().locator('.activity li').allTextContents(), [
    ' Checked your bags',
    ' Looked at all your characters',
  ]);
  assert.equal(await lastAssistant().locator('.answer strong').textContent(), '12g 34s');
  assert.equal(await lastAssistant().locator('.answer p').first().textContent(), 'Let me look.');
  const [first, second] = await callsOf('ai_stream');
  assert.equal(first.args.body.model, 'gpt-saved');
  assert.match(first.args.body.instructions, /The player is asking about: Lunara, level 58,/);
  assert.deepEqual((await callsOf('wow_section'))[0].args, {
    key: 'eu:realm:lunara',
    section: 'bags',
  });
  assert.equal(second.args.body.input.at(-1).type, 'function_call_output');

  // Another character for the next question: the conversation goes on with a preface.
  await page.getByLabel('Character').selectOption('eu:realm:grom');
  await page.locator('.pill-name', { hasText: 'Grom Hellhand' }).waitFor();
  await queue(textStream('He has **99c**.'));
  await askByKeyboard('And his gold?');
  await waitForSettled();
  assert.deepEqual((await callsOf('update_settings'))[0].args, {
    patch: { selectedCharacter: 'eu:realm:grom' },
  });
  const third = (await callsOf('ai_stream'))[2].args.body;
  assert.equal(third.instructions, first.args.body.instructions);
  assert.equal(third.input.length, 9);
  assert.match(
    third.input.at(-1).content[0].text,
    /^\(Now asking about Grom Hellhand, level 60, Orc Warrior, Hardcore, in Valley of Honor, Orgrimmar, 99c, data saved 10 min ago\.\)\n\nAnd his gold\?$/,
  );

  // Another provider starts a new conversation.
  await bridge(() =>
    globalThis.fakeBridge.emit('account-changed', {
      provider: 'anthropic',
      ready: true,
      chatgpt: { connected: false },
      keys: {},
    }),
  );
  await page.locator('.compose-meta', { hasText: 'Using GPT First' }).waitFor();
  await queue(recorded('messages-text'));
  await askByKeyboard('Anything else?');
  await waitForSettled();
  const fourth = (await callsOf('ai_stream'))[3].args.body;
  assert.equal(fourth.messages.length, 1);
  assert.match(fourth.system, /The player is asking about: Grom Hellhand/);
  assert.equal(await lastAssistant().locator('.answer').textContent(), 'Sell the grey items.\n');
  await mkdir(join(pagesRoot, 'test-artifacts'), { recursive: true });
  await page.screenshot({ path: join(pagesRoot, 'test-artifacts', 'overlay.png') });
});

test('each error kind has its line and button', async () => {
  await open();
  const status = (provider) => ({ provider, ready: true, chatgpt: { connected: true }, keys: {} });
  const cases = [
    ['openai', 'signin', null, "OpenAI didn't accept your key.", 'Open Quorvane', 'show_main'],
    ['openai', 'limit', null, 'OpenAI is getting too many questions. Try again in a minute.'],
    ['openai', 'billing', null, 'Your OpenAI account is out of credit.'],
    ['anthropic', 'billing', null, 'Your Anthropic account is out of credit.'],
    ['gemini', 'unavailable', null, 'Gemini is busy. Try again in a moment.'],
    [
      'openrouter',
      'noteligible',
      null,
      "OpenRouter can't answer with this key.",
      'Open Quorvane',
      'show_main',
    ],
    ['anthropic', 'refused', null, "Claude couldn't answer that. Try asking another way."],
    ['anthropic', 'invalid', null, 'Something went wrong. Try asking again.'],
    [
      'gemini',
      'network',
      'The answer was cut off. Ask again.',
      'The answer was cut off. Ask again.',
    ],
    ['gemini', 'network', '', "Can't reach Gemini. Check your internet connection."],
    ['openai', 'other', 'Raw <b>detail</b>', 'Something went wrong. Try asking again.'],
    ['openai', 'surprise', null, 'Something went wrong. Try asking again.'],
    ['chatgpt', 'signin', null, 'Your ChatGPT connection ended.', 'Connect again', 'show_main'],
    [
      'chatgpt',
      'noteligible',
      null,
      'Zelvik needs ChatGPT Plus or Pro.',
      'Open Quorvane',
      'show_main',
    ],
  ];
  let current = 'openai';
  for (const [provider, kind, message, line, action, command] of cases) {
    if (provider !== current) {
      await bridge((s) => globalThis.fakeBridge.emit('account-changed', s), status(provider));
      await page.waitForFunction(() => !document.querySelector('textarea').disabled);
      current = provider;
    }
    await queue([], {
      error: { kind, status: null, code: null, param: null, message, requestId: null },
    });
    await askByKeyboard(`${provider} ${kind}?`);
    await waitForSettled();
    const answer = lastAssistant();
    assert.equal(await answer.locator('.ai-error-line').textContent(), line, `${provider} ${kind}`);
    const buttons = answer.getByRole('button');
    assert.equal(await buttons.count(), action ? 1 : 0, `${provider} ${kind}`);
    if (action) {
      const before = (await callsOf(command)).length;
      await answer.getByRole('button', { name: action }).click();
      await page.waitForFunction(
        ([c, n]) => globalThis.fakeBridge.callsOf(c).length === n + 1,
        [command, before],
      );
    }
  }
  // ChatGPT's usage limit has a block of its own.
  await queue([], {
    error: { kind: 'limit', status: 429, code: null, param: null, message: 'x', requestId: null },
  });
  await askByKeyboard('More?');
  await waitForSettled();
  const block = lastAssistant().locator('.usage-limit');
  assert.equal(await block.locator('.usage-limit-title').textContent(), 'Usage limit reached');
  assert.equal(await block.locator('.usage-limit-provider').textContent(), ' ChatGPT');
  assert.equal(await block.locator('img.provider-logo').getAttribute('width'), '16');
  await block.getByRole('button', { name: 'Manage usage' }).click();
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('open_usage').length === 1);
  assert.match(
    await page.locator('.compose-meta').textContent(),
    /^Using ChatGPT plan Manage usage/,
  );
  assert.equal(await page.locator('b').count(), 0);
});

test('Stop keeps text already shown, and says Stopped. before any', async () => {
  await open();
  await queue([{ type: 'response.output_text.delta', delta: 'Half an answer' }], { hold: true });
  await askByKeyboard('Long one?');
  await lastAssistant().locator('.answer', { hasText: 'Half an answer' }).waitFor();
  assert.equal(await button('Add your last screenshot').isDisabled(), true);
  await button('Stop').click();
  await button('Ask').waitFor();
  const [stream] = await callsOf('ai_stream');
  assert.deepEqual(
    (await callsOf('ai_cancel')).map((c) => c.args),
    [{ requestId: stream.args.requestId }],
  );
  assert.equal(await lastAssistant().locator('.ai-error-line').count(), 0);
  assert.equal(await lastAssistant().locator('.answer').textContent(), 'Half an answer\n');

  await queue([], { hold: true });
  await askByKeyboard('Another?');
  await lastAssistant().getByRole('status', { name: 'Thinking' }).waitFor();
  await button('Stop').click();
  await waitForSettled();
  assert.equal(await lastAssistant().locator('.ai-error-line').textContent(), 'Stopped.');

  // New question empties the panel; a stopped question's late updates find no message.
  await queue([{ type: 'response.output_text.delta', delta: 'late' }], { hold: true });
  await askByKeyboard('Third?');
  await lastAssistant().locator('.answer').waitFor();
  await button('New question').click();
  await page.getByRole('heading', { name: 'What do you want to know?' }).waitFor();
  await button('Ask').waitFor();
  assert.equal(await page.locator('.message').count(), 0);
  assert.equal((await callsOf('ai_cancel')).length, 3);
});

test('questions pulled on mount and on overlay-shown', async () => {
  await open(() => {
    globalThis.fakeBridge.reply('take_question', {
      question: '  What drops here?  ',
      character: 'eu:realm:grom',
    });
    globalThis.fakeBridge.queueStream([
      { type: 'response.output_text.delta', delta: 'Boars.' },
      { type: 'response.completed', response: {} },
    ]);
  });
  await lastAssistant().locator('.answer', { hasText: 'Boars.' }).waitFor();
  assert.equal(await page.locator('.message-user .user-text').textContent(), 'What drops here?');
  assert.match(
    (await callsOf('ai_stream'))[0].args.body.instructions,
    /asking about: Grom Hellhand/,
  );

  const charsBefore = (await callsOf('wow_characters')).length;
  await queue(textStream('Wolves.'));
  await bridge(() => {
    globalThis.fakeBridge.reply('take_question', (args, call) => {
      // Taken once: the question is gone after the first pull.
      globalThis.fakeBridge.reply('take_question', null);
      return { question: 'And there?', character: null };
    });
    globalThis.fakeBridge.emit('overlay-shown');
  });
  await lastAssistant().locator('.answer', { hasText: 'Wolves.' }).waitFor();
  assert.ok((await callsOf('wow_characters')).length > charsBefore);
  await bridge(() => globalThis.fakeBridge.emit('overlay-shown'));
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('take_question').length === 3);
  assert.equal(await page.locator('.message-user').count(), 2);
  assert.equal((await callsOf('ai_stream')).length, 2);
});

test('the screenshot toggle: a note without one, the picture with one', async () => {
  await open();
  const toggle = button('Add your last screenshot');
  assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
  await queue(textStream('No picture.'));
  await askByKeyboard('What is this?');
  await waitForSettled();
  assert.equal(
    await page.locator('.note').textContent(),
    'No screenshot from the last 15 minutes. Take one in game first.',
  );
  assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
  assert.deepEqual((await callsOf('wow_latest_screenshot'))[0].args, { maxAgeSecs: 900 });
  assert.equal((await callsOf('ai_stream'))[0].args.body.input[0].content.length, 1);

  await bridge((data) => {
    globalThis.fakeBridge.reply('wow_latest_screenshot', {
      name: 'shot.png',
      takenAt: 1,
      mime: 'image/png',
      data,
    });
  }, PNG_BASE64);
  await toggle.click();
  await queue(textStream('A picture.'));
  await askByKeyboard('And this?');
  await waitForSettled();
  assert.equal(await page.locator('.note').count(), 0);
  const image = page.locator('.message-user').last().getByRole('img', { name: 'Your screenshot' });
  assert.equal(await image.getAttribute('src'), `data:image/png;base64,${PNG_BASE64}`);
  const sent = (await callsOf('ai_stream'))[1].args.body.input.at(-1).content[1];
  assert.deepEqual(sent, {
    type: 'input_image',
    image_url: `data:image/png;base64,${PNG_BASE64}`,
    detail: 'auto',
  });

  await bridge(() => globalThis.fakeBridge.fail('wow_latest_screenshot', 'Disk trouble.'));
  await toggle.click();
  await queue(textStream('Still answered.'));
  await askByKeyboard('Once more?');
  await waitForSettled();
  assert.equal(await page.locator('.note').textContent(), "Couldn't add your screenshot.");
  assert.equal(await lastAssistant().locator('.answer').textContent(), 'Still answered.\n');
});

test('a large screenshot goes at most 1600 pixels wide, as JPEG', async () => {
  await open(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 3200;
    canvas.height = 801;
    const draw = canvas.getContext('2d');
    draw.fillStyle = '#3a6';
    draw.fillRect(0, 0, 3200, 801);
    const data = canvas.toDataURL('image/png').split(',')[1];
    globalThis.fakeBridge.reply('wow_latest_screenshot', {
      name: 'big.png',
      takenAt: 1,
      mime: 'image/png',
      data,
    });
  });
  await button('Add your last screenshot').click();
  await queue(textStream('Green.'));
  await askByKeyboard('What colour?');
  await waitForSettled();
  const sent = (await callsOf('ai_stream'))[0].args.body.input[0].content[1].image_url;
  assert.match(sent, /^data:image\/jpeg;base64,/);
  const size = await page.evaluate(async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    return [image.naturalWidth, image.naturalHeight];
  }, sent);
  assert.deepEqual(size, [1600, 401]);
});

test('raw HTML in an answer is text, and links open in the browser', async () => {
  await open();
  const answer =
    '<b>bold</b> <img src="x" onerror="globalThis.hacked = 1"> see https://example.org/guide and [this](https://example.org/b)';
  await queue(textStream(answer));
  await askByKeyboard('Show me <i>markup</i>');
  await waitForSettled();
  const shown = lastAssistant().locator('.answer');
  assert.equal(await shown.locator('b, img, i').count(), 0);
  assert.match(await shown.textContent(), /^<b>bold<\/b> <img src=.x. onerror=/);
  assert.equal(
    await page.locator('.message-user .user-text').textContent(),
    'Show me <i>markup</i>',
  );
  assert.equal(await page.evaluate(() => globalThis.hacked), undefined);
  const address = page.url();
  await shown.getByRole('link', { name: 'https://example.org/guide' }).click();
  await shown.getByRole('link', { name: 'this' }).click();
  await page.waitForFunction(() => globalThis.fakeBridge.callsOf('open_external').length === 2);
  assert.deepEqual(
    (await callsOf('open_external')).map((c) => c.args.url),
    ['https://example.org/guide', 'https://example.org/b'],
  );
  assert.equal(page.url(), address);
  assert.deepEqual(outsideRequests, []);
});

// The answer's HTML as the browser writes it, with the white space between tags left out when
// `spaceless`: a streaming answer's joined pieces have their own.
const shownAnswer = (spaceless) =>
  page.evaluate((spaced) => {
    const html = document.querySelector('.message-assistant:last-child .answer').innerHTML;
    return spaced ? html.replace(/>\s+</g, '><') : html;
  }, spaceless);
// The same for `html`, as if it were the answer's one block.
const asShown = (html, spaceless) =>
  page.evaluate(
    ([markup, spaced]) => {
      const block = document.createElement('template');
      block.innerHTML = `<div class="answer-block">${markup}</div>`;
      return spaced ? block.innerHTML.replace(/>\s+</g, '><') : block.innerHTML;
    },
    [html, spaceless],
  );
const deltas = (text, size) => {
  const events = [];
  for (let i = 0; i < text.length; i += size) {
    events.push({ type: 'response.output_text.delta', delta: text.slice(i, i + size) });
  }
  return events;
};
// Every event played, one a task, and the frame after the last one drawn.
async function waitForPlayed(timeout = undefined) {
  await page.waitForFunction(() => globalThis.fakeBridge.heldStreams() === 1, null, { timeout });
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  );
}

test('a streamed answer shows as its whole text renders, while it streams and once stopped', async () => {
  await open();
  // Texts whose pieces join as the whole text renders while they stream, and (last) ones that
  // may show a little differently until the answer is finished.
  const cases = [
    ['list', '- **Linen Cloth** x20, see https://example.org/a\n- `Tin Bar` "x5"\n- 12g 34s\n'],
    ['numbered', '3. one\n1. two\n   - under\n   - more\n     1. deep\n     2. deeper\n4. three\n'],
    ['lines', 'First line\nsecond *line*\nthird line\n'],
    ['lazy', '- item\ncarried on\n  - nested\n  also\n- next\n'],
    ['markers', '- a\n+ b\n* c\n1) d\n2) e\n'],
    ['heading', '# Bags\nYour bags:\n- one\n- two\nAll for now.\n'],
    ['table', 'Gold:\n| who | gold |\n|---|---|\n| Lunara | 12g |\n| Grom | 99c |\n'],
    ['fence', '- code:\n  ```\n  /use x\n  ```\n- more\n'],
    ['rule', 'a\n***\nb\n'],
    ['loose', '- a\n\n- b\n- c\n\n  more of c\n', 'differs'],
    ['setext', 'one\ntwo\n===\n', 'differs'],
    ['reference', 'see [the guide]\nand more\n\n[the guide]: https://example.org/g\n', 'differs'],
  ];
  for (const [name, text, differs] of cases) {
    await queue(deltas(text, 3), { hold: true, perTick: 1 });
    await askByKeyboard(name);
    await waitForPlayed();
    const whole = renderMarkdown(text);
    if (!differs) assert.equal(await shownAnswer(true), await asShown(whole, true), name);
    await button('Stop').click();
    await waitForSettled();
    assert.equal(await shownAnswer(false), await asShown(whole, false), name);
  }
});

test('the end of an answer is drawn as it streamed before the answer is rendered whole', async () => {
  await open();
  // The text of each answer block the page drew, as of the frame after it changed last.
  await page.evaluate(() => {
    globalThis.drawn = [];
    let block = null;
    const look = () => {
      const shown = document.querySelector('.message-assistant .answer-block');
      if (shown && shown !== block) globalThis.drawn.push('');
      block = shown ?? block;
      if (shown) globalThis.drawn[globalThis.drawn.length - 1] = shown.textContent;
      if (!globalThis.stopLooking) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  // All in one task with its end, as the last events of a long answer come.
  const text = '- one\n- two\n- the last one\n';
  await queue([...deltas(text, 4), { type: 'response.completed', response: {} }]);
  await askByKeyboard('List them');
  await waitForSettled();
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
  );
  const drawn = await page.evaluate(() => {
    globalThis.stopLooking = true;
    return globalThis.drawn;
  });
  assert.equal(drawn.length, 2, JSON.stringify(drawn));
  assert.match(drawn[0], /the last one/);
  assert.match(drawn[1], /the last one/);
});

// The answer's outermost list items as shown (white space between tags left out), each with the
// number it shows when the list is numbered; given `html`, the same for that HTML as one block.
const shownItems = (html = null) =>
  page.evaluate((markup) => {
    let block = document.querySelector('.message-assistant:last-child .answer-block');
    if (markup !== null) {
      const template = document.createElement('template');
      template.innerHTML = `<div>${markup}</div>`;
      block = template.content.firstElementChild;
    }
    return [...block.querySelectorAll(':scope > ul, :scope > ol')].flatMap((list) =>
      [...list.children].map((item, i) => {
        const html = item.innerHTML.replace(/>\s+</g, '><').trim();
        return list.tagName === 'OL' ? `${list.start + i}. ${html}` : html;
      }),
    );
  }, html);

test('a long single-spaced list is all on screen while it streams, settled items kept', async () => {
  await open();
  const text = singleSpacedList(32 * 1024);
  await queue(deltas(text, 4), { hold: true, perTick: 1 });
  await askByKeyboard('What is in my bags?');
  // The first item once it has settled: the items after it are on screen.
  await page.waitForFunction(
    () => {
      const shown = document.querySelectorAll('.message-assistant .answer li');
      globalThis.firstItem = shown[0];
      return shown.length > 3;
    },
    null,
    { timeout: LONG_WAIT_MS },
  );
  await waitForPlayed(LONG_WAIT_MS);
  await lastAssistant().locator('li', { hasText: LAST_ITEM }).waitFor();
  assert.equal(await page.evaluate(() => document.contains(globalThis.firstItem)), true);
  const whole = renderMarkdown(text);
  const items = await shownItems();
  assert.equal(items.length, text.match(/^- /gm).length);
  // Compared without printing 32 KiB of HTML when they differ.
  const wanted = await shownItems(whole);
  const at = items.findIndex((item, i) => item !== wanted[i]);
  assert.equal(at, -1, `item ${at}: ${items[at]} / ${wanted[at]}`);
  // The items went into the lists: beside them the answer's block holds a line break each, not
  // one an item for the browser to walk past in every frame.
  const [nodes, lists] = await page.evaluate(() => {
    const block = document.querySelector('.message-assistant:last-child .answer-block');
    return [block.childNodes.length, block.children.length];
  });
  assert.ok(nodes <= 2 * lists, `${nodes} nodes beside ${lists} lists`);
  await button('Stop').click();
  await waitForSettled();
  assert.ok((await shownAnswer(false)) === (await asShown(whole, false)));

  // A numbered list goes on counting however it is laid out while it streams.
  const numbered = Array.from({ length: 150 }, (_, i) => `1. Step ${i + 1}\n`).join('');
  await queue(deltas(numbered, 3), { hold: true, perTick: 1 });
  await askByKeyboard('And the steps?');
  await waitForPlayed(LONG_WAIT_MS);
  const steps = await shownItems();
  assert.deepEqual(steps, await shownItems(renderMarkdown(numbered)));
  assert.equal(steps.at(-1), '150. Step 150');
  await button('Stop').click();
  await waitForSettled();
});
