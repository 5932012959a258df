// The response viewer's "Save snapshot" is the history feature's: it masks
// what a snapshot keeps by the same rule as history.
export { saveSnapshotFromTab } from '@/features/history';
