// A commit the server refuses (a deferred constraint, a serialization
// failure) ends the transaction there all the same. The session is then told
// so with a rollback, so that it does not go on counting a transaction as
// open: statements run after it in manual mode would otherwise commit one by
// one, outside any transaction.
import { dbService } from '../api';

export async function commitTransaction(sessionId: string, accountId: string): Promise<void> {
  try {
    await dbService.txCommit(sessionId, accountId);
  } catch (err) {
    await dbService.txRollback(sessionId, accountId).catch(() => {});
    throw err;
  }
}
