// The assistant's panel: pick a character, ask or tap a question, optionally with the newest
// screenshot, and read the answer as it streams, with a line for every lookup it made.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { api, errorText } from '../shared/api.js';
import { invoke, listen } from '../shared/bridge.js';
import { describeCharacter, firstName, timeAgo } from '../shared/format.js';
import {
  IconArrowUp,
  IconCheck,
  IconClose,
  IconExternal,
  IconImage,
  IconPlus,
  IconStop,
} from '../shared/line-icons.jsx';
import { AppMark } from '../shared/logos.jsx';
import { PROVIDERS, pickModel, suggestQuestions } from '../shared/providers.js';
import { useAppState } from '../shared/store.js';
import { Avatar } from '../shared/widgets.jsx';
import { aiError } from './ai-error.js';
import { askAi, newConversation } from './ask.js';
import { AiErrorView } from './error-view.jsx';
import { downscaleImage, parseDataUrl } from './images.js';
import { renderMarkdown } from './markdown.js';
import { StreamedMarkdown } from './streamed-markdown.js';
import { buildInstructions, characterLine } from './tools.js';

const SCREENSHOT_MAX_AGE_SECS = 900;
const SUGGESTIONS_SHOWN = 4;
const COMPOSE_MIN_PX = 24;
const COMPOSE_MAX_PX = 140;
// How long a finished answer waits for the frame that shows the end of its stream when the panel
// draws none (hidden, it may not).
const STREAMED_END_WAIT_MS = 250;

const providerName = (id) => (Object.hasOwn(PROVIDERS, id) ? PROVIDERS[id].name : id);

const logTo = (tag) => (error) => console.error(tag, error);

function asAiError(error) {
  if (error !== null && typeof error === 'object' && typeof error.kind === 'string') return error;
  return aiError('other', errorText(error));
}

function useDerived(store, models) {
  const characters = Array.isArray(store.chars?.characters)
    ? store.chars.characters.filter((c) => c !== null && typeof c === 'object')
    : [];
  const selectedKey = store.settings?.selectedCharacter;
  const selected = characters.find((c) => c.key === selectedKey) ?? characters[0] ?? null;
  const provider =
    store.ai?.ready === true && typeof store.ai.provider === 'string' ? store.ai.provider : null;
  let modelName = null;
  if (provider && models?.provider === provider) {
    const slug = pickModel(provider, models.list, store.settings?.models?.[provider]);
    const model = Array.isArray(models.list) ? models.list.find((m) => m?.slug === slug) : null;
    modelName = model ? String(model.name ?? model.slug) : null;
  }
  return { characters, selected, provider, modelName, sample: store.chars?.sample === true };
}

function MarkdownBlock({ text }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  // The HTML comes from the Markdown renderer with raw HTML turned off.
  return <div class="answer-block" dangerouslySetInnerHTML={{ __html: html }} />;
}

// While an answer streams (its text changes at most once a frame) only its unsettled tail is
// rendered again; what has settled stays on screen as it was rendered, so a long answer costs
// no more per frame as it grows. `added` is what the text grew by since it last changed (see
// `flushStreamed`), so that the whole text is never read while it streams.
function StreamedBlock({ text, added }) {
  const element = useRef(null);
  const view = useRef(null);
  useLayoutEffect(() => {
    view.current ??= new StreamedMarkdown(element.current);
    view.current.show(text, added);
  }, [text]);
  return <div class="answer-block" ref={element} />;
}

// A finished answer is rendered whole, so that it reads exactly as its whole text says.
function Answer({ text, added, streaming }) {
  const openLink = (event) => {
    const link = event.target.closest?.('a');
    if (!link || !event.currentTarget.contains(link)) return;
    event.preventDefault();
    const href = link.getAttribute('href');
    if (href) api.openExternal(href).catch(logTo('link'));
  };
  return (
    <div class="answer" onClick={openLink}>
      {streaming ? (
        <StreamedBlock key="streaming" text={text} added={added} />
      ) : (
        <MarkdownBlock key="done" text={text} />
      )}
    </div>
  );
}

function Message({ message }) {
  const { role, text, added, image, activity, status, error, provider } = message;
  return (
    <div class={`message message-${role}`}>
      {image && <img class="message-image" src={image} alt="Your screenshot" />}
      {activity.length > 0 && (
        <ul class="activity">
          {activity.map((label, i) => (
            <li key={i}>
              <IconCheck width={14} height={14} /> {label}
            </li>
          ))}
        </ul>
      )}
      {role === 'assistant' && text !== '' && (
        <Answer text={text} added={added} streaming={status === 'streaming'} />
      )}
      {role === 'assistant' && status === 'streaming' && text === '' && (
        <div class="typing" role="status" aria-label="Thinking">
          <span />
          <span />
          <span />
        </div>
      )}
      {role === 'user' && <p class="user-text">{text}</p>}
      {status === 'error' && <AiErrorView error={error} provider={provider} />}
    </div>
  );
}

