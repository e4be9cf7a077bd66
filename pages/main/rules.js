// The main window's choosing rules, kept apart from the components so each is a plain function
// of the store's values: which screen, which onboarding step, which install line.

export const CHARACTER_ADDON = 'zelvik';

// "ready" only with a BattleTag: a site account without one cannot find characters yet.
export function accountStage(account) {
  const tagged = typeof account?.battletag === 'string' && account.battletag !== '';
  return account?.signedIn === true && tagged ? 'ready' : 'signin';
}

function hasCharacters(chars) {
  return (chars?.characters?.length ?? 0) > 0;
}

export function gameConnection(wowPath, chars) {
  if (!wowPath) return 'nogame';
  if (chars?.addon?.installed !== true) return 'missing';
  return hasCharacters(chars) ? 'connected' : 'nodata';
}

// A run still under way has not failed yet; an install that ends without the add-on on disk has.
export function installFailed(addon, phase) {
  if (phase === 'installing' || phase === 'updating') return false;
  if (phase === 'update-failed' || addon?.updateFailed === true) return true;
  return (phase === 'failed' || phase === 'done') && addon?.installed !== true;
}

// One add-on's install or update line: { kind, text, chooseFolder }. `kind` is "failed",
// "busy" (a spinner), "ok" or "connected" (the connected line draws its own text). `before` is
// the version found before the run: undefined when none was given, null when it was none.
export function installLine({ addon, phase, chars, before, canChooseFolder = false }) {
  const name = addon?.name ?? '';
  const installed = addon?.installed === true;
  const version = addon?.version ?? null;
  if (installFailed(addon, phase)) {
    return {
      kind: 'failed',
      text: installed
        ? `Couldn't update ${name}. Your installed version still works.`
        : `Couldn't install ${name} right now. Check your internet connection and try again.`,
      chooseFolder: canChooseFolder && !installed,
    };
  }
  const connectedAddon = addon?.id === CHARACTER_ADDON && hasCharacters(chars);
  if (before !== undefined && installed && !(connectedAddon && phase !== 'updating')) {
    if (phase === 'updating') return { kind: 'busy', text: `Updating ${name}…` };
    if (version != null && version !== before) {
      return { kind: 'ok', text: `${name} updated to version ${version}.` };
    }
    if (version != null) {
      return { kind: 'ok', text: `${name} already installed, version ${version}.` };
    }
    return { kind: 'ok', text: `${name} already installed.` };
  }
  if (!installed || phase === 'installing') return { kind: 'busy', text: `Installing ${name}…` };
  if (connectedAddon) return { kind: 'connected' };
  if (addon.id === CHARACTER_ADDON) {
    return { kind: 'ok', text: 'Zelvik installed. Type /reload in game to add your characters.' };
  }
  return { kind: 'ok', text: `${name} installed.` };
}

// The picker's new selection after one box changes: offered add-ons only, in the list's order.
export function pickerSelection(addons, selected, id, ticked) {
  return (addons ?? [])
    .filter((addon) => addon.available === true)
    .filter((addon) => (addon.id === id ? ticked : (selected ?? []).includes(addon.id)))
    .map((addon) => addon.id);
}

// The add-on choice before the user touches it: chosen in the settings, or offered and on disk.
export function initialSelection(addons, settings) {
  const chosen = settings?.addons ?? [];
  return (addons ?? [])
    .filter((addon) => chosen.includes(addon.id) || (addon.available === true && addon.installed))
    .map((addon) => addon.id);
}

export function offeredIds(addons, ids) {
  const offered = new Set((addons ?? []).filter((a) => a.available === true).map((a) => a.id));
  return (ids ?? []).filter((id) => offered.has(id));
}

// The add-ons the install step works on: offered and chosen in the settings, in list order.
export function chosenOffered(addons, settings) {
  const chosen = settings?.addons ?? [];
  return (addons ?? []).filter((a) => a.available === true && chosen.includes(a.id));
}

// The install step may go on once every chosen add-on is on disk and no run is still going; an
// update that failed leaves a working add-on, an install that failed does not.
export function installStepComplete(wowPath, chosen, installs) {
  if (!wowPath || chosen.length === 0) return false;
  return chosen.every((addon) => {
    const phase = installs?.[addon.id];
    return addon.installed === true && (phase === 'done' || phase === 'update-failed');
  });
}

// The closing step's lines: every offered, installed and chosen add-on.
export function doneLines(addons, settings, wowPath, chars) {
  return chosenOffered(addons, settings)
    .filter((addon) => addon.installed === true)
    .map((addon) => {
      if (addon.id !== CHARACTER_ADDON) {
        return { id: addon.id, text: `${addon.name} add-on installed`, done: true };
      }
      const connected = gameConnection(wowPath, chars) === 'connected';
      return {
        id: addon.id,
        text: connected
          ? 'Zelvik add-on connected'
          : 'Zelvik add-on installed. Type /reload in game to add your characters.',
        done: connected,
      };
    });
}

export const TOUR_PAGES = ['quorvane', 'zelvik', 'quorvane-search', 'tallowmark', 'ask', 'app'];

export function tourPages(aiEnabled) {
  return aiEnabled ? TOUR_PAGES : TOUR_PAGES.filter((page) => page !== 'ask');
}

function setupSteps(aiEnabled, aiReady, step) {
  if (!aiEnabled) return ['signin', 'install', 'done'];
  const steps = ['signin', 'install', 'ai'];
  if (aiReady || step === 'hotkey') steps.push('hotkey');
  steps.push('done');
  return steps;
}

// Where the first-run flow stands: the shown step, the tour pages, the setup steps (the step
// bar always counts all of them), the neighbours and whether there is a way back. A user who
// is not ready can only be on a tour page, the add-on choice or the sign-in.
export function onboardingSteps(chosen, stage, aiEnabled, aiReady) {
  const wanted = chosen === 'ask' && !aiEnabled ? 'app' : chosen;
  const tour = tourPages(aiEnabled);
  const free = tour.includes(wanted) || wanted === 'addons';
  const step = free || stage === 'ready' ? wanted : stage;
  const setup = setupSteps(aiEnabled, aiReady, step);
  const kept = stage === 'ready' && step !== 'signin' ? setup.filter((s) => s !== 'signin') : setup;
  const sequence = [...tour, 'addons', ...kept];
  const index = Math.max(0, sequence.indexOf(step));
  return {
    step,
    tour,
    setup,
    next: sequence[Math.min(index + 1, sequence.length - 1)],
    back: sequence[Math.max(index - 1, 0)],
    hasBack: index > 0,
  };
}
