/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KINETROPE_API_BASE?: string;
}

declare module "virtual:document-fonts" {
  /** Each text family's face as a TrueType data URL. */
  const faces: Record<"DM Sans" | "Manrope", string>;
  export default faces;
}
