// The first-run flow (a tour, the add-on choice, sign-in, installs, a closing step) and the
// sign-in screen of a set-up user who is not signed in with a BattleTag.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { api, errorText } from '../shared/api.js';
import { IconArrowRight, IconCheck } from '../shared/line-icons.jsx';
import { BrandLogo } from '../shared/logos.jsx';
import { FoundCharacters } from '../shared/widgets.jsx';
import {
  AddonInstallStatus,
  AddonPicker,
  GameFolderFinder,
  ShareDiscoveriesToggle,
  useGameFolder,
} from './addons.jsx';
import { PRODUCT_HOST } from './hosts.js';
import {
  CHARACTER_ADDON,
  accountStage,
  chosenOffered,
  doneLines,
  initialSelection,
  installFailed,
  installStepComplete,
  offeredIds,
  onboardingSteps,
} from './rules.js';
import { SiteLinks } from './shell.jsx';
import { TourPicture } from './tour-pictures.jsx';

export const TOUR_CONTENT = {
  quorvane: {
    title: 'Quorvane Collector: your trophy cabinet',
    text: 'Collect trophies as you play with the Quorvane Collector and keep them in a cabinet in game. New trophy art arrives every week. The add-on also notes what your game sees, so the WoW Quorvane database and map keep growing.',
    addon: 'quorvane',
  },
  zelvik: {
    title: 'Zelvik: all your characters in one place',
    text: "Gold, levels, bags, bank and quests for every character, plus Zelvik's guides in game. Up to date each time you log out or type /reload.",
    addon: 'zelvik',
  },
  'quorvane-search': {
    title: 'Quorvane Search: find anything in game',
    text: 'Find any NPC, quest, item or place from the WoW Quorvane database without leaving the game, then follow an arrow there or see it on the map. It also notes what your game sees, so the database and map keep growing.',
    addon: 'quorvane-search',
  },
  tallowmark: {
    title: "Tallowmark: your guild's website",
    text: "Shares your guild roster and raid sign-ups with your guild's website, so nobody copies them by hand.",
    addon: 'tallowmark',
  },
  ask: {
    title: 'Ask anything while you play',
    text: 'Press a hotkey in game and Quorvane opens over WoW. Ask about your gold, bags, quests and gear, or anything about the game.',
    addon: null,
  },
  app: {
    title: 'Quorvane keeps it all together',
    text: `Quorvane installs the add-ons you choose and keeps them up to date. Look up your characters on ${PRODUCT_HOST}, and what you discover helps the WoW Quorvane database and map.`,
    addon: null,
  },
};

// The assistant is switched off in this program, so the flow never shows its steps.
const AI_ENABLED = false;

function OnboardingLayout({ top, wide = false, stepKey, children }) {
  // The layout itself stays from step to step, and with it where it was scrolled to: each new
  // step is moved to its top before it is painted, so the wordmark and the step bar show.
  const scroller = useRef(null);
  useLayoutEffect(() => {
    scroller.current.scrollTop = 0;
  }, [stepKey]);
  return (
    <div class="onboarding" ref={scroller}>
      <header class="onboarding-top">
        <BrandLogo size={34} />
        {top}
      </header>
      <main key={stepKey} class={wide ? 'onboarding-body is-wide' : 'onboarding-body'}>
        {children}
      </main>
      <SiteLinks />
    </div>
  );
}

function StepBar({ setup, step }) {
  const index = setup.indexOf(step);
  return (
    <div class="step-bar">
      <span class="step-bars" aria-hidden="true">
        {setup.map((s, i) => (
          <span
            key={s}
            class={i < index ? 'is-past' : i === index ? 'is-current' : undefined}
          />
        ))}
      </span>
      <span>{`Step ${index + 1} of ${setup.length}`}</span>
    </div>
  );
}

export function Onboarding({ store }) {
  const [chosen, setChosen] = useState('quorvane');
  const stage = accountStage(store.account);
  const steps = onboardingSteps(chosen, stage, AI_ENABLED, false);
  const { step, tour, setup } = steps;
  const go = (target) => setChosen(target);
  const back = () => go(steps.back);

  let body;
  if (tour.includes(step)) {
    body = <TourPage store={store} page={step} steps={steps} onGo={go} />;
  } else if (step === 'addons') {
    body = <ChooseAddonsStep store={store} onBack={back} onDone={() => go(steps.next)} />;
  } else if (step === 'signin') {
    body = <SignInCard store={store} onBack={back} onDone={() => go('install')} />;
  } else if (step === 'install') {
    body = <InstallAddonsStep store={store} onBack={back} onDone={() => go(steps.next)} />;
  } else {
    body = <DoneStep store={store} onBack={back} />;
  }
  return (
    <OnboardingLayout
      stepKey={step}
      wide={tour.includes(step)}
      top={setup.includes(step) ? <StepBar setup={setup} step={step} /> : null}
    >
      {body}
    </OnboardingLayout>
  );
}

