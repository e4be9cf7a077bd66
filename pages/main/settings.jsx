// Settings: the site account, the add-ons and the game folder, the sharing choice, the privacy
// statements and About (version, restart into a staged update, running the setup again).

import { useEffect, useState } from 'preact/hooks';

import { api, errorText } from '../shared/api.js';
import { listen } from '../shared/bridge.js';
import { AppMark, BrandLogo } from '../shared/logos.jsx';
import { AddonSettingsList, GameFolderFinder, ShareDiscoveriesToggle } from './addons.jsx';
import { PRODUCT_HOST } from './hosts.js';
import { SettingsTopBar, ShellLayout } from './shell.jsx';
import './settings.css';

function SettingsSection({ title, children }) {
  return (
    <section class="settings-row">
      <h2>{title}</h2>
      <div class="settings-body">{children}</div>
    </section>
  );
}

function AccountSection({ store }) {
  const [signingOut, setSigningOut] = useState(false);
  // A successful sign-out keeps the button disabled: the sign-in screen replaces the page.
  const signOut = async () => {
    setSigningOut(true);
    try {
      store.setAccount(await api.signOutAccount());
    } catch (failure) {
      console.error(errorText(failure));
      setSigningOut(false);
    }
  };
  return (
    <SettingsSection title="Account">
      <div class="account-line">
        <div>
          <strong class="account-email">{store.account?.email}</strong>
          <div class="muted">{store.account?.battletag}</div>
        </div>
        <button type="button" class="btn btn-ghost btn-sm" disabled={signingOut} onClick={signOut}>
          Sign out
        </button>
      </div>
    </SettingsSection>
  );
}

function SharingSection({ store }) {
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  // The box shows the stored choice, so a save that fails leaves it as it was.
  const change = async (share) => {
    setSaving(true);
    setFailed(false);
    try {
      store.setSettings(await api.updateSettings({ shareSightings: share }));
    } catch (failure) {
      console.error(errorText(failure));
      setFailed(true);
    } finally {
      setSaving(false);
    }
  };
  return (
    <SettingsSection title="Sharing">
      <ShareDiscoveriesToggle
        checked={store.settings?.shareSightings === true}
        disabled={saving}
        onChange={change}
      />
      {failed && (
        <p class="field-note is-error" role="alert">
          Couldn’t save your choice. Try again.
        </p>
      )}
    </SettingsSection>
  );
}

// Whether the shell has staged an update: asked on opening and again on each "update-ready".
function useUpdateReady() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    const ask = () =>
      api.updateReady().then(
        (version) => live && setReady(typeof version === 'string' && version !== ''),
        () => live && setReady(false),
      );
    ask();
    const stop = listen('update-ready', ask);
    return () => {
      live = false;
      stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);
  return ready;
}

function AboutSection() {
  const [info, setInfo] = useState(null);
  const [restarting, setRestarting] = useState(false);
  const updateReady = useUpdateReady();
  useEffect(() => {
    let live = true;
    api.appInfo().then(
      (answer) => live && setInfo(answer),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  // A successful install ends this process; after a failed one the button works again.
  const restart = async () => {
    setRestarting(true);
    try {
      await api.restartForUpdate();
    } catch {
      // The page stays as it was.
    }
    setRestarting(false);
  };
  const runSetupAgain = () => api.updateSettings({ onboarded: false }).catch(() => {});
  const version = typeof info?.version === 'string' ? info.version : '';
  return (
    <SettingsSection title="About">
      <div class="about-app">
        <AppMark size={32} />
        <div>
          <strong class="about-version">{`Quorvane ${version}`}</strong>
          <p class="muted small about-credits">
            Made by Zelvik for {PRODUCT_HOST}. Neither is affiliated with Blizzard Entertainment.
          </p>
        </div>
      </div>
      {updateReady && (
        <div class="about-update">
          <p>A new version of Quorvane is ready.</p>
          <button
            type="button"
            class="btn btn-primary btn-sm"
            disabled={restarting}
            onClick={restart}
          >
            Restart now
          </button>
        </div>
      )}
      <div class="about-brand">
        <BrandLogo size={28} />
      </div>
      <button type="button" class="link" onClick={runSetupAgain}>
        Run setup again
      </button>
    </SettingsSection>
  );
}

export function SettingsPage({ store, onBack }) {
  const problem = store.chars?.problem;
  return (
    <ShellLayout topBar={<SettingsTopBar onBack={onBack} />}>
      <div class="settings">
        <AccountSection store={store} />
        <SettingsSection title="Add-ons">
          <AddonSettingsList store={store} />
          <GameFolderFinder folder={store.settings?.wowPath ?? null} showPath />
          {problem && <p class="field-note is-error">{problem}</p>}
        </SettingsSection>
        <SharingSection store={store} />
        <SettingsSection title="Privacy">
          <ul class="privacy">
            <li>{`Quorvane looks up your characters and their guild on ${PRODUCT_HOST}.`}</li>
            <li>{`${PRODUCT_HOST} keeps your email and BattleTag only for your account.`}</li>
            <li>
              Quorvane never reads your screen or presses keys. It only adds and updates the add-ons
              you choose.
            </li>
          </ul>
        </SettingsSection>
        <AboutSection />
      </div>
    </ShellLayout>
  );
}
