// A stand-in for the shell's script message handler, for page tests in Node and in the browser.
//
// It answers every command from a table of replies set by the test, records each call, can
// hold a reply until the test releases it, and delivers events the way the shell does (through
// the page's `__quorvane_event`), but only to events a page subscribed to. Channel commands
// (`ai_stream`) can be given recorded streams: each call plays the next one into its channel
// the way the shell does (through the page's `__quorvane_channel`), then settles or is held
// until an `ai_cancel` of its request id.

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

// A new task of the event loop, as each message from the shell arrives in; a message port rather
// than a timer, which browsers slow down to 4 ms once timers nest. One port pair serves every
// wait, and it is closed while nobody waits so that it never keeps a Node process alive.
let taskPorts = null;
const taskWaiters = [];

function nextTask() {
  if (!taskPorts) {
    taskPorts = new MessageChannel();
    taskPorts.port1.onmessage = () => {
      taskWaiters.shift()?.();
      if (taskWaiters.length === 0) {
        taskPorts.port1.close();
        taskPorts = null;
      }
    };
  }
  const next = new Promise((resolve) => taskWaiters.push(resolve));
  taskPorts.port2.postMessage(null);
  return next;
}

// What the core rejects a stopped stream with.
const STOPPED = {
  kind: 'cancelled',
  status: null,
  code: null,
  param: null,
  message: 'Stopped.',
  requestId: null,
};

export class FakeBridge {
  constructor() {
    this.calls = [];
    this.replies = new Map();
    this.held = new Map();
    this.listening = new Map();
    this.streams = [];
    this.streaming = new Map();
  }

  // The next `ai_stream` call (one call per queued stream, in order) sends `events` (an array, or
  // any iterable, read as they are sent) through its channel, `perTick` of them per task when given, then answers `{ok: null}`, rejects with
  // `error`, or with `hold` waits for an `ai_cancel` of its request and rejects as stopped.
  queueStream(events, { error, hold = false, perTick = Infinity } = {}) {
    this.streams.push({ events, error, hold, perTick });
    return this;
  }

  // Streams still waiting for their `ai_cancel`.
  heldStreams() {
    return this.streaming.size;
  }

  // Answers `cmd` with `value`, or with `value(args, call)` when it is a function.
  // Either ends a `hold` of `cmd` for the calls that follow.
  reply(cmd, value) {
    this.held.delete(cmd);
    this.replies.set(cmd, { ok: value });
    return this;
  }

  // Rejects `cmd` with the error value `error`.
  fail(cmd, error) {
    this.held.delete(cmd);
    this.replies.set(cmd, { error });
    return this;
  }

  // Keeps every following call of `cmd` waiting until the test settles it with
  // `release(cmd, index, reply)`, index counting the held calls; `reply` is {ok} or {error}.
  hold(cmd) {
    this.held.set(cmd, []);
    return this;
  }

  release(cmd, index, reply) {
    const waiting = this.held.get(cmd)?.[index];
    if (!waiting) throw new Error(`no held call ${index} of ${cmd}`);
    waiting.resolve(reply);
  }

  heldCount(cmd) {
    return this.held.get(cmd)?.length ?? 0;
  }

  callsOf(cmd) {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  // Sends `event` with `payload` to the page's subscribers; answers how many there were.
  emit(event, payload = null) {
    const count = this.listening.get(event)?.size ?? 0;
    if (count > 0) globalThis.__quorvane_event(event, JSON.stringify(payload));
    return count;
  }

  subscribers(event) {
    return this.listening.get(event)?.size ?? 0;
  }

  install(target = globalThis) {
    target.webkit = { messageHandlers: { quorvane: { postMessage: (text) => this.#post(text) } } };
    return this;
  }

  async #post(text) {
    const { cmd, args } = JSON.parse(text);
    const call = { cmd, args };
    this.calls.push(call);
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') {
      this.#track(cmd, args);
      return JSON.stringify({ ok: null });
    }
    let reply;
    const waiting = this.held.get(cmd);
    // A stop reaches its held stream whatever the stop command itself answers.
    if (cmd === 'ai_cancel') this.streaming.get(args?.requestId)?.();
    if (cmd === 'ai_stream' && this.streams.length > 0) {
      reply = await this.#play(this.streams.shift(), args);
    } else if (waiting) {
      const pending = deferred();
      waiting.push(pending);
      reply = await pending.promise;
    } else {
      const fallback = cmd === 'ai_cancel' ? { ok: null } : { error: `unknown command ${cmd}` };
      reply = this.replies.get(cmd) ?? fallback;
      if (typeof reply.ok === 'function') reply = { ok: reply.ok(args, call) };
    }
    // A real bridge replies asynchronously; keep that so tests see the same ordering.
    await Promise.resolve();
    return JSON.stringify(reply);
  }

  async #play({ events, error, hold, perTick }, { requestId, onEvent }) {
    const id = onEvent?.channel;
    let sent = 0;
    for (const event of events) {
      if (sent > 0 && sent % perTick === 0) await nextTask();
      globalThis.__quorvane_channel?.(id, JSON.stringify(event));
      sent += 1;
    }
    if (hold) {
      await new Promise((resolve) => this.streaming.set(requestId, resolve));
      this.streaming.delete(requestId);
      return { error: STOPPED };
    }
    return error === undefined ? { ok: null } : { error };
  }

  #track(cmd, { event, handler }) {
    let ids = this.listening.get(event);
    if (!ids) {
      ids = new Set();
      this.listening.set(event, ids);
    }
    if (cmd === 'plugin:event|listen') ids.add(handler);
    else ids.delete(handler);
  }
}
