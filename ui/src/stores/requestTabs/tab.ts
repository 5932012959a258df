import type { KeyValueRow } from '@/components/keyValue/rows';

// The shape of one open tab. It has a file of its own because the tab kinds'
// registry speaks of tabs while the tab model asks the registry about kinds:
// both import this, and neither imports the other for it.

export interface RequestTab {
  id: string;
  kind: string;
  protocol: string;
  name: string;
  collectionId?: string;
  method: string;
  url: string;
  queryParams: KeyValueRow[];
  pathParams: KeyValueRow[];
  headers: KeyValueRow[];
  bodyType: string;
  rawContentType: string;
  body: string;
  bodyFormData: KeyValueRow[];
  bodyUrlEncoded: KeyValueRow[];
  authType: string;
  authBearerToken: string;
  authBasicUsername: string;
  authBasicPassword: string;
  authOAuth2ProfileId: string | null;
  preRequestScript: string;
  postResponseScript: string;
  settings?: Record<string, unknown>;
  bodySchema?: string;
  savedMessages?: { id: string; name: string; content: string }[];
  meta?: Record<string, unknown>;
  headersShowDefault: boolean;
  requestTabIndex: number;
  scriptsTabIndex: number;
  wsRequestTabIndex: number;
  docsViewMode: string;
  bodySchemaPanelOpen?: boolean;
}
