// The page's view of the bridge object window.__VOSSEL__ (see bridge-api.md).
// Written by vossel-page-api from the registry (src/registry/registry.cpp); do not edit:
// after a change of the registry, refresh it with
//   cmake --build --preset test --target vossel_page_api_refresh

declare namespace VosselBridge {
  /** A JSON value, as the app gives it back. */
  type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

  /** A byte array as a page may hand it over: numbers from 0 to 255, or raw bytes. */
  type ByteArray = number[] | Uint8Array | ArrayBuffer | Blob;

  /** How a reply's byte arrays come back, and which road a call's bytes take. */
  interface InvokeOptions {
    bytesAs?: 'array' | 'uint8array';
    road?: 'auto' | 'loopback' | 'scheme' | 'message' | 'json';
  }

  /** The options under which a reply's byte arrays come back as Uint8Array (the json road
   * gives arrays of numbers whatever bytesAs says). */
  interface BytesAsUint8Array extends InvokeOptions {
    bytesAs: 'uint8array';
    road?: 'auto' | 'loopback' | 'scheme' | 'message';
  }

  /** The arguments of a command that takes none. */
  type NoArgs = Record<string, never> | null;

  interface DownloadFolderFile {
    filename: string;
    path: string;
    /** Bytes. */
    size: number;
    /** Whole seconds since 1970, 0 if earlier. */
    modified_at: number;
  }

  interface OfflineDownloadEntry {
    asset_id: string;
    title: string;
    filename: string;
    genre?: string | null;
    instrument?: string | null;
    bpm?: number | null;
    musical_key?: string | null;
    sample_type?: string | null;
    duration_ms?: number | null;
    downloaded_at: string;
  }

  interface OfflineLibraryItem {
    asset_id: string;
    title: string;
    filename: string;
    genre: string | null;
    instrument: string | null;
    bpm: number | null;
    musical_key: string | null;
    sample_type: string | null;
    duration_ms: number | null;
    downloaded_at: string;
    path: string | null;
    on_disk: boolean;
  }

  interface LocalFilePayload<Bytes> {
    filename: string;
    bytes: Bytes;
    mime_type: string;
  }

  interface BridgeEvent<T> {
    event: string;
    payload: T;
    /** When the shell sent it, in milliseconds since the epoch. */
    time: number;
  }

  type EventHandler<T> = (event: BridgeEvent<T>) => void;

  type UnlistenFn = () => void;

  interface StoreOptions {
    defaults?: { [key: string]: unknown } | null;
    /** false, or whole milliseconds from 0 to 86400000 after the last change. */
    autoSave?: false | number;
  }

  /** A loaded store: the name it was loaded under and its file. */
  interface Store {
    readonly name: string;
    readonly path: string;
  }

  interface PhysicalPosition {
    x: number;
    y: number;
  }

  interface PhysicalSize {
    width: number;
    height: number;
  }

  interface Monitor {
    name: string;
    position: PhysicalPosition;
    size: PhysicalSize;
    scaleFactor: number;
  }

  type Theme = 'light' | 'dark';

  interface WebviewInfo {
    label: string;
    windowLabel: string;
  }

  type MessageKind = 'info' | 'warning' | 'error';

  interface MessageOptions {
    title?: string;
    kind?: MessageKind;
    /** 1 to 3 labels, left to right; the last is the default. */
    buttons?: string[];
  }

  interface AskOptions {
    title?: string;
    kind?: MessageKind;
    yesLabel?: string;
    noLabel?: string;
  }

  interface ConfirmOptions {
    title?: string;
    kind?: MessageKind;
    okLabel?: string;
    cancelLabel?: string;
  }

  interface DialogFilter {
    name: string;
    /** Endings without their dot, or "*" alone for every file. */
    extensions: string[];
  }

  interface OpenOptions {
    title?: string;
    directory?: boolean;
    multiple?: boolean;
    filters?: DialogFilter[];
    defaultPath?: string;
  }

  interface SaveOptions {
    title?: string;
    filters?: DialogFilter[];
    defaultPath?: string;
  }

  interface UpdateCheckOptions {
    headers?: { [name: string]: string };
    /** Whole milliseconds. */
    timeout?: number;
    proxy?: string;
    target?: string;
    allowDowngrades?: boolean;
  }

