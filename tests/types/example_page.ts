// A page of the web app as its authors write it, against docs/bridge-api.d.ts: the title bar,
// the settings, a dialog, a download and an upload, an update with its progress, and a few calls
// that must not compile (each marked @ts-expect-error, which fails the check when the line
// compiles after all).
export {};

const bridge = window.__VOSSEL__;

function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`no element ${id}`);
  return found as T;
}

const showError = (message: unknown) => {
  element('error').textContent = String(message);
};

// The title bar: the window has none of its own.
async function setUpTitleBar(): Promise<void> {
  const win = bridge.window;
  const maximizeButton = element<HTMLButtonElement>('maximize');
  const showMaximized = (maximized: boolean) => {
    maximizeButton.textContent = maximized ? '\u2750' : '\u2610';
  };
  element('title-bar').addEventListener('mousedown', (event) => {
    if (event.button === 0 && !(event.target as Element).closest('button')) void win.startDragging();
  });
  element('minimize').addEventListener('click', () => void win.minimize());
  maximizeButton.addEventListener('click', () => void win.toggleMaximize());
  element('close').addEventListener('click', () => void win.close());
  const stop = await bridge.event.listen<{ maximized: boolean }>('window:maximized-changed',
    ({ payload }) => showMaximized(payload.maximized));
  showMaximized(await win.isMaximized());
  const { width, height } = await win.innerSize();
  const monitor = await win.currentMonitor();
  element('size').textContent = `${width} × ${height} on ${monitor ? monitor.name : 'no monitor'}`;
  document.body.classList.toggle('dark', (await win.theme()) === 'dark');
  window.addEventListener('pagehide', () => stop());
}

// The settings: a store that saves itself, shared by every page of the app.
async function setUpSettings(): Promise<void> {
  const settings = await bridge.store.load('prefs.json', {
    defaults: { theme: 'light', previewVolume: 0.8 },
    autoSave: 300,
  });
  const themeSelect = element<HTMLSelectElement>('theme');
  const theme = await settings.get('theme');
  themeSelect.value = typeof theme === 'string' ? theme : 'light';
  themeSelect.onchange = () => void settings.set('theme', themeSelect.value);
  await settings.onKeyChange('theme', (value) => {
    document.body.dataset.theme = typeof value === 'string' ? value : 'light';
  });
  const count: number = await settings.length();
  const keys: string[] = await settings.keys();
  element('settings').textContent = `${count} settings: ${keys.join(', ')} in ${settings.path}`;
  element('folder').textContent = await bridge.invoke('get_download_folder');
  element('change-folder').onclick = async () => {
    const chosen = await bridge.invoke('pick_download_folder');
    if (chosen !== null) element('folder').textContent = chosen;
  };
}

// A download written to the download folder and kept for the offline page, after the user
// confirmed it.
async function download(sampleUrl: string, title: string): Promise<void> {
  const dialog = bridge.dialog;
  if (!(await dialog.confirm(`Download ${title}?`, { title: 'Download', okLabel: 'Download' }))) {
    return;
  }
  try {
    const content = new Uint8Array(await (await fetch(sampleUrl)).arrayBuffer());
    const path = await bridge.invoke('write_download_file', { filename: `${title}.wav`, bytes: content });
    await bridge.invoke('register_offline_download', {
      entry: {
        asset_id: `asset-${title}`, title, filename: await bridge.path.basename(path),
        bpm: 124, downloaded_at: new Date().toISOString(),
      },
    });
    const choice = await dialog.message(`${title} is in ${await bridge.path.dirname(path)}.`,
      { kind: 'info', buttons: ['Show in folder', 'OK'] });
    if (choice === 'Show in folder') await bridge.opener.revealItemInDir(path);
  } catch (message) {
    showError(message);
  }
}

// An upload of files the user picks, each read as a Uint8Array and sent as a Blob.
async function upload(): Promise<void> {
  const picked = await bridge.dialog.open({
    title: 'Add samples', multiple: true,
    filters: [{ name: 'Audio', extensions: ['wav', 'mp3', 'flac'] }],
    defaultPath: await bridge.path.musicDir(),
  });
  const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
  for (const path of paths) {
    const file = await bridge.invoke('read_local_file_for_upload', { path }, { bytesAs: 'uint8array' });
    const form = new FormData();
    form.append('file', new Blob([file.bytes], { type: file.mime_type }), file.filename);
    await fetch('/api/uploads', { method: 'POST', body: form });
  }
  const library = await bridge.invoke('get_offline_library');
  element('library').textContent = library.filter((item) => item.on_disk).map((item) => item.title).join(', ');
}

// An update, with its progress, then a restart into it.
async function update(): Promise<void> {
  const offer = await bridge.updater.check({ timeout: 30000 });
  if (!offer) return;
  const progress = element<HTMLProgressElement>('progress');
  let received = 0;
  await bridge.updater.downloadAndInstall((event) => {
    if (event.event === 'started') progress.max = event.contentLength ?? 0;
    if (event.event === 'progress') progress.value = received += event.chunkLength;
  });
  element('version').textContent = `${await bridge.app.version()} → ${offer.version}`;
  await bridge.process.restart();
}

void Promise.all([setUpTitleBar(), setUpSettings()]).catch(showError);
element('download').onclick = () => void download('/samples/kick.wav', 'Kick 01');
element('upload').onclick = () => void upload().catch(showError);
element('update').onclick = () => void update().catch(showError);
await bridge.app.registerListener('hand-over', () => showError('Already open'));

// What must not compile.
async function mistakes(): Promise<void> {
  // @ts-expect-error: the file's name is missing.
  await bridge.invoke('write_download_file', { bytes: new Uint8Array(4) });
  // @ts-expect-error: no command has that name.
  await bridge.invoke('get_downloads_folder');
  // @ts-expect-error: the default reply holds the bytes as an array of numbers, no Blob part.
  new Blob([(await bridge.invoke('read_local_file_for_upload', { path: '/a.wav' })).bytes]);
  // @ts-expect-error: the json road gives arrays of numbers whatever bytesAs says.
  new Blob([(await bridge.invoke('read_local_file_for_upload', { path: '/a.wav' }, { bytesAs: 'uint8array', road: 'json' })).bytes]);
  // @ts-expect-error: a command without arguments takes none.
  await bridge.invoke('get_download_folder', { folder: '/tmp' });
  // @ts-expect-error: the decorations are on or off.
  await bridge.window.setDecorations('yes');
  // @ts-expect-error: a store value needs its key.
  await (await bridge.store.load('prefs.json')).set('theme');
  // @ts-expect-error: the timeout is whole milliseconds.
  await bridge.updater.check({ timeout: '30s' });
  // @ts-expect-error: the window's size is no number.
  const width: number = await bridge.window.innerSize();
  // @ts-expect-error: no such directory.
  await bridge.path.resolveDirectory('downloads');
  // @ts-expect-error: the app has no event of that name.
  await bridge.app.registerListener('resumed', () => {});
  // @ts-expect-error: a dialog's kind is info, warning or error.
  await bridge.dialog.message('Done', { kind: 'success' });
  return void width;
}
void mistakes;