function EmptyState({ ready, selected, onAsk }) {
  if (!ready) {
    return (
      <div class="empty">
        <h1>Choose an AI to start asking</h1>
        <p>ChatGPT, Claude, Gemini or another AI answers with your characters in mind.</p>
        <button
          type="button"
          class="button-primary"
          onClick={() => api.showMain().catch(logTo('main'))}
        >
          Open Quorvane
        </button>
      </div>
    );
  }
  return (
    <div class="empty">
      <h1>What do you want to know?</h1>
      <p>
        {selected
          ? `Ask about ${firstName(selected.name)}'s gold, bags, quests or gear, or anything about the game.`
          : "Quorvane can't see your characters yet. Install the Zelvik add-on, log in and type /reload. You can still ask about the game."}
      </p>
      <ul class="suggestions">
        {suggestQuestions(selected, SUGGESTIONS_SHOWN).map((question) => (
          <li key={question}>
            <button type="button" onClick={() => onAsk(question)}>
              {question}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function CharacterPill({ characters, selected, sample, onChoose }) {
  if (!selected) return <span class="overlay-title">Quorvane</span>;
  const meta = `${describeCharacter(selected)} · updated ${timeAgo(selected.savedAt)}${sample ? ' · sample' : ''}`;
  return (
    <div class="pill">
      <Avatar c={selected} size={26} />
      <div class="pill-text">
        <span class="pill-name">{selected.name}</span>
        <span class="pill-meta">{meta}</span>
      </div>
      <select
        class="pill-choice"
        aria-label="Character"
        value={selected.key}
        onChange={(event) => onChoose(event.currentTarget.value)}
      >
        {characters.map((c) => (
          <option key={c.key} value={c.key}>
            {`${c.name}, ${describeCharacter(c)}`}
          </option>
        ))}
      </select>
    </div>
  );
}

export function Overlay() {
  const store = useAppState();
  const [messages, setMessages] = useState([]);
  const [compose, setCompose] = useState('');
  const [busy, setBusy] = useState(false);
  const [attach, setAttach] = useState(false);
  const [note, setNote] = useState(null);
  const [models, setModels] = useState(null);
  const [pulled, setPulled] = useState(null);
  const derived = useDerived(store, models);
  const { characters, selected, provider, modelName, sample } = derived;

  const composeRef = useRef(null);
  const listRef = useRef(null);
  const conversation = useRef(null);
  const currentRequest = useRef(null);
  const running = useRef(null);
  // Handlers registered once read the page's newest values through this.
  const latest = useRef(null);
  latest.current = { store, models, attach, ...derived };

  // Streamed text waits here for the next animation frame, so a long answer costs one render
  // a frame however many events it arrives in: by message, its newest whole text and the parts
  // it grew by since the last frame (null once one is not known).
  const streamed = useRef(new Map());
  const frame = useRef(0);

  const focusCompose = () => composeRef.current?.focus();
  const updateMessage = (id, change) =>
    setMessages((list) => list.map((m) => (m.id === id ? change(m) : m)));
  const flushStreamed = () => {
    frame.current = 0;
    const texts = streamed.current;
    if (texts.size === 0) return;
    streamed.current = new Map();
    const grown = (m, { text, parts }) => ({ ...m, text, added: parts && parts.join('') });
    setMessages((list) => list.map((m) => (texts.has(m.id) ? grown(m, texts.get(m.id)) : m)));
  };
  const streamText = (id, text, added) => {
    const waiting = streamed.current.get(id);
    let parts = waiting ? waiting.parts : [];
    if (added === null) parts = null;
    else parts?.push(added);
    streamed.current.set(id, { text, parts });
    if (!frame.current) frame.current = requestAnimationFrame(flushStreamed);
  };
  // Resolves once the text still waiting for a frame has been drawn as it streamed: a long
  // answer takes a second or more to render whole, and what came last should not wait for that.
  const showStreamed = (id) => {
    if (!streamed.current.has(id)) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, STREAMED_END_WAIT_MS);
      // The first runs in the frame that flushes the text, the second once that frame is drawn.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          clearTimeout(timer);
          resolve();
        }),
      );
    });
  };
  const takeStreamed = (id) => {
    const text = streamed.current.get(id)?.text;
    streamed.current.delete(id);
    return text;
  };

  const chooseModel = async (current) => {
    let list = current.models?.provider === current.provider ? current.models.list : undefined;
    if (list === undefined) {
      list = await api.models(current.provider);
      setModels({ provider: current.provider, list });
    }
    const saved = current.store.settings?.models?.[current.provider];
    return pickModel(current.provider, list, saved);
  };

  const screenshot = async () => {
    let image = null;
    try {
      const shot = await api.latestScreenshot(SCREENSHOT_MAX_AGE_SECS);
      if (shot && typeof shot.mime === 'string' && typeof shot.data === 'string') {
        image = await downscaleImage(`data:${shot.mime};base64,${shot.data}`);
      } else {
        setNote('No screenshot from the last 15 minutes. Take one in game first.');
      }
    } catch (error) {
      console.error('screenshot', error);
      setNote("Couldn't add your screenshot.");
    }
    setAttach(false);
    return image;
  };

  const ask = async (rawText, characterKey = null) => {
    const question = String(rawText ?? '').trim();
    if (question === '' || running.current) return;
    const current = latest.current;
    const character =
      (characterKey && current.characters.find((c) => c.key === characterKey)) || current.selected;
    const run = { controller: new AbortController() };
    running.current = run;
    setBusy(true);
    setNote(null);
    setCompose('');
    const image = current.attach ? await screenshot() : null;
    if (run.dropped) {
      // New question came while the screenshot was read: this question is gone with the rest.
      running.current = null;
      setBusy(false);
      return;
    }
    const assistantId = crypto.randomUUID();
    setMessages((list) => [
      ...list,
      {
        id: crypto.randomUUID(),
        role: 'user',
        text: question,
        image,
        activity: [],
        status: 'done',
      },
      {
        id: assistantId,
        role: 'assistant',
        text: '',
        activity: [],
        status: 'streaming',
        provider: current.provider,
      },
    ]);
    try {
      if (!current.provider) throw aiError('signin', 'Choose an AI in Quorvane to start asking.');
      const model = await chooseModel(current);
      if (!model) throw aiError('noteligible', 'There is no model to ask.');
      let held = conversation.current;
      let text = question;
      if (held && held.provider === current.provider) {
        held = { ...held, model };
        if (character && character.key !== held.characterKey) {
          text = `(Now asking about ${characterLine(character)}.)\n\n${question}`;
          held.characterKey = character.key;
        }
      } else {
        const instructions = buildInstructions(character, current.characters, current.sample);
        held = newConversation(current.provider, model, instructions, character?.key ?? null);
      }
      const result = await askAi(
        held,
        text,
        parseDataUrl(image),
        { selectedKey: character?.key ?? null, characters: current.characters },
        {
          onText: (answer, added) => streamText(assistantId, answer, added),
          onActivity: (label) =>
            updateMessage(assistantId, (m) => ({ ...m, activity: [...m.activity, label] })),
          onRequest: (id) => {
            currentRequest.current = id;
          },
        },
        { signal: run.controller.signal },
      );
      // A New question while this one ran has dropped the conversation it belonged to.
      if (!run.dropped) conversation.current = result.conversation;
      await showStreamed(assistantId);
      takeStreamed(assistantId);
      updateMessage(assistantId, (m) => ({ ...m, text: result.text, status: 'done' }));
    } catch (thrown) {
      const error = asAiError(thrown);
      console.error('ask', error);
      const partial = takeStreamed(assistantId);
      updateMessage(assistantId, (m) => {
        const text = partial ?? m.text;
        if (error.kind === 'cancelled' && text !== '') return { ...m, text, status: 'done' };
        return { ...m, text, status: 'error', error };
      });
    } finally {
      currentRequest.current = null;
      running.current = null;
      setBusy(false);
      focusCompose();
    }
  };
  const askRef = useRef(ask);
  askRef.current = ask;

  const stop = () => {
    const run = running.current;
    if (!run) return;
    run.controller.abort();
    if (currentRequest.current) api.cancel(currentRequest.current).catch(logTo('stop'));
  };

  const newQuestion = () => {
    stop();
    if (running.current) running.current.dropped = true;
    streamed.current = new Map();
    setMessages([]);
    conversation.current = null;
    setNote(null);
    focusCompose();
  };

  const pull = async () => {
    try {
      const reply = await api.takeQuestion();
      if (typeof reply?.question === 'string' && reply.question.trim() !== '') {
        setPulled({
          question: reply.question,
          character: typeof reply.character === 'string' ? reply.character : null,
        });
      }
    } catch (error) {
      console.error('question', error);
    }
  };

  // A pulled question is asked as soon as the page knows its provider and characters.
  const loaded = store.ai !== null && store.chars !== null;
  useEffect(() => {
    if (!pulled || !loaded) return;
    setPulled(null);
    askRef.current(pulled.question, pulled.character);
  }, [pulled, loaded]);

  useEffect(() => {
    const first = requestAnimationFrame(focusCompose);
    pull();
    const shown = listen('overlay-shown', () => {
      focusCompose();
      latest.current.store.refreshChars();
      pull();
    }).catch((error) => {
      console.error('overlay-shown', error);
      return null;
    });
    // Escape is taken here, so the web view sends it no further: the window hides before that
    // answer reaches the shell, and WebKitGTK, handed a key press back for a window no longer
    // shown, kept the next key press of the overlay from ever reaching this page.
    const onKey = (event) => {
      if (event.key !== 'Escape' || event.isComposing) return;
      event.preventDefault();
      api.hideOverlay().catch(logTo('hide'));
    };
    document.addEventListener('keydown', onKey);
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(frame.current);
      document.removeEventListener('keydown', onKey);
      shown.then((unlisten) => unlisten?.());
    };
  }, []);

  useEffect(() => {
    if (!provider || models?.provider === provider) return;
    api.models(provider).then((list) => setModels({ provider, list }), logTo('models'));
  }, [provider]);

  // The field shrinks back once a question has taken its text.
  useEffect(() => {
    if (compose === '' && composeRef.current) composeRef.current.style.height = '';
  }, [compose]);

  useEffect(() => {
    const list = listRef.current;
    list?.scrollTo({ top: list.scrollHeight, behavior: 'smooth' });
  }, [messages]);

  const chooseCharacter = (key) => {
    api.updateSettings({ selectedCharacter: key }).then(store.setSettings, logTo('settings'));
  };

  const growCompose = (field) => {
    field.style.height = 'auto';
    field.style.height = `${Math.max(COMPOSE_MIN_PX, Math.min(COMPOSE_MAX_PX, field.scrollHeight))}px`;
  };

  const startDragging = (event) => {
    if (event.button !== 0 || event.target.closest('button, select, a, input, textarea')) return;
    invoke('plugin:window|start_dragging').catch(() => {});
  };

  const ready = provider !== null;
  return (
    <div class="overlay">
      <header class="overlay-header" onMouseDown={startDragging}>
        <AppMark size={22} />
        <CharacterPill
          characters={characters}
          selected={selected}
          sample={sample}
          onChoose={chooseCharacter}
        />
        <div class="overlay-actions">
          <button
            type="button"
            class="icon-button"
            aria-label="New question"
            title="New question"
            onClick={newQuestion}
          >
            <IconPlus />
          </button>
          <button
            type="button"
            class="icon-button"
            aria-label="Close"
            title="Close"
            onClick={() => api.hideOverlay().catch(logTo('hide'))}
          >
            <IconClose />
          </button>
        </div>
      </header>
      <main class="messages" ref={listRef}>
        {messages.length === 0 ? (
          <EmptyState ready={ready} selected={selected} onAsk={(q) => ask(q)} />
        ) : (
          messages.map((message) => <Message key={message.id} message={message} />)
        )}
      </main>
      <footer class="overlay-footer">
        {note && <p class="note">{note}</p>}
        <div class="compose">
          <textarea
            ref={composeRef}
            rows={1}
            value={compose}
            disabled={!ready}
            placeholder={ready ? 'Ask anything\u2026' : 'Choose an AI in Quorvane to ask'}
            onInput={(event) => {
              setCompose(event.currentTarget.value);
              growCompose(event.currentTarget);
            }}
            onKeyDown={(event) => {
              if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
              event.preventDefault();
              ask(compose);
            }}
          />
          <button
            type="button"
            class="icon-button toggle"
            aria-label="Add your last screenshot"
            title="Add your last screenshot"
            aria-pressed={attach ? 'true' : 'false'}
            disabled={!ready || busy}
            onClick={() => setAttach((on) => !on)}
          >
            <IconImage />
          </button>
          {busy ? (
            <button type="button" class="send" aria-label="Stop" title="Stop" onClick={stop}>
              <IconStop />
            </button>
          ) : (
            <button
              type="button"
              class="send"
              aria-label="Ask"
              title="Ask"
              disabled={!ready || compose.trim() === ''}
              onClick={() => ask(compose)}
            >
              <IconArrowUp />
            </button>
          )}
        </div>
        {provider === 'chatgpt' && (
          <p class="compose-meta">
            Using ChatGPT plan{' '}
            <button
              type="button"
              class="link-button"
              onClick={() => api.openUsage().catch(logTo('usage'))}
            >
              Manage usage <IconExternal width={13} height={13} />
            </button>
          </p>
        )}
        {provider && provider !== 'chatgpt' && (
          <p class="compose-meta">Using {modelName ?? providerName(provider)}</p>
        )}
      </footer>
    </div>
  );
}