  interface UpdateOffer {
    currentVersion: string;
    version: string;
    date: string | null;
    notes: string | null;
    rawJson: JsonValue;
  }

  type DownloadEvent =
    | { event: 'started'; contentLength: number | null }
    | { event: 'progress'; chunkLength: number }
    | { event: 'finished' };

  type DownloadProgressHandler = (event: DownloadEvent) => void;

  interface AppDownloadRequest {
    /** An https: address on the web app's hosts or under its backend domain. */
    url: string;
    /** The file's name in the download folder, cleaned as write_download_file cleans it. */
    filename: string;
    /** Registered in the offline library once the file has landed, under its name. */
    entry?: OfflineDownloadEntry | null;
  }

  type AppDownloadEvent =
    | { event: 'started'; id: number }
    | { event: 'progress'; id: number; received: number; total: number | null };

  type AppDownloadHandler = (event: AppDownloadEvent) => void;

  /** A facility the app does not offer: every operation rejects with "Command
   * <facility>.<operation> not allowed by ACL". */
  type NotOffered = { readonly [operation: string]: (args?: unknown) => Promise<never> };

  interface Bridge {
    /** The hosted web app's origin, which the start page opens. */
    readonly webAppOrigin: string;
  }

  type Directory = 'appData' | 'appConfig' | 'appCache' | 'appLog' | 'home' | 'download' | 'document' | 'desktop' | 'music' | 'picture' | 'video' | 'public' | 'temp';
  type AppEvent = 'hand-over' | 'open-url';

  interface StoreFacility {
    /** The operation store.load. */
    load(name: string, options?: StoreOptions | null): Promise<Store>;
    /** The operation store.get_store. */
    getStore(name: string): Promise<Store | null>;
  }

  interface Store {
    /** The operation store.set. */
    set(key: string, value: unknown): Promise<null>;
    /** The operation store.get. */
    get(key: string): Promise<JsonValue | undefined>;
    /** The operation store.has. */
    has(key: string): Promise<boolean>;
    /** The operation store.delete. */
    delete(key: string): Promise<boolean>;
    /** The operation store.clear. */
    clear(): Promise<null>;
    /** The operation store.reset. */
    reset(): Promise<null>;
    /** The operation store.keys. */
    keys(): Promise<string[]>;
    /** The operation store.values. */
    values(): Promise<JsonValue[]>;
    /** The operation store.entries. */
    entries(): Promise<[string, JsonValue][]>;
    /** The operation store.length. */
    length(): Promise<number>;
    /** The operation store.reload. */
    reload(): Promise<null>;
    /** The operation store.save. */
    save(): Promise<null>;
    /** The operation event.stream. */
    onChange(handler: (key: string, value: JsonValue | undefined) => void): Promise<UnlistenFn>;
    /** The operation event.stream. */
    onKeyChange(key: string, handler: (value: JsonValue | undefined) => void): Promise<UnlistenFn>;
  }

  interface EventFacility {
    /** The operation event.stream. */
    listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<UnlistenFn>;
    /** The operation event.stream. */
    once<T = unknown>(name: string, handler: EventHandler<T>): Promise<UnlistenFn>;
    /** The operation event.emit. */
    emit(event: string, payload?: unknown): Promise<null>;
    /** The operation event.emit_to. */
    emitTo(target: string, event: string, payload?: unknown): Promise<null>;
  }

  interface AppFacility {
    /** The operation app.version. */
    version(): Promise<string>;
    /** The operation app.name. */
    name(): Promise<string>;
    /** The operation app.shell_version. */
    shellVersion(): Promise<string>;
    /** The operation app.identifier. */
    identifier(): Promise<string>;
    /** The operation app.bundle_type. */
    bundleType(): Promise<'deb' | 'archive' | null>;
    /** The operation app.register_listener. */
    registerListener(event: AppEvent, handler: (payload: null | { url: string }) => void): Promise<number>;
    /** The operation app.remove_listener. */
    removeListener(id: number): Promise<null>;
    /** The operation app.supports_multiple_windows. */
    supportsMultipleWindows(): Promise<boolean>;
  }