function BackButton({ onBack, disabled = false }) {
  return (
    <button type="button" class="btn btn-ghost" disabled={disabled} onClick={onBack}>
      Back
    </button>
  );
}

function TourPage({ store, page, steps, onGo }) {
  const content = TOUR_CONTENT[page];
  const addon = (store.addons ?? []).find((row) => row.id === content.addon);
  const soon = addon != null && addon.available !== true;
  const index = steps.tour.indexOf(page);
  return (
    <div class="tour">
      <div class="tour-text">
        <h1>{content.title}</h1>
        <p class="lead">{content.text}</p>
        {soon && <p class="accent">Coming soon</p>}
        <div
          class="page-dots"
          role="img"
          aria-label={`Page ${index + 1} of ${steps.tour.length}`}
        >
          {steps.tour.map((p) => (
            <span key={p} class={p === page ? 'is-current' : undefined} />
          ))}
        </div>
      </div>
      <div class="tour-actions">
        {steps.hasBack ? <BackButton onBack={() => onGo(steps.back)} /> : <span />}
        <div class="actions">
          {steps.next !== 'addons' && (
            <button type="button" class="btn btn-ghost" onClick={() => onGo('addons')}>
              Skip
            </button>
          )}
          <button type="button" class="btn btn-primary" onClick={() => onGo(steps.next)}>
            Next
          </button>
        </div>
      </div>
      <div class="tour-picture">
        <TourPicture page={page} />
      </div>
    </div>
  );
}

export function ChooseAddonsStep({ store, onBack, onDone }) {
  useGameFolder(store.settings?.wowPath ?? null, true);
  const [share, setShare] = useState(store.settings?.shareSightings !== false);
  const [picked, setPicked] = useState(null);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const selection = picked ?? initialSelection(store.addons, store.settings);
  const ids = offeredIds(store.addons, selection);

  const save = async () => {
    setSaving(true);
    setFailed(false);
    try {
      store.setSettings(await api.chooseAddons(ids, share));
      setSaving(false);
      onDone();
    } catch (error) {
      console.error(errorText(error));
      setFailed(true);
      setSaving(false);
    }
  };

  return (
    <>
      <h1>Choose your add-ons</h1>
      <p class="lead">
        Quorvane installs the add-ons you pick and keeps them up to date. You can change this
        later in Settings.
      </p>
      <AddonPicker
        addons={store.addons}
        selected={selection}
        onChange={setPicked}
        disabled={saving}
      />
      <ShareDiscoveriesToggle checked={share} onChange={setShare} />
      {failed && (
        <p class="field-note is-error" role="alert">
          Couldn’t save your choices. Try again.
        </p>
      )}
      <div class="actions step-actions">
        <BackButton onBack={onBack} disabled={saving} />
        <button
          type="button"
          class="btn btn-primary"
          disabled={saving || ids.length === 0}
          onClick={save}
        >
          Continue
        </button>
      </div>
    </>
  );
}

export function SignInCard({ store, onBack, onDone }) {
  const [waiting, setWaiting] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [error, setError] = useState(null);

  const signIn = async () => {
    setWaiting(true);
    setError(null);
    try {
      const status = await api.quorvaneSignIn(false);
      store.setAccount(status);
      if (accountStage(status) === 'ready') onDone?.(status);
    } catch (failure) {
      setError(errorText(failure));
    }
    setWaiting(false);
  };

  const cancel = () => {
    api.cancelQuorvaneSignIn().catch((failure) => console.error(errorText(failure)));
  };

  const signOut = async () => {
    setSigningOut(true);
    try {
      store.setAccount(await api.signOutAccount());
    } catch (failure) {
      setError(errorText(failure));
    }
    setSigningOut(false);
  };

  return (
    <div class="signin-card">
      <h1>Sign in with WoW Quorvane</h1>
      <p class="lead">
        {waiting
          ? 'Finish signing in in your browser.'
          : 'Quorvane uses your WoW Quorvane account and finds your characters through Battle.net.'}
      </p>
      {!waiting && error && (
        <p class="field-note is-error" role="alert">
          {error}
        </p>
      )}
      {!waiting && store.account?.signedIn === true && (
        <p>
          <button type="button" class="link" disabled={signingOut} onClick={signOut}>
            Sign out
          </button>
        </p>
      )}
      <div class="actions step-actions">
        {onBack && !waiting && <BackButton onBack={onBack} />}
        {waiting ? (
          <button type="button" class="btn btn-secondary" onClick={cancel}>
            Cancel
          </button>
        ) : (
          <button type="button" class="btn btn-primary" disabled={signingOut} onClick={signIn}>
            Sign in
            <IconArrowRight width={16} height={16} />
          </button>
        )}
      </div>
    </div>
  );
}

