/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KINETROPE_API_BASE?: string;
}