  interface PathFacility {
    /** The operation path.resolve_directory. */
    resolveDirectory(directory: Directory): Promise<string>;
    /** The operation path.resolve_directory. */
    appDataDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    appConfigDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    appCacheDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    appLogDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    homeDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    downloadDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    documentDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    desktopDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    musicDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    pictureDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    videoDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    publicDir(): Promise<string>;
    /** The operation path.resolve_directory. */
    tempDir(): Promise<string>;
    /** The operation path.resolve. */
    resolve(...paths: string[]): Promise<string>;
    /** The operation path.normalize. */
    normalize(path: string): Promise<string>;
    /** The operation path.join. */
    join(...paths: string[]): Promise<string>;
    /** The operation path.dirname. */
    dirname(path: string): Promise<string>;
    /** The operation path.extname. */
    extname(path: string): Promise<string>;
    /** The operation path.basename. */
    basename(path: string, ext?: string | null): Promise<string>;
    /** The operation path.is_absolute. */
    isAbsolute(path: string): Promise<boolean>;
  }

  interface WindowFacility {
    /** The operation window.start_dragging. */
    startDragging(): Promise<null>;
    /** The operation window.minimize. */
    minimize(): Promise<null>;
    /** The operation window.maximize. */
    maximize(): Promise<null>;
    /** The operation window.unmaximize. */
    unmaximize(): Promise<null>;
    /** The operation window.toggle_maximize. */
    toggleMaximize(): Promise<null>;
    /** The operation window.close. */
    close(): Promise<null>;
    /** The operation window.set_decorations. */
    setDecorations(value?: boolean): Promise<null>;
    /** The operation window.set_shadow. */
    setShadow(value?: boolean): Promise<null>;
    /** The operation window.set_title. */
    setTitle(title: string): Promise<null>;
    /** The operation window.set_size. */
    setSize(size: PhysicalSize): Promise<null>;
    /** The operation window.set_position. */
    setPosition(position: PhysicalPosition): Promise<null>;
    /** The operation window.set_fullscreen. */
    setFullscreen(value?: boolean): Promise<null>;
    /** The operation window.is_maximized. */
    isMaximized(): Promise<boolean>;
    /** The operation window.inner_position. */
    innerPosition(): Promise<PhysicalPosition>;
    /** The operation window.outer_position. */
    outerPosition(): Promise<PhysicalPosition>;
    /** The operation window.inner_size. */
    innerSize(): Promise<PhysicalSize>;
    /** The operation window.outer_size. */
    outerSize(): Promise<PhysicalSize>;
    /** The operation window.scale_factor. */
    scaleFactor(): Promise<number>;
    /** The operation window.is_minimized. */
    isMinimized(): Promise<boolean>;
    /** The operation window.is_fullscreen. */
    isFullscreen(): Promise<boolean>;
    /** The operation window.is_focused. */
    isFocused(): Promise<boolean>;
    /** The operation window.is_decorated. */
    isDecorated(): Promise<boolean>;
    /** The operation window.is_resizable. */
    isResizable(): Promise<boolean>;
    /** The operation window.is_visible. */
    isVisible(): Promise<boolean>;
    /** The operation window.title. */
    title(): Promise<string>;
    /** The operation window.theme. */
    theme(): Promise<Theme>;
    /** The operation window.current_monitor. */
    currentMonitor(): Promise<Monitor | null>;
    /** The operation window.primary_monitor. */
    primaryMonitor(): Promise<Monitor | null>;
    /** The operation window.available_monitors. */
    availableMonitors(): Promise<Monitor[]>;
    /** The operation window.cursor_position. */
    cursorPosition(): Promise<PhysicalPosition>;
  }

  interface WebviewFacility {
    /** The operation webview.list. */
    list(): Promise<WebviewInfo[]>;
    /** The operation webview.position. */
    position(): Promise<PhysicalPosition>;
    /** The operation webview.size. */
    size(): Promise<PhysicalSize>;
    /** The operation webview.toggle_devtools. */
    toggleDevtools(): Promise<boolean>;
    /** The operation webview.is_devtools_open. */
    isDevtoolsOpen(): Promise<boolean>;
  }