export function SignInScreen({ store }) {
  return (
    <OnboardingLayout stepKey="signin">
      <SignInCard store={store} />
    </OnboardingLayout>
  );
}

// Installs and updates the chosen add-ons once per game folder and visit of the step.
function useInstallRun(store, folder) {
  const started = useRef(new Set());
  const versions = useRef(new Map());
  const settings = useRef(store.settings);
  settings.current = store.settings;
  const [, setRemembered] = useState(0);

  useEffect(() => {
    if (!folder) return undefined;
    let current = true;
    api.addonsStatus().then(
      async (list) => {
        if (!current) return;
        const todo = chosenOffered(list, settings.current).filter(
          (addon) => !started.current.has(`${folder}\n${addon.id}`),
        );
        for (const addon of todo) started.current.add(`${folder}\n${addon.id}`);
        if (!versions.current.has(folder)) versions.current.set(folder, new Map());
        const before = versions.current.get(folder);
        const installed = todo.filter((addon) => addon.installed === true);
        for (const addon of installed) before.set(addon.id, addon.version ?? null);
        setRemembered((n) => n + 1);
        const updating = store.update(installed.map((addon) => addon.id));
        for (const addon of todo.filter((a) => a.installed !== true)) await store.install(addon.id);
        await updating;
      },
      (error) => console.error(errorText(error)),
    );
    return () => {
      current = false;
    };
  }, [folder, store.update, store.install]);

  return versions.current.get(folder) ?? new Map();
}

export function InstallAddonsStep({ store, onBack, onDone }) {
  const folder = store.settings?.wowPath ?? null;
  const before = useInstallRun(store, folder);
  const { error, choose } = useGameFolder(folder, false);
  const chosen = chosenOffered(store.addons, store.settings);
  const anyFailed = chosen.some((addon) => installFailed(addon, store.installs?.[addon.id]));
  const zelvik = chosen.find((addon) => addon.id === CHARACTER_ADDON);
  const characters = store.chars?.characters ?? [];
  return (
    <>
      <h1>Install your add-ons</h1>
      {folder ? (
        <div class="install-lines">
          {chosen.map((addon) => (
            <AddonInstallStatus
              key={addon.id}
              addon={addon}
              phase={store.installs?.[addon.id]}
              chars={store.chars}
              before={before.has(addon.id) ? before.get(addon.id) : undefined}
              onRetry={() =>
                addon.installed ? store.update([addon.id]) : store.install(addon.id)
              }
              onChooseFolder={choose}
            />
          ))}
        </div>
      ) : (
        <GameFolderFinder folder={folder} autoDetect />
      )}
      {folder && !anyFailed && (
        <p>
          <button type="button" class="link" onClick={choose}>
            Choose another game folder
          </button>
        </p>
      )}
      {error && <p class="field-note is-error">{error}</p>}
      {store.chars?.problem && <p class="field-note is-error">{store.chars.problem}</p>}
      {zelvik?.installed && characters.length > 0 && <FoundCharacters characters={characters} />}
      <div class="actions step-actions">
        <BackButton onBack={onBack} />
        <button
          type="button"
          class="btn btn-primary"
          disabled={!installStepComplete(folder, chosen, store.installs)}
          onClick={onDone}
        >
          Continue
        </button>
      </div>
    </>
  );
}

function DoneStep({ store, onBack }) {
  const folder = store.settings?.wowPath ?? null;
  const lines = doneLines(store.addons, store.settings, folder, store.chars);
  const finish = async () => {
    try {
      store.setSettings(await api.updateSettings({ onboarded: true }));
    } catch (error) {
      // The flow stays on this step; the user can press Done again.
      console.error(errorText(error));
    }
  };
  return (
    <>
      <h1>You're ready</h1>
      <p class="lead">Quorvane keeps your add-ons up to date.</p>
      <ul class="done-lines">
        {lines.map((line) => (
          <li key={line.id} class={line.done ? 'is-done' : undefined}>
            <IconCheck />
            <span>{line.text}</span>
          </li>
        ))}
      </ul>
      <div class="actions step-actions">
        <BackButton onBack={onBack} />
        <button type="button" class="btn btn-primary" onClick={finish}>
          Done
        </button>
      </div>
    </>
  );
}
