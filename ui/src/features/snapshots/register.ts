import { installSnapshots } from './index';

/** "Save snapshot" on shown responses, snapshot rows in the tree, frozen responses of snapshot tabs. */
export function register(): void {
  installSnapshots();
}
