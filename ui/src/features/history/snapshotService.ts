import { snapshotApi } from './api';

// One call per snapshot command; each rejects with the command's error text.
export const snapshotService = snapshotApi;
