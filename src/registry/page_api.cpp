#include "registry/page_api.h"

#include "facilities/stores.h"
#include "registry/handlers.h"

namespace vossel {
namespace {

constexpr PageType kPageTypes[] = {
    // Values.
    {"/** A JSON value, as the app gives it back. */\n"
     "type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: "
     "JsonValue };"},
    {"/** A byte array as a page may hand it over: numbers from 0 to 255, or raw bytes. */\n"
     "type ByteArray = number[] | Uint8Array | ArrayBuffer | Blob;"},
    // The commands.
    {"/** How a reply's byte arrays come back, and which road a call's bytes take. */\n"
     "interface InvokeOptions {\n"
     "  bytesAs?: 'array' | 'uint8array';\n"
     "  road?: 'auto' | 'loopback' | 'scheme' | 'message' | 'json';\n"
     "}"},
    {"/** The options under which a reply's byte arrays come back as Uint8Array (the json road\n"
     " * gives arrays of numbers whatever bytesAs says). */\n"
     "interface BytesAsUint8Array extends InvokeOptions {\n"
     "  bytesAs: 'uint8array';\n"
     "  road?: 'auto' | 'loopback' | 'scheme' | 'message';\n"
     "}"},
    {"/** The arguments of a command that takes none. */\n"
     "type NoArgs = Record<string, never> | null;"},
    {"interface DownloadFolderFile {\n"
     "  filename: string;\n"
     "  path: string;\n"
     "  /** Bytes. */\n"
     "  size: number;\n"
     "  /** Whole seconds since 1970, 0 if earlier. */\n"
     "  modified_at: number;\n"
     "}"},
    {"interface OfflineDownloadEntry {\n"
     "  asset_id: string;\n"
     "  title: string;\n"
     "  filename: string;\n"
     "  genre?: string | null;\n"
     "  instrument?: string | null;\n"
     "  bpm?: number | null;\n"
     "  musical_key?: string | null;\n"
     "  sample_type?: string | null;\n"
     "  duration_ms?: number | null;\n"
     "  downloaded_at: string;\n"
     "}"},
    {"interface OfflineLibraryItem {\n"
     "  asset_id: string;\n"
     "  title: string;\n"
     "  filename: string;\n"
     "  genre: string | null;\n"
     "  instrument: string | null;\n"
     "  bpm: number | null;\n"
     "  musical_key: string | null;\n"
     "  sample_type: string | null;\n"
     "  duration_ms: number | null;\n"
     "  downloaded_at: string;\n"
     "  path: string | null;\n"
     "  on_disk: boolean;\n"
     "}"},
    {"interface LocalFilePayload<Bytes> {\n"
     "  filename: string;\n"
     "  bytes: Bytes;\n"
     "  mime_type: string;\n"
     "}"},
    // Events.
    {"interface BridgeEvent<T> {\n"
     "  event: string;\n"
     "  payload: T;\n"
     "  /** When the shell sent it, in milliseconds since the epoch. */\n"
     "  time: number;\n"
     "}"},
    {"type EventHandler<T> = (event: BridgeEvent<T>) => void;"},
    {"type UnlistenFn = () => void;"},
    // Stores.
    {"interface StoreOptions {\n"
     "  defaults?: { [key: string]: unknown } | null;\n"
     "  /** false, or whole milliseconds from 0 to 86400000 after the last change. */\n"
     "  autoSave?: false | number;\n"
     "}"},
    {"/** A loaded store: the name it was loaded under and its file. */\n"
     "interface Store {\n"
     "  readonly name: string;\n"
     "  readonly path: string;\n"
     "}"},
    // The window and the webview.
    {"interface PhysicalPosition {\n"
     "  x: number;\n"
     "  y: number;\n"
     "}"},
    {"interface PhysicalSize {\n"
     "  width: number;\n"
     "  height: number;\n"
     "}"},
    {"interface Monitor {\n"
     "  name: string;\n"
     "  position: PhysicalPosition;\n"
     "  size: PhysicalSize;\n"
     "  scaleFactor: number;\n"
     "}"},
    {"type Theme = 'light' | 'dark';"},
    {"interface WebviewInfo {\n"
     "  label: string;\n"
     "  windowLabel: string;\n"
     "}"},
    // Dialogs.
    {"type MessageKind = 'info' | 'warning' | 'error';"},
    {"interface MessageOptions {\n"
     "  title?: string;\n"
     "  kind?: MessageKind;\n"
     "  /** 1 to 3 labels, left to right; the last is the default. */\n"
     "  buttons?: string[];\n"
     "}"},
    {"interface AskOptions {\n"
     "  title?: string;\n"
     "  kind?: MessageKind;\n"
     "  yesLabel?: string;\n"
     "  noLabel?: string;\n"
     "}"},
    {"interface ConfirmOptions {\n"
     "  title?: string;\n"
     "  kind?: MessageKind;\n"
     "  okLabel?: string;\n"
     "  cancelLabel?: string;\n"
     "}"},
    {"interface DialogFilter {\n"
     "  name: string;\n"
     "  /** Endings without their dot, or \"*\" alone for every file. */\n"
     "  extensions: string[];\n"
     "}"},
    {"interface OpenOptions {\n"
     "  title?: string;\n"
     "  directory?: boolean;\n"
     "  multiple?: boolean;\n"
     "  filters?: DialogFilter[];\n"
     "  defaultPath?: string;\n"
     "}"},
    {"interface SaveOptions {\n"
     "  title?: string;\n"
     "  filters?: DialogFilter[];\n"
     "  defaultPath?: string;\n"
     "}"},
    // The updater.
    {"interface UpdateCheckOptions {\n"
     "  headers?: { [name: string]: string };\n"
     "  /** Whole milliseconds. */\n"
     "  timeout?: number;\n"
     "  proxy?: string;\n"
     "  target?: string;\n"
     "  allowDowngrades?: boolean;\n"
     "}"},
    {"interface UpdateOffer {\n"
     "  currentVersion: string;\n"
     "  version: string;\n"
     "  date: string | null;\n"
     "  notes: string | null;\n"
     "  rawJson: JsonValue;\n"
     "}"},
    {"type DownloadEvent =\n"
     "  | { event: 'started'; contentLength: number | null }\n"
     "  | { event: 'progress'; chunkLength: number }\n"
     "  | { event: 'finished' };"},
    {"type DownloadProgressHandler = (event: DownloadEvent) => void;"},
    // Downloads the app makes.
    {"interface AppDownloadRequest {\n"
     "  /** An https: address on the web app's hosts or under its backend domain. */\n"
     "  url: string;\n"
     "  /** The file's name in the download folder, cleaned as write_download_file cleans it. */\n"
     "  filename: string;\n"
     "  /** Registered in the offline library once the file has landed, under its name. */\n"
     "  entry?: OfflineDownloadEntry | null;\n"
     "}"},
    {"type AppDownloadEvent =\n"
     "  | { event: 'started'; id: number }\n"
     "  | { event: 'progress'; id: number; received: number; total: number | null };"},
    {"type AppDownloadHandler = (event: AppDownloadEvent) => void;"},
    // The bridge object.
    {"/** A facility the app does not offer: every operation rejects with \"Command\n"
     " * <facility>.<operation> not allowed by ACL\". */\n"
     "type NotOffered = { readonly [operation: string]: (args?: unknown) => Promise<never> };"},
    {"interface Bridge {\n"
     "  /** The hosted web app's origin, which the start page opens. */\n"
     "  readonly webAppOrigin: string;\n"
     "}"},
};

}  // namespace

std::span<const PageType> page_types() {
  return kPageTypes;
}

std::vector<PageValueSet> page_value_sets() {
  return {
      {"Directory", directory_names()},
      {"AppEvent", {handlers::kHandOverEvent, handlers::kOpenUrlEvent}},
  };
}

}  // namespace vossel
