// The workspace an account gets when it has none is the same workspace on
// every device: its id comes from the account's id ("user@server host", the
// same wherever the account signs in), and linking a workspace asks the team
// server for the server workspace of that id, which the server hands back to
// its owner. So a sign-in on another machine, or with a fresh data folder,
// finds the account's published default workspace again instead of making a
// new empty one beside it.

const PREFIX = 'brevane default workspace\n';

function uuidFrom(bytes: Uint8Array): string {
  const b = bytes.slice(0, 16);
  // A name-based UUID (version 8, RFC 9562 variant): a valid id wherever one is expected.
  b[6] = (b[6] & 0x0f) | 0x80;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The id of the account's default workspace; null when this page cannot hash (it then gets a random id). */
export async function defaultWorkspaceId(accountId: string): Promise<string | null> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  try {
    const digest = await subtle.digest('SHA-256', new TextEncoder().encode(PREFIX + accountId));
    return uuidFrom(new Uint8Array(digest));
  } catch {
    return null;
  }
}
