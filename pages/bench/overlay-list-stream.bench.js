// How long a long single-spaced list takes to be on screen in the overlay page while it streams
// in 4-character deltas: headless chromium, the fake bridge playing the
// `response.output_text.delta` events 60 a task, timed from the first event's arrival until the
// last item is shown, and until the finished answer has been rendered whole; the answer's letters
// are then checked against those sent. It also prints how long the first and the last 64 KiB of
// deltas took to arrive (the page handles them on the thread that renders, so a frame that grows
// with the answer shows up as a slower last window), and how long the fake bridge takes to play
// the same events into a channel that only counts them, the floor under every other figure.
//   node pages/bench/overlay-list-stream.bench.js [--per-task N] [KiB ...]  (60; 64 128 1024)
// 60 a task is how the shell hands a flood of them over: each is a call into the page that
// WebKit's web process receives as one IPC message, and it dispatches the messages waiting for it
// in batches before it goes back to its run loop, up to 600 and never fewer than 60 while the
// queue stays long (IPC::Connection::numberOfMessagesToProcess). One a task (--per-task 1) is
// what a browser's message port costs, more than the page's own work on each event.
import { withOverlayPage } from './overlay-page.js';
import { LAST_ITEM, singleSpacedList } from '../overlay/testing/list-answer.js';

const args = process.argv.slice(2);
let perTask = 60;
if (args[0] === '--per-task') {
  perTask = Number(args[1]);
  args.splice(0, 2);
}
const SIZES_KIB = args.map(Number);
if (SIZES_KIB.length === 0) SIZES_KIB.push(64, 128, 1024);
const DELTA = 4;
const WINDOW = 64 * 1024;

// The events, made in the page one at a time as the fake bridge plays them. Handed over from here
// as a quarter of a million objects, they made the browser's one task that took them in (and so
// the bridge's first few) seconds longer, and filled the page's heap, which the shell's messages
// never are in: they wait in its IPC queue, in another process.
function installEvents(delta) {
  globalThis.benchEvents = function* events(text) {
    for (let i = 0; i < text.length; i += delta) {
      yield { type: 'response.output_text.delta', delta: text.slice(i, i + delta) };
    }
    yield { type: 'response.completed', response: {} };
  };
}

async function openPage(page, origin) {
  await page.goto(`${origin}test/overlay.html`);
  await page.evaluate(installEvents, DELTA);
}

async function timeOnce(page, origin, text) {
  await openPage(page, origin);
  return page.evaluate(
    async ([wanted, last, window, perTick]) => {
      const bridge = globalThis.fakeBridge;
      bridge.queueStream(globalThis.benchEvents(wanted), { perTick });
      await globalThis.startOverlay();
      let first = null;
      let firstWindow = null;
      let lastWindow = null;
      let arrived = 0;
      const deliver = globalThis.__quorvane_channel;
      globalThis.__quorvane_channel = (id, message) => {
        const now = performance.now();
        first ??= now;
        deliver(id, message);
        arrived += JSON.parse(message).delta?.length ?? 0;
        if (firstWindow === null && arrived >= window) firstWindow = performance.now() - first;
        if (arrived >= wanted.length - window) lastWindow ??= now;
      };
      // Looking at the end of the answer only, so that checking costs the same at every size.
      const lastShown = () => {
        let node = document.querySelector('.message-assistant .answer');
        while (node?.lastElementChild) node = node.lastElementChild;
        return node?.textContent ?? '';
      };
      const done = new Promise((resolve) => {
        const check = () => {
          if (lastShown().includes(last)) resolve(performance.now());
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      while (!document.querySelector('textarea') || document.querySelector('textarea').disabled) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      const field = document.querySelector('textarea');
      field.value = 'What is in my bags?';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((resolve) => requestAnimationFrame(resolve));
      document.querySelector('button[aria-label="Ask"]').click();
      const end = await done;
      // Then the finished answer, rendered whole, is on screen once Ask is back.
      while (!document.querySelector('button[aria-label="Ask"]')) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const finished = performance.now();
      const letters = (text) => text.replace(/[^A-Za-z0-9]/g, '').length;
      const shown = document.querySelector('.message-assistant .answer').textContent;
      if (letters(shown) !== letters(wanted)) {
        throw new Error(`${letters(shown)} letters on screen, ${letters(wanted)} sent`);
      }
      return {
        total: end - first,
        firstWindow,
        lastWindow: end - lastWindow,
        finished: finished - first,
      };
    },
    [text, LAST_ITEM, WINDOW, perTask],
  );
}

// The same events played by the fake bridge into a channel that only counts them: what the
// stream costs before the page does anything with it.
async function timeBridgeAlone(page, origin, text) {
  await openPage(page, origin);
  return page.evaluate(async ([text, perTick]) => {
    globalThis.fakeBridge.queueStream(globalThis.benchEvents(text), { perTick });
    let first = null;
    let last = null;
    globalThis.__quorvane_channel = () => {
      last = performance.now();
      first ??= last;
    };
    const call = { cmd: 'ai_stream', args: { requestId: 'r', body: {}, onEvent: { channel: 1 } } };
    await globalThis.webkit.messageHandlers.quorvane.postMessage(JSON.stringify(call));
    return last - first;
  }, [text, perTask]);
}

await withOverlayPage(async (page, origin) => {
  for (const kib of SIZES_KIB) {
    const text = singleSpacedList(kib * 1024);
    const alone = await timeBridgeAlone(page, origin, text);
    const { total, firstWindow, lastWindow, finished } = await timeOnce(page, origin, text);
    const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
    console.log(
      `${kib} KiB (${Math.ceil(text.length / DELTA)} deltas, ${perTask} a task): ` +
        `all on screen in ${s(total)}, ` +
        `finished and rendered whole in ${s(finished)}; ` +
        `first 64 KiB ${s(firstWindow)}, last 64 KiB ${s(lastWindow)}; the bridge alone ${s(alone)}`,
    );
  }
});
