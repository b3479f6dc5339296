// The content security policy the page is served with outside the desktop
// program. Its WebSockets may reach any port of this computer only, so a
// crafted `hub` address cannot send a teacher's name and PIN elsewhere.
export const PAGE_POLICY = [
  "default-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self' ws://127.0.0.1:* ws://localhost:* ws://[::1]:*",
].join("; ");
