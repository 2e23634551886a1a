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
    road?: 'auto' | 'loopback' | 'scheme' | 'json';
  }

  /** The options under which a reply's byte arrays come back as Uint8Array (the json road
   * gives arrays of numbers whatever bytesAs says). */
  interface BytesAsUint8Array extends InvokeOptions {
    bytesAs: 'uint8array';
    road?: 'auto' | 'loopback' | 'scheme';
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

  /** A facility the app does not offer: every operation rejects with "Command
   * <facility>.<operation> not allowed by ACL". */
  type NotOffered = { readonly [operation: string]: (args?: unknown) => Promise<never> };

  interface Bridge {
    /** The hosted web app's origin, which the start page opens. */
    readonly webAppOrigin: string;
  }

  type Directory = 'appData' | 'appConfig' | 'appCache' | 'appLog' | 'home' | 'download' | 'document' | 'desktop' | 'music' | 'picture' | 'video' | 'public' | 'temp';
  type AppEvent = 'hand-over';

  interface StoreFacility {
    /** store.load */
    load(name: string, options?: StoreOptions | null): Promise<Store>;
    /** store.get_store */
    getStore(name: string): Promise<Store | null>;
  }

  interface Store {
    /** store.set */
    set(key: string, value: unknown): Promise<null>;
    /** store.get */
    get(key: string): Promise<JsonValue | undefined>;
    /** store.has */
    has(key: string): Promise<boolean>;
    /** store.delete */
    delete(key: string): Promise<boolean>;
    /** store.clear */
    clear(): Promise<null>;
    /** store.reset */
    reset(): Promise<null>;
    /** store.keys */
    keys(): Promise<string[]>;
    /** store.values */
    values(): Promise<JsonValue[]>;
    /** store.entries */
    entries(): Promise<[string, JsonValue][]>;
    /** store.length */
    length(): Promise<number>;
    /** store.reload */
    reload(): Promise<null>;
    /** store.save */
    save(): Promise<null>;
    /** event.stream */
    onChange(handler: (key: string, value: JsonValue | undefined) => void): Promise<UnlistenFn>;
    /** event.stream */
    onKeyChange(key: string, handler: (value: JsonValue | undefined) => void): Promise<UnlistenFn>;
  }

  interface EventFacility {
    /** event.stream */
    listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<UnlistenFn>;
    /** event.stream */
    once<T = unknown>(name: string, handler: EventHandler<T>): Promise<UnlistenFn>;
    /** event.emit */
    emit(event: string, payload?: unknown): Promise<null>;
    /** event.emit_to */
    emitTo(target: string, event: string, payload?: unknown): Promise<null>;
  }

  interface AppFacility {
    /** app.version */
    version(): Promise<string>;
    /** app.name */
    name(): Promise<string>;
    /** app.shell_version */
    shellVersion(): Promise<string>;
    /** app.identifier */
    identifier(): Promise<string>;
    /** app.bundle_type */
    bundleType(): Promise<'deb' | 'archive' | null>;
    /** app.register_listener */
    registerListener(event: AppEvent, handler: (payload: null) => void): Promise<number>;
    /** app.remove_listener */
    removeListener(id: number): Promise<null>;
    /** app.supports_multiple_windows */
    supportsMultipleWindows(): Promise<boolean>;
  }

  interface PathFacility {
    /** path.resolve_directory */
    resolveDirectory(directory: Directory): Promise<string>;
    /** path.resolve_directory */
    appDataDir(): Promise<string>;
    /** path.resolve_directory */
    appConfigDir(): Promise<string>;
    /** path.resolve_directory */
    appCacheDir(): Promise<string>;
    /** path.resolve_directory */
    appLogDir(): Promise<string>;
    /** path.resolve_directory */
    homeDir(): Promise<string>;
    /** path.resolve_directory */
    downloadDir(): Promise<string>;
    /** path.resolve_directory */
    documentDir(): Promise<string>;
    /** path.resolve_directory */
    desktopDir(): Promise<string>;
    /** path.resolve_directory */
    musicDir(): Promise<string>;
    /** path.resolve_directory */
    pictureDir(): Promise<string>;
    /** path.resolve_directory */
    videoDir(): Promise<string>;
    /** path.resolve_directory */
    publicDir(): Promise<string>;
    /** path.resolve_directory */
    tempDir(): Promise<string>;
    /** path.resolve */
    resolve(...paths: string[]): Promise<string>;
    /** path.normalize */
    normalize(path: string): Promise<string>;
    /** path.join */
    join(...paths: string[]): Promise<string>;
    /** path.dirname */
    dirname(path: string): Promise<string>;
    /** path.extname */
    extname(path: string): Promise<string>;
    /** path.basename */
    basename(path: string, ext?: string | null): Promise<string>;
    /** path.is_absolute */
    isAbsolute(path: string): Promise<boolean>;
  }

  interface WindowFacility {
    /** window.start_dragging */
    startDragging(): Promise<null>;
    /** window.minimize */
    minimize(): Promise<null>;
    /** window.maximize */
    maximize(): Promise<null>;
    /** window.unmaximize */
    unmaximize(): Promise<null>;
    /** window.toggle_maximize */
    toggleMaximize(): Promise<null>;
    /** window.close */
    close(): Promise<null>;
    /** window.set_decorations */
    setDecorations(value?: boolean): Promise<null>;
    /** window.set_shadow */
    setShadow(value?: boolean): Promise<null>;
    /** window.is_maximized */
    isMaximized(): Promise<boolean>;
    /** window.inner_position */
    innerPosition(): Promise<PhysicalPosition>;
    /** window.outer_position */
    outerPosition(): Promise<PhysicalPosition>;
    /** window.inner_size */
    innerSize(): Promise<PhysicalSize>;
    /** window.outer_size */
    outerSize(): Promise<PhysicalSize>;
    /** window.scale_factor */
    scaleFactor(): Promise<number>;
    /** window.is_minimized */
    isMinimized(): Promise<boolean>;
    /** window.is_fullscreen */
    isFullscreen(): Promise<boolean>;
    /** window.is_focused */
    isFocused(): Promise<boolean>;
    /** window.is_decorated */
    isDecorated(): Promise<boolean>;
    /** window.is_resizable */
    isResizable(): Promise<boolean>;
    /** window.is_visible */
    isVisible(): Promise<boolean>;
    /** window.title */
    title(): Promise<string>;
    /** window.theme */
    theme(): Promise<Theme>;
    /** window.current_monitor */
    currentMonitor(): Promise<Monitor | null>;
    /** window.primary_monitor */
    primaryMonitor(): Promise<Monitor | null>;
    /** window.available_monitors */
    availableMonitors(): Promise<Monitor[]>;
    /** window.cursor_position */
    cursorPosition(): Promise<PhysicalPosition>;
  }

  interface WebviewFacility {
    /** webview.list */
    list(): Promise<WebviewInfo[]>;
    /** webview.position */
    position(): Promise<PhysicalPosition>;
    /** webview.size */
    size(): Promise<PhysicalSize>;
    /** webview.toggle_devtools */
    toggleDevtools(): Promise<boolean>;
    /** webview.is_devtools_open */
    isDevtoolsOpen(): Promise<boolean>;
  }

  interface DialogFacility {
    /** dialog.message */
    message(message: string, options?: MessageOptions | null): Promise<string | null>;
    /** dialog.ask */
    ask(message: string, options?: AskOptions | null): Promise<boolean>;
    /** dialog.confirm */
    confirm(message: string, options?: ConfirmOptions | null): Promise<boolean>;
    /** dialog.open */
    open(options?: OpenOptions | null): Promise<string | string[] | null>;
    /** dialog.save */
    save(options?: SaveOptions | null): Promise<string | null>;
  }

  interface OpenerFacility {
    /** opener.open_url */
    openUrl(url: string): Promise<null>;
    /** opener.reveal_item_in_dir */
    revealItemInDir(path: string): Promise<null>;
  }

  interface UpdaterFacility {
    /** updater.check */
    check(options?: UpdateCheckOptions | null): Promise<UpdateOffer | null>;
    /** updater.download */
    download(onProgress?: DownloadProgressHandler): Promise<null>;
    /** updater.install */
    install(): Promise<null>;
    /** updater.download_and_install */
    downloadAndInstall(onProgress?: DownloadProgressHandler): Promise<null>;
  }

  interface ProcessFacility {
    /** process.exit */
    exit(code?: number): Promise<null>;
    /** process.restart */
    restart(): Promise<null>;
  }

  interface Bridge {
    /** get_download_folder */
    invoke(name: 'get_download_folder', args?: NoArgs, options?: InvokeOptions): Promise<string>;
    /** pick_download_folder */
    invoke(name: 'pick_download_folder', args?: NoArgs, options?: InvokeOptions): Promise<string | null>;
    /** write_download_file */
    invoke(name: 'write_download_file', args: { filename: string; bytes: ByteArray }, options?: InvokeOptions): Promise<string>;
    /** list_download_folder_files */
    invoke(name: 'list_download_folder_files', args?: NoArgs, options?: InvokeOptions): Promise<DownloadFolderFile[]>;
    /** register_offline_download */
    invoke(name: 'register_offline_download', args: { entry: OfflineDownloadEntry }, options?: InvokeOptions): Promise<null>;
    /** sync_offline_downloads */
    invoke(name: 'sync_offline_downloads', args: { entries: OfflineDownloadEntry[] }, options?: InvokeOptions): Promise<null>;
    /** get_offline_library */
    invoke(name: 'get_offline_library', args?: NoArgs, options?: InvokeOptions): Promise<OfflineLibraryItem[]>;
    /** read_local_file_for_upload */
    invoke(name: 'read_local_file_for_upload', args: { path: string }, options: BytesAsUint8Array): Promise<LocalFilePayload<Uint8Array<ArrayBuffer>>>;
    invoke(name: 'read_local_file_for_upload', args: { path: string }, options?: InvokeOptions): Promise<LocalFilePayload<number[]>>;
    /** start_file_drag */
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
