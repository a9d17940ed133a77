import type { IdMarks } from "./ids";
import type { LottieAnimation } from "./lottie";

/** One local project as it is kept on this computer. */
export interface ProjectRecord {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  /** The stage colour behind the animation, "#RRGGBB" or "#RRGGBBAA"; Lottie itself has none. */
  background: string;
  animation: LottieAnimation;
  /** The highest id numbers handed out in this document; absent in records saved before they were kept. */
  idMarks?: IdMarks;
  /** The web service's id of the cloud project this one was last saved to. */
  cloudId?: string;
}

export interface ProjectStore {
  list(): Promise<ProjectRecord[]>;
  get(id: string): Promise<ProjectRecord | undefined>;
  put(record: ProjectRecord): Promise<void>;
  remove(id: string): Promise<void>;
}

export class MemoryProjectStore implements ProjectStore {
  private readonly records = new Map<string, string>();

  async list(): Promise<ProjectRecord[]> {
    return [...this.records.values()].map((text) => JSON.parse(text));
  }
  async get(id: string): Promise<ProjectRecord | undefined> {
    const text = this.records.get(id);
    return text === undefined ? undefined : JSON.parse(text);
  }
  async put(record: ProjectRecord): Promise<void> {
    this.records.set(record.id, JSON.stringify(record));
  }
  async remove(id: string): Promise<void> {
    this.records.delete(id);
  }
}

const DB_NAME = "kinetrope-desktop";
const DB_VERSION = 1;
const STORE = "projects";
/** Opening IndexedDB can hang when another tab blocks an upgrade; never wait forever. */
const OPEN_LIMIT_MS = 10_000;

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

export class IndexedDbProjectStore implements ProjectStore {
  private db: Promise<IDBDatabase> | null = null;

  private open(): Promise<IDBDatabase> {
    this.db ??= new Promise<IDBDatabase>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("Opening the project database timed out.")), OPEN_LIMIT_MS);
      const req = indexedDB.open(DB_NAME, DB_VERSION);
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE, { keyPath: "id" });
      };
      req.onsuccess = () => {
        clearTimeout(timer);
        resolve(req.result);
      };
      req.onerror = () => {
        clearTimeout(timer);
        reject(req.error);
      };
    }).catch((error) => {
      this.db = null;
      throw error;
    });
    return this.db;
  }

  private async run<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
    const db = await this.open();
    const tx = db.transaction(STORE, mode);
    const result = request(work(tx.objectStore(STORE)));
    await new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error("The project database transaction was aborted."));
    });
    return result;
  }

  list(): Promise<ProjectRecord[]> {
    return this.run("readonly", (store) => store.getAll() as IDBRequest<ProjectRecord[]>);
  }
  get(id: string): Promise<ProjectRecord | undefined> {
    return this.run("readonly", (store) => store.get(id) as IDBRequest<ProjectRecord | undefined>);
  }
  async put(record: ProjectRecord): Promise<void> {
    await this.run("readwrite", (store) => store.put(record));
  }
  async remove(id: string): Promise<void> {
    await this.run("readwrite", (store) => store.delete(id));
  }
}

export function defaultProjectStore(): ProjectStore {
  return typeof indexedDB !== "undefined" ? new IndexedDbProjectStore() : new MemoryProjectStore();
}
