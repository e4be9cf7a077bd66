// The page side of the native bridge.
//
// Calls go to the shell's script message handler "quorvane": one JSON text
// {"cmd": NAME, "args": {...}} per call, answered with a JSON text {"ok": VALUE} or
// {"error": VALUE}. The reply is JSON text rather than a native object so member order survives.
// Events come the other way: the shell calls window.__quorvane_event(name, payloadJsonText) in
// every page, and this module hands them to the handlers registered with `listen`.
// Channels carry a command's sequence of messages to the page that called it: the command gets
// {"channel": N} as an argument, and the shell calls window.__quorvane_channel(N, messageJsonText)
// in that page only, once per message, in order.

const handlersByEvent = new Map();
let nextHandlerId = 1;

function nativeHandler() {
  return globalThis.webkit?.messageHandlers?.quorvane;
}

export async function invoke(cmd, args = {}) {
  const native = nativeHandler();
  if (!native) throw new Error('the desktop bridge is not available');
  const reply = JSON.parse(await native.postMessage(JSON.stringify({ cmd, args })));
  if (Object.hasOwn(reply, 'error')) throw reply.error;
  return reply.ok;
}

// Subscribes `handler` to the program's event `event`; resolves with the function that
// unsubscribes it. The handler receives { event, id, payload }.
export async function listen(event, handler) {
  const id = nextHandlerId++;
  let handlers = handlersByEvent.get(event);
  if (!handlers) {
    handlers = new Map();
    handlersByEvent.set(event, handlers);
  }
  // Registered before the native side knows, so an event sent right after it answers is not lost.
  handlers.set(id, handler);
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (error) {
    handlers.delete(id);
    throw error;
  }
  return async () => {
    if (!handlers.delete(id)) return;
    if (handlers.size === 0) handlersByEvent.delete(event);
    await invoke('plugin:event|unlisten', { event, handler: id });
  };
}

function deliver(event, payloadText) {
  const handlers = handlersByEvent.get(event);
  if (!handlers) return;
  const payload = JSON.parse(payloadText);
  // A copy, so a handler that unsubscribes (or subscribes) while it runs does not disturb the loop.
  for (const [id, handler] of [...handlers]) {
    try {
      handler({ event, id, payload });
    } catch (error) {
      console.error(error);
    }
  }
}

globalThis.__quorvane_event = deliver;

const channels = new Map();
let nextChannelId = 1;

// A channel to pass as a command argument (it is sent as {"channel": N}); `onMessage` receives
// each message the command sends through it, parsed, in order, until `close()`.
export function channel(onMessage) {
  const id = nextChannelId++;
  channels.set(id, onMessage);
  return {
    id,
    toJSON: () => ({ channel: id }),
    close: () => {
      channels.delete(id);
    },
  };
}

function deliverToChannel(id, messageText) {
  const onMessage = channels.get(id);
  if (!onMessage) return;
  try {
    onMessage(JSON.parse(messageText));
  } catch (error) {
    console.error(error);
  }
}

globalThis.__quorvane_channel = deliverToChannel;