  interface DialogFacility {
    /** The operation dialog.message. */
    message(message: string, options?: MessageOptions | null): Promise<string | null>;
    /** The operation dialog.ask. */
    ask(message: string, options?: AskOptions | null): Promise<boolean>;
    /** The operation dialog.confirm. */
    confirm(message: string, options?: ConfirmOptions | null): Promise<boolean>;
    /** The operation dialog.open. */
    open(options?: OpenOptions | null): Promise<string | string[] | null>;
    /** The operation dialog.save. */
    save(options?: SaveOptions | null): Promise<string | null>;
  }

  interface OpenerFacility {
    /** The operation opener.open_url. */
    openUrl(url: string): Promise<null>;
    /** The operation opener.reveal_item_in_dir. */
    revealItemInDir(path: string): Promise<null>;
  }

  interface UpdaterFacility {
    /** The operation updater.check. */
    check(options?: UpdateCheckOptions | null): Promise<UpdateOffer | null>;
    /** The operation updater.download. */
    download(onProgress?: DownloadProgressHandler): Promise<null>;
    /** The operation updater.install. */
    install(): Promise<null>;
    /** The operation updater.download_and_install. */
    downloadAndInstall(onProgress?: DownloadProgressHandler): Promise<null>;
  }

  interface DownloadFacility {
    /** The operation download.start. */
    start(request: AppDownloadRequest, onProgress?: AppDownloadHandler): Promise<string>;
    /** The operation download.cancel. */
    cancel(id: number): Promise<null>;
  }

  interface ProcessFacility {
    /** The operation process.exit. */
    exit(code?: number): Promise<null>;
    /** The operation process.restart. */
    restart(): Promise<null>;
  }

  interface Bridge {
    /** The command get_download_folder. */
    invoke(name: 'get_download_folder', args?: NoArgs, options?: InvokeOptions): Promise<string>;
    /** The command pick_download_folder. */
    invoke(name: 'pick_download_folder', args?: NoArgs, options?: InvokeOptions): Promise<string | null>;
    /** The command write_download_file. */
    invoke(name: 'write_download_file', args: { filename: string; bytes: ByteArray }, options?: InvokeOptions): Promise<string>;
    /** The command list_download_folder_files. */
    invoke(name: 'list_download_folder_files', args?: NoArgs, options?: InvokeOptions): Promise<DownloadFolderFile[]>;
    /** The command register_offline_download. */
    invoke(name: 'register_offline_download', args: { entry: OfflineDownloadEntry }, options?: InvokeOptions): Promise<null>;
    /** The command sync_offline_downloads. */
    invoke(name: 'sync_offline_downloads', args: { entries: OfflineDownloadEntry[] }, options?: InvokeOptions): Promise<null>;
    /** The command get_offline_library. */
    invoke(name: 'get_offline_library', args?: { newest?: number | null } | NoArgs, options?: InvokeOptions): Promise<OfflineLibraryItem[]>;
    /** The command read_local_file_for_upload. */
    invoke(name: 'read_local_file_for_upload', args: { path: string }, options: BytesAsUint8Array): Promise<LocalFilePayload<Uint8Array<ArrayBuffer>>>;
    invoke(name: 'read_local_file_for_upload', args: { path: string }, options?: InvokeOptions): Promise<LocalFilePayload<number[]>>;
    /** The command start_file_drag. */
    invoke(name: 'start_file_drag', args: { path: string }, options?: InvokeOptions): Promise<null>;
    readonly store: StoreFacility;
    readonly event: EventFacility;
    readonly app: AppFacility;
    readonly path: PathFacility;
    readonly window: WindowFacility;
    readonly webview: WebviewFacility;
    readonly dialog: DialogFacility;
    readonly opener: OpenerFacility;
    readonly updater: UpdaterFacility;
    readonly download: DownloadFacility;
    readonly process: ProcessFacility;
    readonly image: NotOffered;
    readonly menu: NotOffered;
    readonly tray: NotOffered;
    readonly resources: NotOffered;
  }
}

interface Window {
  /** The bridge object that every page of the app's window gets. */
  readonly __VOSSEL__: VosselBridge.Bridge;
}
