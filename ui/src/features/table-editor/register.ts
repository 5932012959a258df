import { lazyView } from '@/components/lazyView';
import { setObjectDataView } from '@/features/explorer';

// The editor's code loads when an object tab first shows its rows.
const ObjectDataView = lazyView(() => import('./components/ObjectDataView'), 'ObjectDataView');

/** The table data editor, as the "Data" view of the object tabs of tables, views and materialized views. */
export function register(): void {
  setObjectDataView(ObjectDataView);
}
