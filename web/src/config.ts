/** The web service's base: its HTTPS origin followed by "/api", fixed when the page is built. */
export const API_BASE: string = (import.meta.env?.VITE_KINETROPE_API_BASE || "https://kinetrope.app/api").replace(
  /\/+$/,
  "",
);
